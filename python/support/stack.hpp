// Stack room for the core's JSON readers, which recurse once per nesting level of the
// text they read (up to 1024 levels). On a thread with the usual stack that is never a
// concern; on a thread given a small stack (threading.stack_size) a deeply nested
// answer would overflow it, so such a thread is refused before the reading starts.
#pragma once

#include "support/ref.hpp"

namespace tovi::py {

// True when the calling thread has room to read any JSON text; RecursionError set
// otherwise.
bool ensure_stack_for_json();

}  // namespace tovi::py
