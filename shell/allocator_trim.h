#pragma once
// Gives memory that large replies leave behind back to the system once the pages are quiet. In
// the shell: it waits on the event loop for the pages to settle.

namespace kovanta {

// Main thread only. Called after each reply a page takes in; restarts the wait each time.
void release_freed_memory_when_settled();

}  // namespace kovanta
