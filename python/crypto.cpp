// The submodule tovi.crypto.
#include "module.hpp"

namespace tovi::py {

int exec_crypto(PyObject* /*module*/) { return 0; }

}  // namespace tovi::py
