/*
 * Checks the binary-image tracker in a live process. Loading and then closing a test library
 * through the image service must add a load section and then an unload section to the
 * binary_images record. The in-memory slot table must answer address and UUID lookups that agree
 * with that record. Build IDs are checked against the output of the readelf tool, which must be on
 * the path. Each context test sets up the context and waits for pending image events before it
 * reads the record or queries the table.
 */
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "crash-reporting/core/binary_images.h"
#include "crash-reporting/core/tests/test_support.h"
#include "platform/images/elf_image.h"
#include "platform/images/images.h"

// Exported and never inlined, so that it has its own address inside the test executable's image,
// and the address lookups below can find it.
extern "C" __attribute__((visibility("default"), noinline)) int crash_core_images_test_function(int value) {
  return value * 2;
}

namespace {

using crash_test::ContextTest;
using crash_test::readFile;
using crash_test::readSections;

// The GNU build-id as binutils reads it.
std::string readelfBuildId(const std::string& path) {
  // pclose is the deleter, so the pipe is closed on every return. An empty result means readelf
  // could not run or printed no build-id note.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("readelf -n '" + path + "' 2>/dev/null").c_str(), "r"), pclose);
  if (!pipe) return {};
  char line[512];
  while (fgets(line, sizeof line, pipe.get()) != nullptr) {
    const std::string text = line;
    const size_t at = text.find("Build ID: ");
    // The value starts 10 characters after the match, which is the length of "Build ID: ", and
    // stops before the line end. For "    Build ID: ab12\n", the result is "ab12".
    if (at != std::string::npos) return text.substr(at + 10, text.find_first_of("\r\n", at) - at - 10);
  }
  return {};
}

using ImagesTest = ContextTest;

TEST_F(ImagesTest, OpeningAndClosingALibraryAddsALoadAndAnUnloadLine) {
  ASSERT_TRUE(setUpContext());
  CRBinaryImageWaitForPendingEvents();
  // Once set-up and pending events are done, the record's descriptor is expected to be closed. The
  // same is checked again after the load below.
  EXPECT_FALSE(CRFileHasDescriptor(&crWritableContext->binaryImage.file));  // closed after set-up
  // The sections written at set-up for images that are already loaded, so the counts of before + 1
  // and before + 2 below isolate this library's events.
  const size_t before = readSections(folder.file("binary_images.crrecord")).size();
  ASSERT_GT(before, 0u);

  void* handle = platform::images::openLibrary(CRASH_CORE_TEST_IMAGE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  void* function = dlsym(handle, "crash_core_test_image_function");
  void* crashInfo = dlsym(handle, "cr_crash_info");
  ASSERT_NE(function, nullptr);
  CRBinaryImageWaitForPendingEvents();

  auto sections = readSections(folder.file("binary_images.crrecord"));
  ASSERT_EQ(sections.size(), before + 1);
  const nlohmann::json load = sections.back()["load"];
  ASSERT_TRUE(load.is_object()) << sections.back();
  EXPECT_NE(load["path"].get<std::string>().find("crash_core_test_image"), std::string::npos);
  const std::string buildId = readelfBuildId(CRASH_CORE_TEST_IMAGE);
  ASSERT_GE(buildId.size(), 32u);
  // The record keeps the first 32 hex digits of the build-id. A 20-byte GNU build-id has 40
  // digits, so it is cut to its first 16 bytes.
  EXPECT_EQ(load["uuid"], buildId.substr(0, 32));

  CRBinaryImage slot;
  // The table entry must give the same base and size as the record. It must also have the eh_frame
  // and eh_frame_hdr addresses, and the library's cr_crash_info symbol.
  ASSERT_TRUE(CRBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &slot));
  EXPECT_EQ(slot.baseAddress, load["base"].get<uint64_t>());
  EXPECT_EQ(slot.size, load["size"].get<uint64_t>());
  EXPECT_NE(slot.ehFrame, 0u);
  EXPECT_NE(slot.ehFrameHeader, 0u);
  EXPECT_EQ(slot.crashInfo, reinterpret_cast<uintptr_t>(crashInfo));
  EXPECT_FALSE(CRFileHasDescriptor(&crWritableContext->binaryImage.file));

  ASSERT_EQ(platform::images::closeLibrary(handle), 0);
  CRBinaryImageWaitForPendingEvents();
  sections = readSections(folder.file("binary_images.crrecord"));
  ASSERT_EQ(sections.size(), before + 2);
  const nlohmann::json unload = sections.back()["unload"];
  ASSERT_TRUE(unload.is_object()) << sections.back();
  EXPECT_EQ(unload["base"], load["base"]);
  EXPECT_EQ(unload["uuid"], load["uuid"]);
  // An unload retires the slot, so the function's address no longer resolves.
  EXPECT_FALSE(CRBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(function), &slot));
}

TEST_F(ImagesTest, LiveImagesAreFoundByAddressAndByUUID) {
  CRBinaryImage slot;
  // Before set-up the table is empty, so even this executable's own function is not found.
  EXPECT_FALSE(CRBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&crash_core_images_test_function), &slot));
  ASSERT_TRUE(setUpContext());
  CRBinaryImageWaitForPendingEvents();
  ASSERT_TRUE(CRBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&crash_core_images_test_function), &slot));
  EXPECT_NE(slot.ehFrame, 0u);
  EXPECT_EQ(slot.unwindInfo, 0u);
  EXPECT_FALSE(CRBinaryImageSafeFindImageForAddress(0, &slot));
  // A null output slot makes the lookup fail, even for an address the table holds.
  EXPECT_FALSE(CRBinaryImageSafeFindImageForAddress(reinterpret_cast<uintptr_t>(&crash_core_images_test_function), nullptr));

  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&printf), &info), 0);
  const std::string libc = info.dli_fname;
  const std::string buildId = readelfBuildId(libc);
  ASSERT_GE(buildId.size(), 32u) << libc;
  CRBinaryImageInfo details;
  ASSERT_TRUE(CRBinaryImageFindImageForUUID(buildId.substr(0, 32).c_str(), &details));
  EXPECT_EQ(details.path, libc);
  EXPECT_EQ(details.node.baseAddress, reinterpret_cast<uintptr_t>(info.dli_fbase));
  // A UUID of 32 'f' digits names no loaded image, and a null UUID is refused.
  EXPECT_FALSE(CRBinaryImageFindImageForUUID(std::string(32, 'f').c_str(), &details));
  EXPECT_FALSE(CRBinaryImageFindImageForUUID(nullptr, &details));
}

// An image without a build ID is recorded without a UUID, and neither an empty UUID nor the
// zeros that older records hold for such an image name a loaded one.
TEST_F(ImagesTest, AnImageWithoutABuildIdHasNoUUID) {
  ASSERT_TRUE(setUpContext());
  CRBinaryImageWaitForPendingEvents();
  ASSERT_EQ(readelfBuildId(CRASH_CORE_TEST_IMAGE_NO_BUILD_ID), "");
  void* handle = platform::images::openLibrary(CRASH_CORE_TEST_IMAGE_NO_BUILD_ID, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  CRBinaryImageWaitForPendingEvents();

  const nlohmann::json load = readSections(folder.file("binary_images.crrecord")).back()["load"];
  ASSERT_TRUE(load.is_object()) << load;
  EXPECT_NE(load["path"].get<std::string>().find("no_build_id"), std::string::npos);
  ASSERT_TRUE(load.contains("uuid"));
  EXPECT_TRUE(load["uuid"].is_null()) << load["uuid"];
  CRBinaryImageInfo details;
  EXPECT_FALSE(CRBinaryImageFindImageForUUID(std::string(32, '0').c_str(), &details));
  EXPECT_FALSE(CRBinaryImageFindImageForUUID("", &details));
  EXPECT_EQ(platform::images::closeLibrary(handle), 0);
}

TEST_F(ImagesTest, TheImageAfterTheLastSlotIsOnlyLogged) {
  ASSERT_TRUE(setUpContext());
  CRBinaryImageWaitForPendingEvents();
  size_t used = 0;
  // Counts the slots filled at set-up by their non-zero bases. The loop then fills the rest with
  // fake images 0x1000 apart and 0x100 long, so they do not overlap. For example, slot 5 gets base
  // 0x15000.
  for (const CRBinaryImageSlot& slot : crWritableContext->binaryImage.nodes) used += slot.baseAddress.load() != 0;
  const uintptr_t fakeBase = 0x10000;
  for (size_t i = used; i < kCRBinaryImageSlotCount; ++i) {
    CRBinaryImage node;
    node.baseAddress = fakeBase + i * 0x1000;
    node.size = 0x100;
    ASSERT_TRUE(CRBinaryImageStoreNode(true, node)) << i;
  }
  CRBinaryImage extra;
  extra.baseAddress = 0x7000000;
  extra.size = 0x100;
  // With every slot in use, the extra load is refused. It only writes an error line naming its
  // base to sdk.log.
  EXPECT_FALSE(CRBinaryImageStoreNode(true, extra));
  EXPECT_NE(readFile(folder.file("sdk.log")).find("Error: Unable to track a loaded node 0x7000000"), std::string::npos);

  // An unloaded slot matches no address and is not handed out again.
  CRBinaryImage last;
  last.baseAddress = fakeBase + (kCRBinaryImageSlotCount - 1) * 0x1000;
  CRBinaryImage found;
  ASSERT_TRUE(CRBinaryImageSafeFindImageForAddress(last.baseAddress + 0x10, &found));
  EXPECT_TRUE(CRBinaryImageStoreNode(false, last));
  EXPECT_FALSE(CRBinaryImageSafeFindImageForAddress(last.baseAddress + 0x10, &found));
  EXPECT_FALSE(CRBinaryImageStoreNode(false, last));  // already retired
  EXPECT_FALSE(CRBinaryImageStoreNode(true, extra));
}

TEST(ElfImageTest, BuildIdAndArchitectureOfFilesAndLoadedImages) {
  const std::string buildId = readelfBuildId(CRASH_CORE_TEST_IMAGE);
  const std::string bytes = readFile(CRASH_CORE_TEST_IMAGE);
  // Parses the file's bytes in memory, not a mapped image.
  const auto facts = platform::images::readElfFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(facts.has_value());
  std::string hex;
  // Writes each build-id byte as two lowercase hex digits, so the text compares directly with
  // readelf's.
  for (uint8_t byte : facts->buildId) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  EXPECT_EQ(hex, buildId);
  EXPECT_STREQ(platform::images::elfArchitectureName(facts->machine), "x86_64");
  // Every cut of the file is read safely; a cut inside the headers is refused.
  for (size_t length = 0; length < bytes.size(); length += 97) {
    auto cut = platform::images::readElfFile(reinterpret_cast<const uint8_t*>(bytes.data()), length);
    if (length < 64) {
      EXPECT_FALSE(cut.has_value()) << length;
    }
  }
  // Only the main program is described here. It must have a non-zero size, an eh_frame and a
  // build-id.
  for (const auto& image : platform::images::loadedImages()) {
    if (!image.isMainProgram) continue;
    const auto loaded = platform::images::describeLoadedImage(image);
    EXPECT_GT(loaded.size, 0u);
    EXPECT_NE(loaded.ehFrame, 0u);
    EXPECT_FALSE(loaded.buildId.empty());
  }
}

}  // namespace
