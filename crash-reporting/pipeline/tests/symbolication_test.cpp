/*
 * Tests that processing a report maps recorded stack addresses back to symbols in a library loaded
 * in the test process. Images are matched by comparing a load record's UUID with the live
 * library's build ID, and each crash file gets a ".symbolicated" companion holding its threads.
 * The fixture opens the test library once, finds it in the loaded image list and hex-encodes the
 * first 16 bytes of its build ID as the UUID for load records. recorded() turns a live symbol
 * address into the address a crashed process would have logged with the library at kRecordedBase.
 * The resolver is then run synchronously over a temporary folder that acts as the report. A
 * separate test covers the demangling rules.
 */
#include "crash-reporting/pipeline/symbolication.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "crash-reporting/core/section_reader.h"
#include "crash-reporting/reports/internal_report.h"
#include "platform/images/elf_image.h"
#include "platform/images/images.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_directory.h"

namespace {

constexpr uint64_t kRecordedBase = 0x7000'0000'0000;  // where the crashed process had the library

class SymbolicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opened once for the whole run: the image list must not hold a mapping that went away.
    static void* const handle = dlopen(CR_SYMBOLS_LIBRARY, RTLD_NOW | RTLD_NODELETE);
    // The static handle keeps one dlopen for the whole run, and RTLD_NODELETE keeps the library
    // mapped; each test copies the handle into its fixture.
    handle_ = handle;
    ASSERT_NE(handle_, nullptr) << dlerror();
    // Rescans after the open, so the image list includes the library.
    platform::images::rescan();
    for (const auto& image : platform::images::loadedImages()) {
      // equivalent compares the files themselves, so a different spelling of the same path still
      // matches.
      if (std::filesystem::equivalent(image.path, CR_SYMBOLS_LIBRARY)) library_ = image;
    }
    // A header of 0 means the library was not found among the loaded images.
    ASSERT_NE(library_.header, 0u);
    const auto facts = platform::images::describeLoadedImage(library_);
    static const char* hex = "0123456789abcdef";
    // Two hex digits per byte, high nibble first (byte 0x4f gives "4f"), over at most 16 bytes; a
    // shorter build ID fails the 32-character check below.
    for (size_t i = 0; i < 16 && i < facts.buildId.size(); ++i) {
      uuid_ += hex[facts.buildId[i] >> 4];
      uuid_ += hex[facts.buildId[i] & 15];
    }
    ASSERT_EQ(uuid_.size(), 32u);
  }
  // The address the crashed process would have recorded for `symbol` + `delta`.
  uint64_t recorded(const char* symbol, uint64_t delta) {
    // The live address minus the library's header is the symbol's offset in the image, which is
    // then placed at kRecordedBase; for a symbol at header + 0x1200 and delta 4, this gives
    // kRecordedBase + 0x1204.
    const auto address = reinterpret_cast<uint64_t>(dlsym(handle_, symbol));
    return address - library_.header + kRecordedBase + delta;
  }
  // Builds one load record; `base` is spliced in raw, so callers pass a number as text.
  std::string loadLine(const std::string& uuid, const std::string& base) {
    return R"({"load":{"path":")" + library_.path + R"(","uuid":")" + uuid + R"(","base":)" + base +
           R"(,"size":1048576}})" + "\n";
  }
  void write(const std::string& name, const std::string& contents) {
    std::ofstream(temp_.file(name), std::ios::binary) << contents;
  }
  // Returns the "threads" array of the companion's first section, or nullopt when the companion is
  // missing or empty.
  std::optional<nlohmann::json> symbolicated(const std::string& name) {
    auto lines = CRFileReadSections(temp_.file(name + ".symbolicated").c_str(), false);
    if (!lines || lines->empty()) return std::nullopt;
    return lines->front()["threads"];
  }
  void process() {
    // The temporary folder itself serves as the report, under the identifier "id".
    auto report = std::make_shared<CRInternalReport>(temp_.path().string(), "id");
    CRProcessReportOperation(report, std::make_shared<CRSymbolResolver>()).start();
  }

  platform::testing::Environment environment_;
  platform::testing::TempDirectory temp_;
  void* handle_ = nullptr;
  platform::images::LoadedImage library_;
  std::string uuid_;
};

TEST_F(SymbolicationTest, ResolvesRebasedAddressesDemanglesAndWritesBesideTheCrashFile) {
  const std::string base = std::to_string(kRecordedBase);
  // An image with a null base, and one unloaded before the crash, must not answer.
  write("binary_images.crrecord", R"({"load":{"path":"/x/other.so","uuid":"00","base":null,"size":10}})"
                                  "\n" + loadLine("ffffffffffffffffffffffffffffffff", base) +
                                      R"({"unload":{"path":"/x","uuid":"ffffffffffffffffffffffffffffffff","base":)" +
                                      base + "}}\n" + loadLine(uuid_, base));
  // The first thread has three frames: four bytes into a mangled function, four bytes into a C
  // function, and 12345, which lies in no image. The second thread has registers but no stack
  // trace.
  write("signal.crrecord", R"({"signal":{"number":11}})"
                           "\n"
                           R"({"threads":[{"stacktrace":[)" +
                               std::to_string(recorded("_ZN3foo3barEv", 4)) + "," +
                               std::to_string(recorded("plain_c_function", 4)) + R"(,12345]},{"registers":{}}]})" +
                               "\n");
  process();

  const auto threads = symbolicated("signal.crrecord");
  ASSERT_TRUE(threads.has_value());
  ASSERT_EQ(threads->size(), 2u);
  const auto& frames = (*threads)[0];
  ASSERT_EQ(frames.size(), 3u);
  const std::string library = std::filesystem::path(library_.path).filename().string();
  EXPECT_EQ(frames[0]["symbol"], "foo::bar()");
  EXPECT_EQ(frames[0]["raw_symbol"], "_ZN3foo3barEv");
  // The offset is measured from the symbol's start, so it equals the delta given to recorded().
  EXPECT_EQ(frames[0]["offset"], 4);
  EXPECT_EQ(frames[0]["library"], library);
  EXPECT_EQ(frames[1]["symbol"], "plain_c_function");
  // A raw symbol is written only when demangling changed the name.
  EXPECT_FALSE(frames[1].contains("raw_symbol"));
  // An address outside every image keeps null fields and an offset of 0.
  EXPECT_EQ(frames[2], nlohmann::json::parse(R"({"symbol":null,"raw_symbol":null,"offset":0,"library":null})"));
  // A thread without a stack trace becomes an empty array.
  EXPECT_EQ((*threads)[1], nlohmann::json::array());
  // Only crash files get a symbolicated companion.
  EXPECT_FALSE(std::filesystem::exists(temp_.file("binary_images.crrecord.symbolicated")));
  EXPECT_FALSE(std::filesystem::exists(temp_.file("exception.crrecord.symbolicated")));
}

TEST_F(SymbolicationTest, AnImageOfAnotherBuildOrNoImageRecordLeavesFramesUnresolved) {
  // Only the UUID differs from the live build ID, so the symbol stays null but the library name is
  // still taken from the load record.
  write("binary_images.crrecord", loadLine("0123456789abcdef0123456789abcdef", std::to_string(kRecordedBase)));
  write("signal.crrecord", R"({"threads":[{"stacktrace":[)" + std::to_string(recorded("_ZN3foo3barEv", 4)) + "]}]}\n");
  process();
  EXPECT_EQ((*symbolicated("signal.crrecord"))[0][0]["symbol"], nullptr);
  EXPECT_EQ((*symbolicated("signal.crrecord"))[0][0]["library"], std::filesystem::path(library_.path).filename().string());

  // Removed first, so the existence check below sees only what the second run writes.
  std::filesystem::remove(temp_.file("signal.crrecord.symbolicated"));
  std::filesystem::remove(temp_.file("binary_images.crrecord"));
  process();
  // With no binary image record, no companion is written at all.
  EXPECT_FALSE(std::filesystem::exists(temp_.file("signal.crrecord.symbolicated")));
}

// The crashed image had no build ID: recorded with zeros (older records) or with no UUID, it
// matches no running image, though one without a build ID of its own is loaded now with a
// function at that very offset; the frame keeps its address and its library's name.
TEST_F(SymbolicationTest, AnImageWithoutABuildIdIsNotTakenForAnother) {
  // A second library without a build ID, opened once for the run just like the first.
  static void* const other = dlopen(CR_SYMBOLS_LIBRARY_NO_BUILD_ID, RTLD_NOW | RTLD_NODELETE);
  ASSERT_NE(other, nullptr) << dlerror();
  platform::images::rescan();
  Dl_info info{};
  ASSERT_NE(dladdr(dlsym(other, "_ZN3foo3barEv"), &info), 0);
  // The function's offset in that library; with 4 added past kRecordedBase, the recorded address
  // would land inside it if a missing build ID were allowed to match.
  const uint64_t offset = reinterpret_cast<uint64_t>(info.dli_saddr) - reinterpret_cast<uint64_t>(info.dli_fbase);
  const std::string base = std::to_string(kRecordedBase);
  const nlohmann::json unresolved =
      nlohmann::json::parse(R"({"symbol":null,"raw_symbol":null,"offset":0,"library":"crashed.so"})");
  // Each UUID is spliced in as a JSON literal: a quoted string of zeros, then null.
  for (const std::string uuid : {R"("00000000000000000000000000000000")", "null"}) {
    SCOPED_TRACE(uuid);
    write("binary_images.crrecord",
          R"({"load":{"path":"/x/crashed.so","uuid":)" + uuid + R"(,"base":)" + base + R"(,"size":1048576}})" + "\n");
    write("signal.crrecord", R"({"threads":[{"stacktrace":[)" + std::to_string(kRecordedBase + offset + 4) + "]}]}\n");
    process();
    const auto threads = symbolicated("signal.crrecord");
    ASSERT_TRUE(threads.has_value());
    EXPECT_EQ((*threads)[0][0], unresolved);
  }
}

// A return address at the very start of a symbol is the one a call that never returns left
// at the end of the function before it: the frame is that function's, at the call's end.
TEST_F(SymbolicationTest, AReturnAddressAtASymbolsStartBelongsToTheFunctionBefore) {
  // Skipped when the library lacks the hand-written pair of symbols.
  if (dlsym(handle_, "symbols_library_after_abort") == nullptr) GTEST_SKIP() << "no hand-written pair here";
  write("binary_images.crrecord", loadLine(uuid_, std::to_string(kRecordedBase)));
  // Two addresses: exactly at the start of symbols_library_after_abort, and one byte past it.
  write("signal.crrecord", R"({"threads":[{"stacktrace":[)" + std::to_string(recorded("symbols_library_after_abort", 0)) +
                               "," + std::to_string(recorded("symbols_library_after_abort", 1)) + "]}]}\n");
  process();

  const auto threads = symbolicated("signal.crrecord");
  ASSERT_TRUE(threads.has_value());
  const auto& frames = (*threads)[0];
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["symbol"], "symbols_library_calls_abort");
  EXPECT_EQ(frames[0]["offset"], 5) << "the end of the 5-byte call";
  EXPECT_EQ(frames[0]["library"], std::filesystem::path(library_.path).filename().string());
  // One byte in, the address is the function's own.
  EXPECT_EQ(frames[1]["symbol"], "symbols_library_after_abort");
  EXPECT_EQ(frames[1]["offset"], 1);
}

TEST(DemangleTest, Rules) {
  // Names starting with "_Z" are demangled. A "__Z" name is demangled only with a block-invoke
  // suffix, which is kept on the result. "__Z" alone, a bare "__Z_block_invoke", a plain C name,
  // an invalid mangling and null all give nullopt.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"_ZN3foo3barEv", "foo::bar()"},
      {"__ZN3foo3barEv_block_invoke_2", "foo::bar()_block_invoke_2"},
      {"__ZN3foo3barEv", std::nullopt},
      {"__Z_block_invoke", std::nullopt},
      {"main", std::nullopt},
      {"_Znotvalid!", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [symbol, expected] : cases) {
    EXPECT_EQ(CRDemangleOperation::demangleSymbol(symbol), expected) << (symbol ? symbol : "(null)");
  }
}

}  // namespace
