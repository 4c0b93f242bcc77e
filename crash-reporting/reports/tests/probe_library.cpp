// A library that no test program links: opening it with a bare dlopen loads an image behind
// the image service's back.
extern "C" int reports_probe_library_answer() { return 42; }
