// A library the image tests open and close: it has a GNU build-id (linked with --build-id)
// and exports the crash-info symbol that the image table looks up, and one function that
// calls back (a frame of the library in the middle of a stack).
extern "C" {
__attribute__((visibility("default"))) char cr_crash_info[64] = "test image crash info";

__attribute__((visibility("default"))) int crash_core_test_image_function(int value) { return value * 3 + 1; }

// Calls back through a frame of this library, for walks that must cross it.
__attribute__((visibility("default"), noinline)) void crash_core_test_image_call(void (*callback)(void*),
                                                                                 void* argument) {
  callback(argument);
  asm volatile("" ::: "memory");
}
}
