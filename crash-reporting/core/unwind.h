// The stack unwinder: walks one thread's stack from a copy of its registers, one frame a
// call. Each step tries, in order: the image's DWARF CFI found through its `.eh_frame_hdr`
// table, compact unwind information (images that carry it), the link register (only from the
// captured frame to its caller; 0 on real x86-64 captures) and the frame-pointer chain.
//
// Contract: async-signal-safe, no allocation, no lock. Stack memory is read only with
// CRSafeCopyMemory. An image is first checked to be still mapped, and its `.eh_frame_hdr`
// header, both ends of its search table and each FDE's start are read with CRSafeCopyMemory
// before the mapped bytes are used. Every read of the header, the table and the CFI records
// stays inside the sections' bounds recorded with the image (CRUnwindFrameTables): a damaged
// record fails the DWARF step, and the walk goes on with the next strategy. A fault in what
// is left ends the walk of that thread under the recorder's fault guard (threads.h).
#pragma once

#include <cstdint>

#include "crash-reporting/core/binary_images.h"
#include "crash-reporting/core/compact_unwind.h"
#include "crash-reporting/core/registers.h"

inline constexpr uint32_t kCRUnwindMaxFrames = 100000;

struct CRUnwindCursor {
  CRThreadContext registers;
  uint32_t frameCount = 0;
  CRCompactUnwindState compactUnwind;
  uint64_t lastFramePC = 0;
  uint32_t repeatCount = 0;
  // The first frame's pc is where the thread was stopped (a signal context), not a return
  // address: its caller is looked up at pc itself rather than pc - 1.
  bool firstFrameIsExact = false;
  CRBinaryImage lastImage;  // the image of the previous step, tried first
  bool framePointerOnly = false;  // skip the unwind tables (measurements and comparisons)
};

bool CRUnwindInitCursor(CRUnwindCursor* cursor, const CRThreadContext* registers, bool firstFrameIsExact = false);
bool CRUnwindNextFrame(CRUnwindCursor* cursor);
uint64_t CRUnwindCursorPC(const CRUnwindCursor* cursor);
uint32_t CRUnwindCursorRepeatCount(const CRUnwindCursor* cursor);

bool CRUnwindWithFramePointer(CRThreadContext* registers, bool tryLinkRegister);
bool CRUnwindWithLRRegister(CRThreadContext* registers);

// An image's DWARF call-frame tables with their bounds: the `.eh_frame_hdr` header and its
// search table lie in [header, headerEnd), the FDEs the table names and their CIEs in
// [ehFrame, ehFrameEnd). Nothing outside them is read, whatever lengths and offsets the
// tables hold.
struct CRUnwindFrameTables {
  uintptr_t header = 0;
  uintptr_t headerEnd = 0;
  uintptr_t ehFrame = 0;
  uintptr_t ehFrameEnd = 0;
};
CRUnwindFrameTables CRUnwindFrameTablesOf(const CRBinaryImage& image);
// The FDE covering `pc` in the tables' search table, or 0.
uintptr_t CRUnwindFindFDE(const CRUnwindFrameTables& tables, uint64_t pc);
// The same through the `.eh_frame_hdr` at `ehFrameHeader` of the image table's image that
// holds `pc` (0 when that image has no such header).
uintptr_t CRUnwindFindFDE(uintptr_t ehFrameHeader, uint64_t pc);
// The caller's DWARF step for `registers` found through the tables.
bool CRUnwindWithEhFrameHeader(const CRUnwindFrameTables& tables, CRThreadContext* registers);
uint64_t CRUnwindStackPointerForFramePointer(uint64_t fp);

// Checked reads of stack memory: while a cursor takes a step, whole pages are copied once
// with CRSafeCopyMemory and served from a small per-thread cache, emptied when a cursor is
// set up; other reads go straight to CRSafeCopyMemory.
bool CRUnwindReadStack(uint64_t address, void* out, size_t length);
void CRUnwindForgetStackCache();
// Image pages and search tables found readable are remembered on the calling thread from
// one walk to the next (the 17 walks of a record share their images); a record forgets
// them when it starts, and so must any caller whose images may have changed since.
void CRUnwindForgetCheckedImages();
