/* The kernels' fatbin, embedded as bytes in the library and handed to the
   driver at run time. It sits in a section named .nv_fatbin, where NVIDIA's
   tools (cuobjdump) look, so the PTX and machine code in a built library can
   be listed and extracted. */
#if defined(__ELF__)
  .section .nv_fatbin, "a"
#else
  .section .nv_fatbin, "dr"
#endif
  .balign 64
  .globl trov_fatbin
#if defined(__ELF__)
  .hidden trov_fatbin
  .type trov_fatbin, @object
#endif
trov_fatbin:
  .incbin "trov_kernels.fatbin"
#if defined(__ELF__)
  .size trov_fatbin, . - trov_fatbin
  .section .note.GNU-stack, "", @progbits
#endif
