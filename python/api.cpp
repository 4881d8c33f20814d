// The submodule tovi.api.
#include "module.hpp"

namespace tovi::py {

int exec_api(PyObject* /*module*/) { return 0; }

}  // namespace tovi::py
