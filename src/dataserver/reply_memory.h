// The allocator settings of the local data server's process.
//
// A reply of a few megabytes is built in a fresh message and freed by nng
// once sent. With glibc's defaults such a block is mapped for the reply and
// unmapped after it (or trimmed off the top of the heap), so every reply
// faults its pages in anew: for large replies that costs more than writing
// them. KeepReplyMemory makes blocks below 32 MiB come from the heap and
// keeps up to 64 MiB of free memory at the top of each heap, so the memory
// of one reply is reused for the next.
//
// Threads: call once at start-up, before the reply server starts. Errors:
// none reported; an allocator that refuses a setting keeps its default.
#pragma once

namespace vqterm {

void KeepReplyMemory();

}  // namespace vqterm
