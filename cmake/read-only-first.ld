/* SPDX-License-Identifier: MIT */
/* The read-only data in the first segment, beside the ELF headers and the
   relocations, ahead of the code: GNU ld's layout of separate code gives
   it a segment of its own after the code, one more for exec to map and
   one more page for a reading to fault in. The code keeps its pages to
   itself either way. Added to ld's own script, not in place of it. */
SECTIONS
{
  .rodata : { *(.rodata .rodata.* .gnu.linkonce.r.*) }
  .rodata1 : { *(.rodata1) }
  .eh_frame_hdr : { *(.eh_frame_hdr) *(.eh_frame_entry .eh_frame_entry.*) }
  .eh_frame : ONLY_IF_RO { KEEP (*(.eh_frame)) *(.eh_frame.*) }
  .gcc_except_table : ONLY_IF_RO { *(.gcc_except_table .gcc_except_table.*) }
}
INSERT AFTER .rela.plt;
