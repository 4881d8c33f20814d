// Member and type names as str objects, made once per process and shared by every value
// that uses them: decoded dicts get the same (interned, hash-cached) key objects, and
// the encoder looks members up with them.
#pragma once

#include <string>
#include <string_view>

#include "support/ref.hpp"

namespace tovi::py::codec {

struct RecentName;

// Byte for byte, without a library call: field and type names are a few bytes long.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The shared names as one call sees them (made once per call: it finds the calling
// thread's table of recent names once, not at every lookup).
class SharedNames {
public:
    SharedNames();

    // A borrowed str holding `name`, one of the ABI's own texts. It stays valid as long
    // as `hold`: the shared ones live as long as the process and leave `hold` empty;
    // past a bound on their number a new one is made and `hold` keeps it. Null with an
    // exception set if Python fails.
    PyObject* get(const std::string& name, Ref& hold);

private:
    RecentName* recent_;
};

}  // namespace tovi::py::codec
