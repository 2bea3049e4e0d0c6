#pragma once

// The C library keeps memory that large images were freed from, to hand it out
// again quickly; a program that sits in the tray most of the time wants it
// back with the system once a capture or an editor is done.
namespace Memory {

// Returns freed heap memory to the system where the C library allows it.
void releaseFreed();

} // namespace Memory
