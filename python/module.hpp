// The module's private header: the registry of its classes and what each submodule
// file offers the module entry.
#pragma once

#include <memory>

#include "support/classes.hpp"
#include "tovi/abi/abi.hpp"
#include "tovi/abi/fetch.hpp"
#include "tovi/api/client.hpp"
#include "tovi/chain/action.hpp"
#include "tovi/chain/transaction.hpp"
#include "tovi/crypto.hpp"
#include "tovi/name.hpp"
#include "tovi/time.hpp"

namespace tovi::py {

// The value an APIClient object holds: a handle shared with the transactions it links.
using ClientHandle = std::shared_ptr<const APIClient>;

// Every class of the module, by the core value its instances hold: the name used in
// messages ("'int' object is not an instance of 'ABI'") and the class object, defined
// in the class's own file. As<Core>, make<Core>, `const Core&` parameters and results
// of type Core work through this list.
template <> struct Class<Name> { static constexpr const char* name = "Name"; static TypeSlot& slot(); };
template <> struct Class<ABI> { static constexpr const char* name = "ABI"; static TypeSlot& slot(); };
template <> struct Class<ClientHandle> { static constexpr const char* name = "APIClient"; static TypeSlot& slot(); };
template <> struct Class<PermissionLevel> { static constexpr const char* name = "PermissionLevel"; static TypeSlot& slot(); };
template <> struct Class<Action> { static constexpr const char* name = "Action"; static TypeSlot& slot(); };
template <> struct Class<Transaction> { static constexpr const char* name = "Transaction"; static TypeSlot& slot(); };
template <> struct Class<SignedTransaction> { static constexpr const char* name = "SignedTransaction"; static TypeSlot& slot(); };
template <> struct Class<PrivateKey> { static constexpr const char* name = "PrivateKey"; static TypeSlot& slot(); };
template <> struct Class<PublicKey> { static constexpr const char* name = "PublicKey"; static TypeSlot& slot(); };
template <> struct Class<TimePoint> { static constexpr const char* name = "TimePoint"; static TypeSlot& slot(); };
template <> struct Class<TimePointSec> { static constexpr const char* name = "TimePointSec"; static TypeSlot& slot(); };

// Raises a failed fetch of an ABI (APIClient.get_abi and push_action share it).
PyObject* raise_fetch_abi(const FetchABIError& e);

// Execution functions of the submodules: each adds its classes and functions in order.
int exec_abi(PyObject* module);
int exec_api(PyObject* module);
int exec_chain(PyObject* module);
int exec_crypto(PyObject* module);
int exec_time(PyObject* module);

}  // namespace tovi::py
