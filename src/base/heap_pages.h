#pragma once
// The heap of a process that reads, chunks and embeds files by the thousand:
// each file's text and vectors are allocated on one thread and freed on
// another, and a heap that grows in small steps, gives freed memory back and
// maps every large text afresh has the kernel clear and map a 4 KiB page for
// nearly every page it hands out again. These settings let the heaps grow in
// steps that 2 MiB pages can back and keep what they hold.

namespace orvane::HeapPages {

// Process-wide: heaps grow (and keep at their top) at least 4 MiB, and
// blocks up to the largest size the allocator allows come from the heaps
// rather than from mappings of their own. Once per process; any thread.
void tuneProcess();

// Asks for 2 MiB pages behind the heap the calling thread allocates from: its
// own arena, reserved whole (and made usable whole, so it grows in large pages
// only), or the program's break area as far as it reaches now. A thread that
// lives long and allocates much calls it once, first thing. Without such pages
// (or a heap of that shape) it changes nothing.
void adviseThreadHeap();

}  // namespace orvane::HeapPages
