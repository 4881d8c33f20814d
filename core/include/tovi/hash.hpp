// SHA-256 and RIPEMD-160 digests (OpenSSL libcrypto). The digest implementations are
// fetched from OpenSSL once per process and reused, so a hash costs only the hashing.
// A digest that OpenSSL cannot provide is a broken installation: the first use stops
// with a fatal error naming it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;

namespace tovi {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Ripemd160Digest = std::array<std::uint8_t, 20>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
Ripemd160Digest ripemd160(std::span<const std::uint8_t> data);

// Incremental SHA-256, for digests over data that is produced piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(std::span<const std::uint8_t> data);
    Sha256& update(const void* data, std::size_t size);
    // The digest of everything given so far; the hasher then starts over empty.
    Sha256Digest finish();

private:
    ::evp_md_ctx_st* ctx_;
};

}  // namespace tovi
