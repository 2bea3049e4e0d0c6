#pragma once

// The C library keeps memory that large images were freed from, to hand it out
// again quickly; a program that sits in the tray most of the time wants it
// back with the system once a capture or an editor is done.
namespace Memory {

// Sets the C library's allocator up for a resident program that now and then
// handles pictures of many megabytes on short-lived threads: large blocks are
// mapped and unmapped on their own (fixed thresholds, where glibc would raise
// them after each large block and then keep megabytes in the heaps for good),
// and one arena, so encoding threads leave no heaps of their own behind
// (their large blocks are mapped, so they hardly contend for it).
// Call first thing in main, before any thread starts.
void configureAllocator();

// Returns freed heap memory to the system where the C library allows it.
void releaseFreed();

} // namespace Memory
