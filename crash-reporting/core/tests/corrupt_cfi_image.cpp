// A library whose one function has call-frame instructions that can never be followed: its
// CFA is an expression that jumps back to itself for ever (DW_CFA_def_cfa_expression
// { DW_OP_skip -3 }). Written in assembly, so its unwind table is the same bytes whatever the
// compiler and its optimisation flags.
#if defined(__x86_64__)
asm(R"(
  .pushsection .text
  .globl crash_core_corrupt_cfi_function
  .type crash_core_corrupt_cfi_function, @function
  .p2align 4
crash_core_corrupt_cfi_function:
  .cfi_startproc
  .cfi_escape 0x0f, 0x03, 0x2f, 0xfd, 0xff
  .fill 15, 1, 0x90  # nop
  ret
  .cfi_endproc
  .size crash_core_corrupt_cfi_function, .-crash_core_corrupt_cfi_function
  .popsection
)");
#else
#error "the corrupted-CFI fixture is written for x86-64"
#endif
