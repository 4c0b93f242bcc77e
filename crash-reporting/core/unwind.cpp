// Contract: async-signal-safe, no allocation, no lock.
#include "crash-reporting/core/unwind.h"

#include <cstring>

#include "crash-reporting/core/binary_images.h"
#include "crash-reporting/core/data_readers.h"
#include "crash-reporting/core/dwarf_unwind.h"
#include "crash-reporting/core/internal_log.h"
#include "crash-reporting/core/safe_memory.h"

namespace {

void* p(uint64_t value) { return reinterpret_cast<void*>(value); }

constexpr uint64_t kCachePage = 4096;
constexpr int kCachePages = 4;

struct StackCache {
  uint64_t base[kCachePages] = {};
  bool valid[kCachePages] = {};
  int next = 0;
  alignas(16) unsigned char pages[kCachePages][kCachePage];
};
thread_local StackCache tStackCache;
// The cache serves reads only while a cursor takes a step: the memory of a stopped thread
// stays as it is for the length of one walk, but not between calls from elsewhere.
thread_local bool tStackCacheActive = false;

// The cached copy of the page holding `address`, or null when it cannot be read.
const unsigned char* cachedPage(uint64_t address) {
  StackCache& cache = tStackCache;
  const uint64_t base = address & ~(kCachePage - 1);
  for (int i = 0; i < kCachePages; ++i) {
    if (cache.valid[i] && cache.base[i] == base) return cache.pages[i];
  }
  const int slot = cache.next;
  cache.next = (cache.next + 1) % kCachePages;
  cache.valid[slot] = false;
  if (!CRSafeCopyMemory(p(base), cache.pages[slot], kCachePage)) return nullptr;
  cache.base[slot] = base;
  cache.valid[slot] = true;
  return cache.pages[slot];
}

bool readable(uintptr_t address, void* out, size_t length) {
  return address >= kCRMinimumValidAddress && CRSafeCopyMemory(p(address), out, length);
}

// Pages of images found readable on this thread since the start of the record (round
// robin): the images stay as they are while the other threads are held.
constexpr int kCheckedPages = 16;
thread_local uintptr_t tCheckedPages[kCheckedPages] = {};
thread_local int tNextCheckedPage = 0;

// Whether [address, address + length) can be read, through the fault-tolerant reader the
// first time a page is seen in a walk.
bool pagesReadable(uintptr_t address, size_t length) {
  for (uintptr_t page = address & ~(kCachePage - 1); page < address + length; page += kCachePage) {
    bool known = false;
    for (uintptr_t checked : tCheckedPages) known = known || checked == page;
    if (known) continue;
    uint8_t byte;
    if (!readable(page < address ? address : page, &byte, 1)) return false;
    tCheckedPages[tNextCheckedPage] = page;
    tNextCheckedPage = (tNextCheckedPage + 1) % kCheckedPages;
  }
  return true;
}

// The size of a fixed-size pointer encoding of `.eh_frame_hdr`, 0 for any other.
size_t encodedSize(uint8_t encoding) {
  switch (encoding & 0x0F) {
    case 0x02:
    case 0x0A: return 2;
    case 0x03:
    case 0x0B: return 4;
    case 0x00:
    case 0x04:
    case 0x0C: return 8;
    default: return 0;
  }
}

// The search table of an `.eh_frame_hdr`: where its entries start and their count, once its
// header and both ends have been found inside the header's section and read through the
// fault-tolerant reader (a table that is not all there, an image gone since it was listed,
// gives none).
struct FDETable {
  uintptr_t entries = 0;
  uint64_t count = 0;
};

bool checkedTable(const CRUnwindFrameTables& tables, FDETable* out) {
  const uintptr_t header = tables.header;
  if (header < kCRMinimumValidAddress || tables.headerEnd <= header || tables.headerEnd - header < 4 ||
      !pagesReadable(header, 4)) {
    return false;
  }
  uint8_t fields[4];
  std::memcpy(fields, p(header), sizeof fields);
  if (fields[0] != 1) return false;
  // The table is what linkers write: pairs of signed 4-byte offsets from the header.
  if (fields[3] != 0x3B) return false;
  const size_t pointerSize = encodedSize(fields[1]);
  const size_t countSize = encodedSize(fields[2]);
  if (pointerSize == 0 || countSize == 0 || (fields[2] & 0x70) != 0) return false;
  if (pointerSize + countSize > tables.headerEnd - header - 4) return false;
  if (!pagesReadable(header + 4, pointerSize + countSize)) return false;
  uint8_t countBytes[8];
  std::memcpy(countBytes, p(header + 4 + pointerSize), countSize);
  uint64_t count = 0;
  for (size_t i = 0; i < countSize; ++i) count |= static_cast<uint64_t>(countBytes[i]) << (8 * i);
  if ((fields[2] & 0x08) != 0 && (countBytes[countSize - 1] & 0x80) != 0) return false;  // a negative count
  const uintptr_t table = header + 4 + pointerSize + countSize;
  if (count == 0 || count > (tables.headerEnd - table) / 8) return false;
  if (!pagesReadable(table, 8) || !pagesReadable(table + (count - 1) * 8, 8)) return false;
  out->entries = table;
  out->count = count;
  return true;
}

// Field `field` (0: the initial location, 1: the FDE) of entry `index`, as an address. The
// entries follow fields of any size, so they may lie at any alignment.
uintptr_t entryAddress(uintptr_t header, const FDETable& table, uint64_t index, int field) {
  int32_t offset;
  std::memcpy(&offset, p(table.entries + index * 8 + field * 4), sizeof offset);
  return header + static_cast<int64_t>(offset);
}

// The last table checked on this thread: a walk looks up many frames in the same image.
thread_local CRUnwindFrameTables tCheckedTables;
thread_local FDETable tCheckedTable;

bool sameTables(const CRUnwindFrameTables& a, const CRUnwindFrameTables& b) {
  return a.header == b.header && a.headerEnd == b.headerEnd && a.ehFrame == b.ehFrame && a.ehFrameEnd == b.ehFrameEnd;
}

// Finds the FDE covering `pc` in the binary-search table of `.eh_frame_hdr`; 0 if none, or
// if the one the table names does not lie inside `.eh_frame`.
uintptr_t findFDEInTable(const CRUnwindFrameTables& tables, uint64_t pc) {
  if (!sameTables(tables, tCheckedTables) || tCheckedTable.count == 0) {
    tCheckedTables = CRUnwindFrameTables{};
    if (!checkedTable(tables, &tCheckedTable)) return 0;
    tCheckedTables = tables;
  }
  const FDETable table = tCheckedTable;
  const uintptr_t header = tables.header;
  uint64_t low = 0;
  uint64_t high = table.count;
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (entryAddress(header, table, middle, 0) <= pc) {
      low = middle;
    } else {
      high = middle;
    }
  }
  if (entryAddress(header, table, low, 0) > pc) return 0;
  const uintptr_t fde = entryAddress(header, table, low, 1);
  // The record's length and CIE pointer must be there before the DWARF reader takes it.
  if (fde < tables.ehFrame || fde >= tables.ehFrameEnd || tables.ehFrameEnd - fde < 8) return 0;
  return pagesReadable(fde, 8) ? fde : 0;
}

bool unwindWithAllStrategies(CRUnwindCursor* cursor) {
  if (cursor->frameCount >= kCRUnwindMaxFrames) {
    CRLogWarning("Exceeded maximum number of frames\n");
    return false;
  }
  if (cursor->frameCount == 0) return true;
  CRThreadContext* registers = &cursor->registers;
  const bool exact = cursor->frameCount == 1 && cursor->firstFrameIsExact;
  const uint64_t lookup = exact ? CRRegistersPC(registers) : CRRegistersPC(registers) - 1;
  if (!CRRegistersSetPC(registers, lookup)) {
    CRLogError("Unable to set PC\n");
    return false;
  }
  if (lookup < kCRMinimumValidAddress) {
    CRLogError("PC is invalid\n");
    return false;
  }
  CRBinaryImage& image = cursor->lastImage;
  const bool sameImage = image.size != 0 && lookup >= image.baseAddress && lookup - image.baseAddress < image.size;
  if (cursor->framePointerOnly) {
    // straight to the frame-pointer chain
  } else if (!sameImage && !CRBinaryImageSafeFindImageForAddress(lookup, &image)) {
    image = CRBinaryImage{};
    CRLogWarning("Unable to find binary for %p\n", p(lookup));
  } else if (!sameImage && !pagesReadable(image.baseAddress, 1)) {
    // Listed, but no longer mapped (unloaded since): its tables are not read.
    CRLogWarning("Binary image at %p is no longer mapped\n", p(image.baseAddress));
    image = CRBinaryImage{};
  } else {
    // Logged when the walk enters an image, not for every frame inside it (a line is a write).
    if (!sameImage) CRLogDebug("Binary image for %p at %p\n", p(lookup), p(image.baseAddress));
    if (image.ehFrameHeader >= kCRMinimumValidAddress &&
        CRUnwindWithEhFrameHeader(CRUnwindFrameTablesOf(image), registers)) {
      return true;
    }
    if (image.unwindInfo < kCRMinimumValidAddress) {
      CRLogInfo("Binary image at %p has no unwind info\n", p(image.baseAddress));
    } else if (!CRCompactUnwindInit(&cursor->compactUnwind, image.unwindInfo, image.ehFrame, image.baseAddress,
                                    image.size)) {
      CRLogError("Unable to read unwind info\n");
    } else if (CRCompactUnwindLookupAndCompute(&cursor->compactUnwind, registers)) {
      return true;
    }
  }
  if (CRRegistersFP(registers) == 0) {
    CRLogWarning("FP is zero, aborting unwind\n");
    return CRRegistersSetPC(registers, 0);
  }
  if (!CRUnwindWithFramePointer(registers, cursor->frameCount == 1)) {
    CRLogError("Unable to use frame pointer\n");
    return false;
  }
  return true;
}

}  // namespace

CRUnwindFrameTables CRUnwindFrameTablesOf(const CRBinaryImage& image) {
  return CRUnwindFrameTables{image.ehFrameHeader, image.ehFrameHeaderEnd, image.ehFrame, image.ehFrameEnd};
}

uintptr_t CRUnwindFindFDE(const CRUnwindFrameTables& tables, uint64_t pc) { return findFDEInTable(tables, pc); }

uintptr_t CRUnwindFindFDE(uintptr_t ehFrameHeader, uint64_t pc) {
  CRBinaryImage image;
  if (!CRBinaryImageSafeFindImageForAddress(pc, &image) || image.ehFrameHeader != ehFrameHeader) return 0;
  return findFDEInTable(CRUnwindFrameTablesOf(image), pc);
}

bool CRUnwindWithEhFrameHeader(const CRUnwindFrameTables& tables, CRThreadContext* registers) {
  const uint64_t pc = CRRegistersPC(registers);
  const uintptr_t fde = findFDEInTable(tables, pc);
  if (fde == 0) {
    CRLogInfo("No FDE for %p\n", p(pc));
    return false;
  }
  CRDwarfCIEPair pair;
  if (!CRDwarfParseFDERecord(&pair.fde, true, &pair.cie, fde, tables.ehFrame, tables.ehFrameEnd)) {
    CRLogError("Unable to init FDE\n");
    return false;
  }
  CRThreadContext next = *registers;
  if (!CRDwarfUnwindComputeRegisters(&pair, &next)) {
    CRLogError("Failed to compute DWARF registers\n");
    return false;
  }
  *registers = next;
  return true;
}

bool CRUnwindInitCursor(CRUnwindCursor* cursor, const CRThreadContext* registers, bool firstFrameIsExact) {
  if (cursor == nullptr) return false;
  *cursor = CRUnwindCursor{};
  if (registers != nullptr) cursor->registers = *registers;
  cursor->firstFrameIsExact = firstFrameIsExact;
  CRUnwindForgetStackCache();
  return true;
}

bool CRUnwindNextFrame(CRUnwindCursor* cursor) {
  if (reinterpret_cast<uintptr_t>(cursor) < kCRMinimumValidAddress) {
    CRLogWarning("Error: invalid inputs\n");
    return false;
  }
  if (CRRegistersPC(&cursor->registers) < kCRMinimumValidAddress ||
      CRRegistersSP(&cursor->registers) < kCRMinimumValidAddress) {
    if (cursor->frameCount == 0) {
      CRLogWarning("Cancelling unwind for thread with invalid PC/SP\n");
    } else {
      CRLogWarning("Error: thread PC/SP invalid before unwind\n");
    }
    return false;
  }
  const uint64_t oldSP = CRRegistersSP(&cursor->registers);
  tStackCacheActive = true;
  const bool stepped = unwindWithAllStrategies(cursor);
  tStackCacheActive = false;
  if (!stepped) {
    CRLogError("Failed to advance to the next frame\n");
    return false;
  }
  const uint64_t pc = CRRegistersPC(&cursor->registers);
  if (pc < kCRMinimumValidAddress) return false;
  const uint64_t sp = CRRegistersSP(&cursor->registers);
  if (sp < kCRMinimumValidAddress) {
    CRLogWarning("Error: SP (%p) isn't a valid pointer\n", p(sp));
    return false;
  }
  // Stacks grow down: a caller's frame never lies below its callee's.
  if (cursor->frameCount > 0 && sp < oldSP) {
    CRLogWarning("Error: SP (%p) went backwards\n", p(sp));
    return false;
  }
  cursor->repeatCount = pc == cursor->lastFramePC ? cursor->repeatCount + 1 : 0;
  cursor->frameCount += 1;
  cursor->lastFramePC = pc;
  return true;
}

uint64_t CRUnwindCursorPC(const CRUnwindCursor* cursor) {
  return cursor == nullptr ? 0 : CRRegistersPC(&cursor->registers);
}

uint32_t CRUnwindCursorRepeatCount(const CRUnwindCursor* cursor) {
  return cursor == nullptr ? 0 : cursor->repeatCount;
}

bool CRUnwindWithLRRegister(CRThreadContext* registers) {
  const uint64_t lr = CRRegistersLR(registers);
  if (lr < kCRMinimumValidAddress) {
    CRLogWarning("Error: LR value is invalid\n");
    return false;
  }
  return CRRegistersSetPC(registers, lr);
}

bool CRUnwindWithFramePointer(CRThreadContext* registers, bool tryLinkRegister) {
  if (tryLinkRegister) {
    if (CRUnwindWithLRRegister(registers)) return true;
    CRLogWarning("Unable to use LR, skipping\n");
  }
  const uint64_t fp = CRRegistersFP(registers);
  uint64_t frame[2];
  if (!CRUnwindReadStack(fp, frame, sizeof(frame))) {
    CRLogWarning("Error: failed to read memory at address %p\n", p(fp));
    return false;
  }
  // The chain must climb: a saved frame pointer at or below this one is a cycle or garbage.
  if ((frame[0] != 0 && frame[0] <= fp) || fp + 16 <= CRRegistersSP(registers)) {
    CRLogWarning("Error: frame pointer %p does not climb\n", p(frame[0]));
    return false;
  }
  return CRRegistersSetPC(registers, frame[1]) && CRRegistersSetFP(registers, frame[0]) &&
         CRRegistersSetSP(registers, fp + 16);
}

uint64_t CRUnwindStackPointerForFramePointer(uint64_t fp) { return fp + 16; }

bool CRUnwindReadStack(uint64_t address, void* out, size_t length) {
  if (!tStackCacheActive) return address >= kCRMinimumValidAddress && CRSafeCopyMemory(p(address), out, length);
  auto* bytes = static_cast<unsigned char*>(out);
  while (length > 0) {
    if (address < kCRMinimumValidAddress) return false;
    const unsigned char* page = cachedPage(address);
    if (page == nullptr) return CRSafeCopyMemory(p(address), bytes, length);  // maybe a partial page
    const uint64_t offset = address & (kCachePage - 1);
    const size_t chunk = length < kCachePage - offset ? length : static_cast<size_t>(kCachePage - offset);
    for (size_t i = 0; i < chunk; ++i) bytes[i] = page[offset + i];
    bytes += chunk;
    address += chunk;
    length -= chunk;
  }
  return true;
}

void CRUnwindForgetStackCache() {
  for (bool& valid : tStackCache.valid) valid = false;
  tStackCacheActive = false;
}

void CRUnwindForgetCheckedImages() {
  tCheckedTables = CRUnwindFrameTables{};
  tCheckedTable = FDETable{};
  for (uintptr_t& page : tCheckedPages) page = 0;
}
