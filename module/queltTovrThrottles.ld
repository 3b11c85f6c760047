/* The .gau's layout: three sections where the default script makes eight,
   so that their headers fit the first 512-byte file block and little of the
   file is padding to the 512-byte file alignment.
   .edata: the export directory, which the loader finds by this name at the
   section's start, then the read-only constants and the code (the exports
   are data in .rsrc, outside it, so none reads as a forwarder).
   .rsrc: the resources, which the loader finds by this name at the section's
   start, then the module's writable records and its zeroed state, which
   share the resources' file blocks instead of taking blocks of their own.
   .reloc: the base relocations, made by the linker. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .edata __image_base__ + __section_alignment__ :
  {
    *(.edata)
    *(.rdata) *(SORT(.rdata$*))
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
    . = ALIGN(8);
    *(.data) *(.data2) *(SORT(.data$*))
    *(.bss) *(COMMON)
  }
  /* Nothing may need running at load: a constructor list or a runtime
     section would land here, and the built-file test rejects it. */
  .ctors BLOCK(__section_alignment__) :
  {
    KEEP (*(.ctors)) KEEP (*(.ctor)) KEEP (*(.dtors)) KEEP (*(.dtor))
    KEEP (*(.init_array*)) KEEP (*(.CRT$*)) KEEP (*(.tls*)) KEEP (*(.idata$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
  }
}
