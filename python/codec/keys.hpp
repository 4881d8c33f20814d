// The field names of an ABI's type graph as str objects, made once per graph and kept
// with it: decoded dicts share these (interned, hash-cached) key objects, and the
// source matches members to fields by them before it reads any key's text.
#pragma once

#include <string_view>
#include <vector>

#include "support/ref.hpp"
#include "tovi/abi/type_graph.hpp"
#include "tovi/same_text.hpp"

namespace tovi::py::codec {

// One str per field name of a graph, at the name's FieldNode::name_id (borrowed: they
// live as long as the graph). Null with an exception set if Python fails.
const std::vector<PyObject*>* field_keys(const abi::TypeGraph& graph);

}  // namespace tovi::py::codec
