// The unwinder's `.eh_frame_hdr` road on bytes from outside: the header and its search
// table, the FDE the table names for a pc and that FDE's CIE and instructions (the layout of
// runFrameHeaderEntry in crash-reporting/core/tests/unwind_entry.h).
#include <cstddef>
#include <cstdint>

#include "crash-reporting/core/tests/unwind_entry.h"
#include "fuzz_seeds.h"

// Unwind tables have no encoder here: the seeds are small checked-in files.
std::vector<FuzzSeed> fuzzSeeds() { return {}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  crash_test::runFrameHeaderEntry(data, size);
  return 0;
}
