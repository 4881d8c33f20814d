// The submodule tovi.abi.
#include "module.hpp"

namespace tovi::py {

int exec_abi(PyObject* /*module*/) { return 0; }

}  // namespace tovi::py
