// The P-256 (secp256r1) curve operations of R1 keys, through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tovi::p256 {

using Point = std::array<std::uint8_t, 33>;  // compressed
using Secret = std::span<const std::uint8_t, 32>;
using Digest = std::span<const std::uint8_t, 32>;

// Whether the 32 bytes, big-endian, lie in 1 to n - 1.
bool valid_secret(Secret secret) noexcept;

// The compressed public point of a valid secret.
Point public_point(Secret secret);

// r and s (32 bytes each, big-endian) and the recovery id.
struct CompactSignature {
    std::array<std::uint8_t, 64> rs;
    int recovery_id;
};

// ECDSA of the digest as given, with a random nonce, s brought into the lower half of
// the order, and the recovery id that gives `public_key` back. The secret is valid.
CompactSignature sign(Secret secret, const Point& public_key, Digest digest);

// The public point that signed `digest` with r and s, for recovery id 0 to 3; nothing
// when there is none (r or s out of range, no point with that x, the point at infinity).
std::optional<Point> recover(std::span<const std::uint8_t, 64> rs, int recovery_id, Digest digest);

}  // namespace tovi::p256
