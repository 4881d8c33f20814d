// Stack room for the core's JSON readers, which recurse once per nesting level of the
// text they read (up to 1024 levels). On a thread with the usual stack that is never a
// concern; on a thread given a small stack (threading.stack_size) a deeply nested
// answer would overflow it, so such a thread is refused before the reading starts.
#pragma once

#include <string_view>

#include "support/ref.hpp"

namespace tovi::py {

// True when the calling thread has room to read any JSON text; RecursionError set
// otherwise.
bool ensure_stack_for_json();
// The same for reading `text`: the room its own nesting needs, so that a thread with a
// small stack reads shallow texts and refuses only deep ones.
bool ensure_stack_for_json(std::string_view text);

}  // namespace tovi::py
