#include "codec/keys.hpp"

#include <memory>
#include <vector>

namespace tovi::py::codec {
namespace {

// Held by the graph. The graph goes with its last ABI, which the module's objects and
// the registry release while the interpreter runs; at exit the objects are left alone.
struct FieldKeys final : abi::TypeGraph::HostData {
    std::vector<PyObject*> keys;
    ~FieldKeys() override {
        if (!Py_IsInitialized() || Py_IsFinalizing()) return;
        PyGILState_STATE state = PyGILState_Ensure();
        for (PyObject* k : keys) Py_XDECREF(k);
        PyGILState_Release(state);
    }
};

}  // namespace

const std::vector<PyObject*>* field_keys(const abi::TypeGraph& graph) {
    if (auto* kept = static_cast<FieldKeys*>(graph.host_data())) [[likely]]
        return &kept->keys;
    auto made = std::make_unique<FieldKeys>();
    made->keys.reserve(graph.field_names().size());
    for (std::string_view name : graph.field_names()) {
        PyObject* s = new_str(name);
        if (s == nullptr) return nullptr;
        PyUnicode_InternInPlace(&s);
        made->keys.push_back(s);
    }
    return &static_cast<FieldKeys*>(graph.attach_host_data(std::move(made)))->keys;
}

}  // namespace tovi::py::codec
