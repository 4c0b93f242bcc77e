// A library whose functions the symbolication tests look up by address, and in which a
// crashing child dies.
static int gSink = 0;
static volatile int* gTarget = &gSink;

namespace foo {
int bar() {
  volatile int total = 0;
  for (int i = 0; i < 10; ++i) total = total + i;
  *gTarget = total;  // faults once symbols_library_arm_crash() has run
  return total;
}
}  // namespace foo

extern "C" int plain_c_function() {
  volatile int total = 1;
  for (int i = 0; i < 10; ++i) total = total * 2;
  return total;
}

// Makes the next foo::bar() write through a null pointer.
extern "C" void symbols_library_arm_crash() { gTarget = nullptr; }

// A call that never returns, as the last instruction of its function, and the next function
// right behind it: the return address that call leaves is exactly the next function's start.
#if defined(__x86_64__)
asm(R"(
  .pushsection .text
  .globl symbols_library_calls_abort
  .type symbols_library_calls_abort, @function
symbols_library_calls_abort:
  call abort@PLT
  .size symbols_library_calls_abort, .-symbols_library_calls_abort
  .globl symbols_library_after_abort
  .type symbols_library_after_abort, @function
symbols_library_after_abort:
  nop
  ret
  .size symbols_library_after_abort, .-symbols_library_after_abort
  .popsection
)");
#endif
