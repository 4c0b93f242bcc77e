// Contract: CRBinaryImageSafeFindImageForAddress is crash-time safe (atomic reads of the
// table, no lock, no allocation). Everything else runs at set-up or on the ".binary-images"
// queue; it allocates, locks and calls the loader.
#include "crash-reporting/core/binary_images.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "crash-reporting/core/context.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/utilities.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/images/elf_image.h"
#include "platform/images/images.h"

namespace {

// Keeps a fixed table of loaded code images in the writable context, and a record file with one
// line per image event, in step with the loader. A platform observer reports each load and unload
// to imageEvent, which reads what it needs from the loader on the calling thread and hands a copy
// to the ".binary-images" serial queue. There, handleEvent looks up the crash-info address,
// updates `known`, stores or retires the slot and appends the record line, in that order. Tracking
// holds the observer id under its mutex and, in `known`, the details seen at each load so that an
// unload can be written with them. Crash-time code reads the table only through
// CRBinaryImageSafeFindImageForAddress.
struct Tracking {
  std::mutex mutex;
  platform::images::ObserverId observer = 0;
  // Details of the images seen loaded, by header; touched on the ".binary-images" queue only.
  std::unordered_map<uintptr_t, CRBinaryImageInfo> known;
};

// Allocated once and never deleted, so no static destructor runs for it and queue blocks still
// running at exit find the map intact.
Tracking& tracking() {
  static Tracking* state = new Tracking;
  return *state;
}

// Where the image's unwind tables end: `.eh_frame_hdr` where its program header says, and
// `.eh_frame`, which has no program header of its own, at the end of the loaded segment that
// holds it. The unwinder reads neither past its end.
void findUnwindTableEnds(const platform::images::LoadedImage& image, CRBinaryImage* node) {
  // Each program header is tested for both cases. For example, with slide 0x7f0000000000, a
  // PT_LOAD at p_vaddr 0 with p_memsz 0x5000 and ehFrame at 0x7f0000003000, the offset 0x3000 is
  // below 0x5000, so ehFrameEnd becomes 0x7f0000005000.
  for (uint16_t i = 0; i < image.programHeaderCount; ++i) {
    const ElfW(Phdr)& segment = image.programHeaders[i];
    const uintptr_t start = image.slide + segment.p_vaddr;
    // Matching the start address ties this segment to the header that describeLoadedImage found;
    // with no such match the end stays 0.
    if (segment.p_type == PT_GNU_EH_FRAME && start == node->ehFrameHeader) {
      node->ehFrameHeaderEnd = start + segment.p_memsz;
    } else if (segment.p_type == PT_LOAD && node->ehFrame >= start && node->ehFrame - start < segment.p_memsz) {
      // The containment test checks `ehFrame >= start` before it subtracts, so the offset cannot
      // wrap below zero.
      node->ehFrameEnd = start + segment.p_memsz;
    }
  }
}

// Everything here comes from the loader's view of the image; crashInfo is filled in later on the
// queue, and unwindInfo stays 0.
CRBinaryImageInfo detailsOf(const platform::images::LoadedImage& image) {
  CRBinaryImageInfo details;
  const platform::images::ElfImageFacts facts = platform::images::describeLoadedImage(image);
  details.node.baseAddress = facts.header;
  details.node.size = facts.size;
  details.node.ehFrame = facts.ehFrame;
  details.node.ehFrameHeader = facts.ehFrameHeader;
  details.node.unwindInfo = 0;
  // Without program headers, both end fields stay 0.
  if (image.programHeaders != nullptr) findUnwindTableEnds(image, &details.node);
  uint8_t uuid[16] = {};
  // Only the first 16 bytes of the build ID are kept; for example, a 20-byte ID loses its last 4
  // bytes, and an ID shorter than 16 bytes is padded with zeros.
  if (!facts.buildId.empty()) std::memcpy(uuid, facts.buildId.data(), std::min<size_t>(facts.buildId.size(), sizeof uuid));
  // An all-zero result (no build ID, or only zero bytes) leaves uuidString empty, so the record
  // writes "uuid" as null for this image.
  if (std::any_of(std::begin(uuid), std::end(uuid), [](uint8_t byte) { return byte != 0; })) {
    CRUUIDBytesToHexInto(uuid, details.uuidString);
  }
  details.slide = image.slide;
  details.machine = facts.machine;
  details.path = image.path;
  return details;
}

// The image's own exported `cr_crash_info`, found through the loader (never at crash time).
uintptr_t lookUpCrashInfo(const CRBinaryImageInfo& details, bool mainProgram) {
  // RTLD_NOLOAD returns a handle only for an image that is already loaded and never loads one; a
  // null path gives the main program's handle.
  void* handle = dlopen(mainProgram ? nullptr : details.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // The image is already gone, or the loader does not know this path: no crash info.
  if (handle == nullptr) return 0;
  uintptr_t address = 0;
  if (void* symbol = dlsym(handle, "cr_crash_info")) {
    Dl_info info{};
    // dlsym also searches the handle's dependencies, so the symbol is kept only if it lies in the
    // image whose header this slot records.
    if (dladdr(symbol, &info) != 0 && reinterpret_cast<uintptr_t>(info.dli_fbase) == details.node.baseAddress) {
      address = reinterpret_cast<uintptr_t>(symbol);
    }
  }
  // This drops the reference the NOLOAD open added.
  dlclose(handle);
  return address;
}

// Appends one "load" or "unload" line; the file stays open if set-up still holds it, and is
// otherwise opened and closed again for this one line.
void recordSlice(bool added, const CRBinaryImageInfo& details) {
  bool needsClosing = false;
  if (!CRBinaryImageOpenIfNeeded(&needsClosing)) {
    CRLogWarning("Error: unable to open binary image log file\n");
    return;
  }
  CRFile* file = &crWritableContext->binaryImage.file;
  CRFileWriteSectionStart(file, added ? "load" : "unload");
  CRFileWriteHashStart(file);
  CRFileWriteHashEntryString(file, "path", details.path.c_str());
  // `rfind(..., 0) == 0` tests for a prefix, so only loads outside "/System" whose path holds
  // ".framework" get bundle keys. For example, "/apps/A/Frameworks/Foo.framework/Foo" reads the
  // bundle "/apps/A/Frameworks/Foo.framework".
  if (added && details.path.rfind("/System", 0) != 0 && details.path.find(".framework") != std::string::npos) {
    const platform::Bundle bundle(std::filesystem::path(details.path).parent_path());
    auto text = [&](const char* key) -> std::string {
      auto value = bundle.objectForInfoDictionaryKey(key);
      // A missing key, or a value that is not a string, gives an empty string.
      return value && value->asString() != nullptr ? *value->asString() : std::string();
    };
    CRFileWriteHashEntryNonEmptyString(file, "bundle_id", bundle.bundleIdentifier().value_or(""));
    CRFileWriteHashEntryNonEmptyString(file, "build_version", text("CFBundleVersion"));
    CRFileWriteHashEntryNonEmptyString(file, "display_version", text("CFBundleShortVersionString"));
  }
  CRBinaryImageRecordDetails(file, &details);
  CRFileWriteHashEnd(file);
  CRFileWriteSectionEnd(file);
  if (needsClosing) CRFileShut(file);
}

// The queue's work for one event: slot first, then the record line.
void handleEvent(bool added, CRBinaryImageInfo details, bool mainProgram) {
  // Runs only on the serial queue, which is the only place `known` is touched, so the map needs no
  // lock.
  Tracking& state = tracking();
  if (added) {
    details.node.crashInfo = lookUpCrashInfo(details, mainProgram);
    state.known[details.node.baseAddress] = details;
  } else {
    // An unload arrives with only the header and path; the details stored at load replace them, so
    // the unload line carries the same uuid and size. For an image never seen loaded, the line has
    // uuid null and size 0.
    auto found = state.known.find(details.node.baseAddress);
    if (found != state.known.end()) {
      details = found->second;
      state.known.erase(found);
    }
  }
  if (added) {
    CRBinaryImageStoreNode(true, details.node);
  } else {
    // A retirement matches on the header alone, so every other field stays zero.
    CRBinaryImage retired;
    retired.baseAddress = details.node.baseAddress;
    CRBinaryImageStoreNode(false, retired);
  }
  recordSlice(added, details);
}

// Observer callback: it returns quietly if the queue does not exist yet, and the block owns its
// copy of the details.
void imageEvent(bool added, const platform::images::LoadedImage& image) {
  auto queue = CRContextBinaryImagesQueue();
  if (queue == nullptr) return;
  CRBinaryImageInfo details;
  if (added) {
    details = detailsOf(image);
  } else {
    // An unload needs only the header, to find the slot and the known entry, and the path.
    details.node.baseAddress = image.header;
    details.path = image.path;
  }
  const bool mainProgram = image.isMainProgram;
  queue->async([added, details = std::move(details), mainProgram]() mutable {
    handleEvent(added, std::move(details), mainProgram);
  });
}

}  // namespace

void CRBinaryImageInit() {
  CRContextWritable* writable = crWritableContext;
  // Without the writable context there is no table to reset.
  if (writable == nullptr) {
    CRLogWarning("Error: Writable context is NULL\n");
    return;
  }
  // Each slot is cleared, its size before its header, so that the table starts empty before the
  // observer is added.
  for (CRBinaryImageSlot& slot : writable->binaryImage.nodes) {
    slot.size.store(0);
    slot.baseAddress.store(0);
    slot.ehFrame = slot.unwindInfo = slot.crashInfo = slot.ehFrameHeader = 0;
    slot.ehFrameHeaderEnd = slot.ehFrameEnd = 0;
  }
  // The file struct is reset here; the first queued block then deletes the old record and opens a
  // fresh one.
  writable->binaryImage.file = CRFile{};
  auto queue = CRContextBinaryImagesQueue();
  queue->async([] {
    const char* path = crReadOnlyContext->binaryImage.path;
    if (!CRRemoveFileIfPresent(path)) CRLogWarning("Unable to reset the binary image log file %s\n", strerror(errno));
    if (!CRFileInit(&crWritableContext->binaryImage.file, path, false)) {
      CRLogWarning("Error: Unable to open the binary image log file during init\n");
    }
  });

  Tracking& state = tracking();
  {
    std::lock_guard lock(state.mutex);
    // Calling Init again replaces the earlier observer instead of adding a second one, which would
    // queue every event twice; the lock keeps this in step with CRBinaryImageStopTracking.
    if (state.observer != 0) platform::images::removeObserver(state.observer);
    state.observer = platform::images::addObserver(
        [](const platform::images::LoadedImage& image) { imageEvent(true, image); },
        [](const platform::images::LoadedImage& image) { imageEvent(false, image); });
  }
  // Queued after the open block and after any events queued by registration, so the file held open
  // for that burst is closed once those lines are written. Later events open it for each line
  // through CRBinaryImageOpenIfNeeded.
  queue->async([] {
    CRFile* file = &crWritableContext->binaryImage.file;
    if (CRFileHasDescriptor(file)) CRFileShut(file);
  });
}

// The rescan queues any changes it finds, and the wait returns only after they are stored and
// written.
void CRBinaryImageRescan() {
  platform::images::rescan();
  CRBinaryImageWaitForPendingEvents();
}

void CRBinaryImageWaitForPendingEvents() {
  // An empty sync block on the serial queue returns only after every earlier block has run;
  // without a queue there is nothing to wait for.
  if (auto queue = CRContextBinaryImagesQueue()) queue->sync([] {});
}

bool CRBinaryImageSafeFindImageForAddress(uintptr_t address, CRBinaryImage* outSlot) {
  // Pointers inside the first 4096 bytes are refused as null or near-null. Before set-up ends, the
  // table is not read at all.
  if (address == 0 || reinterpret_cast<uintptr_t>(outSlot) < 4096 || !CRContextIsReady()) return false;
  const CRContextWritable* writable = crWritableContext;
  for (const CRBinaryImageSlot& slot : writable->binaryImage.nodes) {
    // The header is read before the size. A size of 0 means the slot is still being filled or has
    // been retired, and a non-zero size read with acquire order makes the plain fields stored
    // before it visible.
    const uintptr_t base = slot.baseAddress.load(std::memory_order_acquire);
    if (base == 0 || address < base) continue;
    const uintptr_t size = slot.size.load(std::memory_order_acquire);
    // For example, with base 0x1000 and size 0x500, address 0x14ff is offset 0x4ff and matches,
    // while 0x1500 is offset 0x500 and does not. The first matching slot wins.
    if (size == 0 || address - base >= size) continue;
    outSlot->baseAddress = base;
    outSlot->size = size;
    outSlot->ehFrame = slot.ehFrame;
    outSlot->unwindInfo = slot.unwindInfo;
    outSlot->crashInfo = slot.crashInfo;
    outSlot->ehFrameHeader = slot.ehFrameHeader;
    outSlot->ehFrameHeaderEnd = slot.ehFrameHeaderEnd;
    outSlot->ehFrameEnd = slot.ehFrameEnd;
    return true;
  }
  return false;
}

bool CRBinaryImageFindImageForUUID(const char* uuidString, CRBinaryImageInfo* outDetails) {
  if (uuidString == nullptr || outDetails == nullptr) {
    CRLogWarning("null input\n");
    return false;
  }
  // strspn equals strlen both for "" and for all-zero strings, so neither names an image.
  if (std::strspn(uuidString, "0") == std::strlen(uuidString)) return false;
  // Searches the loader's live list and rebuilds details for each image, not the table; comparing
  // all 33 bytes matches whole strings only.
  for (const platform::images::LoadedImage& image : platform::images::loadedImages()) {
    CRBinaryImageInfo details = detailsOf(image);
    if (std::strncmp(details.uuidString, uuidString, sizeof details.uuidString) == 0) {
      *outDetails = std::move(details);
      return true;
    }
  }
  return false;
}

bool CRBinaryImageWriteExecutable(CRFile* file) {
  CRBinaryImageInfo details;
  for (const platform::images::LoadedImage& image : platform::images::loadedImages()) {
    // With no main program in the list, details stay default: machine 0, base 0, size 0 and uuid
    // null.
    if (image.isMainProgram) {
      details = detailsOf(image);
      break;
    }
  }
  CRFileWriteSectionStart(file, "executable");
  CRFileWriteHashStart(file);
  CRFileWriteHashEntryString(file, "architecture", platform::images::elfArchitectureName(details.machine));
  CRBinaryImageRecordDetails(file, &details);
  // detailsOf never sets `encrypted`, so this writes its default, false.
  CRFileWriteHashEntryBoolean(file, "encrypted", details.encrypted);
  CRFileWriteHashEntryString(file, "minimum_sdk_version", "0.0.0");
  CRFileWriteHashEntryString(file, "built_sdk_version", "0.0.0");
  CRFileWriteHashEnd(file);
  CRFileWriteSectionEnd(file);
  return true;
}

void CRBinaryImageRecordDetails(CRFile* file, const CRBinaryImageInfo* details) {
  if (file == nullptr) {
    CRLogWarning("Error: file is invalid\n");
    return;
  }
  // An empty uuidString is written as null rather than as an empty string.
  CRFileWriteHashEntryString(file, "uuid", details->uuidString[0] != '\0' ? details->uuidString : nullptr);
  CRFileWriteHashEntryUint64(file, "base", details->node.baseAddress);
  CRFileWriteHashEntryUint64(file, "size", details->node.size);
}

bool CRBinaryImageOpenIfNeeded(bool* outNeedsClosing) {
  if (outNeedsClosing != nullptr) *outNeedsClosing = false;
  CRContextWritable* writable = crWritableContext;
  if (writable == nullptr || crReadOnlyContext == nullptr) return false;
  // Set-up still holds the file open, so the caller must leave it open.
  if (CRFileHasDescriptor(&writable->binaryImage.file)) return true;
  // Opening fails: the caller writes nothing.
  if (!CRFileInit(&writable->binaryImage.file, crReadOnlyContext->binaryImage.path, false)) return false;
  if (outNeedsClosing != nullptr) *outNeedsClosing = true;
  return true;
}

bool CRBinaryImageStoreNode(bool added, const CRBinaryImage& node) {
  CRContextWritable* writable = crWritableContext;
  if (writable == nullptr) {
    CRLogWarning("Error: Writable context is NULL\n");
    return false;
  }
  for (CRBinaryImageSlot& slot : writable->binaryImage.nodes) {
    if (added) {
      uintptr_t expected = 0;
      // A cheap load skips claimed or retired slots; the compare-and-swap then settles a race for
      // the same empty slot.
      if (slot.baseAddress.load(std::memory_order_acquire) != 0) continue;
      if (!slot.baseAddress.compare_exchange_strong(expected, node.baseAddress)) continue;
      // The plain fields are filled before the release store of size, so no reader sees a partly
      // written slot as live.
      slot.ehFrame = node.ehFrame;
      slot.unwindInfo = node.unwindInfo;
      slot.crashInfo = node.crashInfo;
      slot.ehFrameHeader = node.ehFrameHeader;
      slot.ehFrameHeaderEnd = node.ehFrameHeaderEnd;
      slot.ehFrameEnd = node.ehFrameEnd;
      slot.size.store(node.size, std::memory_order_release);
      return true;
    }
    // An unload matches a live slot with the same header. If an image is unloaded and loaded again
    // at the same address, the retired slot (size 0) is skipped and the new one is found.
    if (slot.baseAddress.load(std::memory_order_acquire) != node.baseAddress) continue;
    if (slot.size.load(std::memory_order_acquire) == 0) continue;
    // The size is zeroed first, so readers stop matching before the other fields are cleared.
    slot.size.store(0, std::memory_order_release);
    slot.ehFrame = slot.unwindInfo = slot.crashInfo = slot.ehFrameHeader = 0;
    slot.ehFrameHeaderEnd = slot.ehFrameEnd = 0;
    return true;
  }
  // Reached on a load when all 1,024 slots are taken, or on an unload when no live slot has that
  // header.
  CRLogWarning("Error: Unable to track a %s node %p\n", added ? "loaded" : "unloaded",
               reinterpret_cast<void*>(node.baseAddress));
  return false;
}

void CRBinaryImageStopTracking() {
  Tracking& state = tracking();
  {
    // Removing the observer under the lock stops new events from being queued; the events already
    // queued are waited for next.
    std::lock_guard lock(state.mutex);
    if (state.observer != 0) platform::images::removeObserver(state.observer);
    state.observer = 0;
  }
  CRBinaryImageWaitForPendingEvents();
  // `known` is cleared on the queue, the only place it is touched.
  if (auto queue = CRContextBinaryImagesQueue()) queue->sync([] { tracking().known.clear(); });
}
