/*
 * Computes SHA-256 and RIPEMD-160 through OpenSSL's EVP interface, either in one call over a byte
 * span or incrementally with Sha256. Both paths share digest handles fetched once per process from
 * the default provider, and every OpenSSL failure ends in fatal. A Sha256 owns one EVP context:
 * update appends bytes, and finish returns the digest and re-initialises the context so the object
 * can hash again. A moved-from object has a null context and rejects further use.
 */
#include "tovi/hash.hpp"

#include <openssl/evp.h>

#include <string>

#include "tovi/error.hpp"

namespace tovi {
namespace {

const EVP_MD* fetch_digest(const char* name, const char* display) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr)
        fatal(std::string(display) +
              " is not available from OpenSSL (EVP_MD_fetch failed): OpenSSL's default provider must be loaded");
    return md;
}

// Fetched once, never freed: they live as long as the process.
const EVP_MD* sha256_md() {
    static const EVP_MD* const md = fetch_digest("SHA2-256", "SHA-256");
    return md;
}

const EVP_MD* ripemd160_md() {
    static const EVP_MD* const md = fetch_digest("RIPEMD-160", "RIPEMD-160");
    return md;
}

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* md, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, N> out;
    unsigned int len = 0;
    // The length check ties N to the digest actually passed: 32 for SHA-256, 20 for RIPEMD-160.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
        fatal("EVP_Digest failed");
    return out;
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> data) { return one_shot<32>(sha256_md(), data); }

Ripemd160Digest ripemd160(std::span<const std::uint8_t> data) { return one_shot<20>(ripemd160_md(), data); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) fatal("EVP_MD_CTX_new failed");
    if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) {
        // Freed here because fatal leaves the constructor unfinished, so the destructor never runs
        // for this object.
        EVP_MD_CTX_free(ctx_);
        fatal("EVP_DigestInit_ex2 failed");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = other.ctx_;
        other.ctx_ = nullptr;
    }
    return *this;
}

Sha256& Sha256::update(const void* data, std::size_t size) {
    if (ctx_ == nullptr) fatal("Sha256 used after being moved from");
    // Zero-size updates skip OpenSSL, so a null pointer with size 0 is accepted.
    if (size != 0 && EVP_DigestUpdate(ctx_, data, size) != 1) fatal("EVP_DigestUpdate failed");
    return *this;
}

Sha256& Sha256::update(std::span<const std::uint8_t> data) { return update(data.data(), data.size()); }

Sha256Digest Sha256::finish() {
    if (ctx_ == nullptr) fatal("Sha256 used after being moved from");
    Sha256Digest out;
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) fatal("EVP_DigestFinal_ex failed");
    // The next update starts a fresh hash on the same context.
    if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) fatal("EVP_DigestInit_ex2 failed");
    return out;
}

}  // namespace tovi
