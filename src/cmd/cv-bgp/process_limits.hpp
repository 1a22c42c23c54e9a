// Process-wide settings made once at start-up, before any thread starts.
#pragma once

namespace cvbgp::cmd {

// Raises the soft limit of open descriptors to the hard limit, so the
// listeners' connection caps, not the default 1,024 descriptors, bound
// what clients can open; and has large allocations (request bodies, state
// files) come from their own mappings, so their memory goes back to the
// system once freed rather than stay held by the heap.
void apply_process_limits();

}  // namespace cvbgp::cmd
