#pragma once
// The heap of a process that reads, chunks and embeds files by the thousand:
// each file's text and vectors are allocated on one thread and freed on
// another, and a heap that grows in small steps, gives freed memory back and
// maps every large text afresh has the kernel clear and map a page for nearly
// every page it hands out again. These settings let the heaps grow in larger
// steps and keep what they hold.
//
// The heaps keep the system's page size. A thread's heap holds short-lived
// texts and buffers, and a 2 MiB page is cleared whole at the first byte
// touched in it: where the system hands its free large pages back to a host (a
// virtual machine reporting its free memory), a fresh one costs the kernel
// about six times what the small pages a thread really touches cost.

namespace orvane::HeapPages {

// Process-wide: heaps grow (and keep at their top) at least 4 MiB, and
// blocks up to 32 MiB come from the heaps rather than from mappings of their
// own. Once per process, first thing; any thread.
void tuneProcess();

}  // namespace orvane::HeapPages
