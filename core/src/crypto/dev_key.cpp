#include "tovi/crypto.hpp"

// The key text comes from the build (CMake cache variable TOVI_DEV_PRIVATE_KEY).
#ifndef TOVI_DEV_PRIVATE_KEY
#error "TOVI_DEV_PRIVATE_KEY must be defined by the build"
#endif

namespace tovi {

PrivateKey PrivateKey::eosio_dev() {
    static const PrivateKey key = [] {
        auto parsed = PrivateKey::make(TOVI_DEV_PRIVATE_KEY);
        // The text is not repeated: a locally configured key may be secret.
        if (!parsed) fatal("the built-in development private key (TOVI_DEV_PRIVATE_KEY) does not parse");
        return *parsed;
    }();
    return key;
}

}  // namespace tovi
