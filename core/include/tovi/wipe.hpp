// Wiping secret bytes (private keys and what is derived from them on the way to or from
// their text) before the memory is released, in a way the compiler cannot drop as a
// dead store.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tovi {

void wipe(void* data, std::size_t size) noexcept;

template <class T, std::size_t N>
void wipe(std::span<T, N> s) noexcept {
    wipe(s.data(), s.size_bytes());
}

// Wipes a vector's or string's elements (size(), not capacity(): callers reserve
// up front so that nothing was left behind by a reallocation).
template <class T>
void wipe(std::vector<T>& v) noexcept {
    wipe(v.data(), v.size() * sizeof(T));
}
template <class T, std::size_t N>
void wipe(std::array<T, N>& a) noexcept {
    wipe(a.data(), sizeof a);
}
inline void wipe(std::string& s) noexcept { wipe(s.data(), s.size()); }

// Wipes the object it guards when the scope ends, on every path out.
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& target) noexcept : target_(target) {}
    ~WipeOnExit() { wipe(target_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& target_;
};

}  // namespace tovi
