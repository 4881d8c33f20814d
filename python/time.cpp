// The submodule tovi.time.
#include "module.hpp"

namespace tovi::py {

int exec_time(PyObject* /*module*/) { return 0; }

}  // namespace tovi::py
