// How the program's memory allocator is set up, once at start, before any thread runs.
#pragma once

namespace tomelin::service {

// The core's large commands (a PDF's text for the text view, the library's view) build and drop JSON
// trees of megabytes, read on a server thread and used on the core's. With glibc's defaults every thread
// allocates from an arena of its own, and freed memory above 128 KiB goes back to the system at once, so
// each such command faulted its pages in anew: over half of its time. One arena, and freed memory kept
// for reuse (up to 64 MiB at the heap's top; blocks under 32 MiB from the heap), halve it.
void keepFreedMemoryForReuse();

}  // namespace tomelin::service
