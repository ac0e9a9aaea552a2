#pragma once
// Memory that finished work leaves with the allocator handed back to the system. Conversions on
// worker threads free what they used, but the allocator keeps the freed pages of every thread's
// arena for reuse: after a run of large files the idle application would stay many times its
// size.
namespace vellora::MemoryRelease {

// Before worker threads start: pictures of a megabyte or more are mapped on their own and go
// back to the system when freed, and all threads share two arenas, so that freed memory is not
// kept apart in one arena per worker, cut up by what the other workers still hold.
void prepareForWorkers();

// Returns the free memory of every allocator arena to the system. Takes a few milliseconds;
// call it when a batch of work has ended, not while it goes on.
void afterWork();

} // namespace vellora::MemoryRelease
