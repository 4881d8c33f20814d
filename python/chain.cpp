// The submodule tovi.chain.
#include "module.hpp"

namespace tovi::py {

int exec_chain(PyObject* /*module*/) { return 0; }

}  // namespace tovi::py
