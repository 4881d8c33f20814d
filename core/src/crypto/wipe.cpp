/*
 * Overwrites a buffer with OPENSSL_cleanse; an empty range is skipped.
 */
#include "tovi/wipe.hpp"

#include <openssl/crypto.h>

namespace tovi {

void wipe(void* data, std::size_t size) noexcept {
    if (size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace tovi
