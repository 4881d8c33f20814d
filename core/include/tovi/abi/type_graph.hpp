// TypeGraph: an ABI's types compiled once, when the ABI is loaded, into nodes that point
// at each other. Every conversion of values (JSON <-> binary, Python objects <-> binary,
// later other sinks) walks these nodes; after loading nothing looks a type up by its
// text. The graph never changes once built, so any number of threads read it at once.
//
// A name is read from its end, the outermost layer first, after its aliases are
// followed:
//
//   built-in name   "uint64"      Builtin: the value itself
//   T[]             "point[]"     Array: a LEB128 count, then the elements
//   T[N]            "uint8[4]"    SizedArray: exactly N elements, no count
//   T?              "point?"      Optional: a byte 0 (absent) or 1, then the value
//   T$              "uint8$"      Extension: only meaningful on a struct field, which
//                                 drops the "$"; never a value of its own
//   variant name                  Variant: a LEB128 index into its types, then the value
//   struct name                   Struct: the base's fields, then its own
//   anything else                 Unknown
//
// So "uint8[4]?" is an optional holding four bytes and "uint8?[4]" four optional bytes;
// "a[3]b" (the brackets not at the end) names nothing. An alias is no node of its own:
// its name leads to its target's node. Where a type is used, a TypeRef keeps the name it
// was written with, which messages and log events show.
//
// Names outside the ABI (a caller packing "transfer[]" or "uint8[4]?") are compiled for
// the one call into a TypeScratch, whose nodes lead into the graph's.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tovi/abi/hash_map.hpp"
#include "tovi/abi/value.hpp"
#include "tovi/name.hpp"

namespace tovi {
class ABI;
}

namespace tovi::abi {

struct TypeNode;
struct StructNode;
struct VariantNode;

// A use of a type: its node and the name it was written with there.
struct TypeRef {
    const TypeNode* node = nullptr;
    std::string_view written;
};

struct TypeNode {
    enum class Kind : std::uint8_t { Builtin, Array, SizedArray, Optional, Extension, Variant, Struct, Unknown };

    Kind kind = Kind::Unknown;
    AntelopeType builtin = AntelopeType::Bool;  // Builtin
    // Array: the element is an optional or an extension; Optional: the same. The chain
    // has no binary form for those: encoding one is an error.
    bool nests_badly = false;
    std::string_view name;            // the type with its aliases followed
    TypeRef element;                  // Array, SizedArray, Optional
    std::uint64_t count = 0;          // SizedArray: N (saturated at 10^18; callers bound it)
    const StructNode* structure = nullptr;
    const VariantNode* variant = nullptr;
};

struct FieldNode {
    std::string_view name;
    std::uint32_t name_id = 0;  // the field's place in TypeGraph::field_names()
    TypeRef type;            // without the "$"
    bool optional = false;   // the written type ends in "?"
    bool extension = false;  // the written type ends in "$": may be left out at the end
};

struct StructNode {
    std::string_view name;
    TypeRef base;                   // its base struct as written; no node: none
    std::span<const FieldNode> fields;  // its own, in order
};

// Whether a use of a type names a built-in type itself, not through an alias: such
// leaves are written without the steps (depth, log events) of a named value.
inline bool names_builtin(const TypeRef& t) noexcept {
    return t.node->kind == TypeNode::Kind::Builtin && t.written == t.node->name;
}

struct VariantNode {
    std::string_view name;
    std::span<const TypeRef> types;  // by tag
};

class TypeScratch;

class TypeGraph {
public:
    // Compiles every type the ABI names: its structs, variants and aliases and each type
    // written in them, in its actions, tables and action results. The ABI must be valid
    // (ABI::validate). Nodes and names view the ABI's own texts: the graph lives inside
    // its ABI, whose tables stay where they are when the ABI is moved.
    explicit TypeGraph(const ABI& abi);
    TypeGraph(const TypeGraph&) = delete;
    TypeGraph& operator=(const TypeGraph&) = delete;
    ~TypeGraph();

    // The node of a name the ABI uses, or null.
    const TypeNode* find(std::string_view name) const noexcept {
        const TypeNode* const* n = nodes_by_name_.find(name);
        return n ? *n : nullptr;
    }
    // The node of any name: the ABI's own, or compiled into `scratch` for the call.
    const TypeNode* resolve(std::string_view name, TypeScratch& scratch) const;

    const StructNode* find_struct(std::string_view name) const noexcept {
        const TypeNode* n = find(name);
        return n && n->kind == TypeNode::Kind::Struct ? n->structure : nullptr;
    }

    // Whether some struct of the graph names a field like an earlier one of its own or
    // of a base: the decoded value then holds that member once, at the earlier place,
    // with the later value.
    bool repeats_field_names() const;

    // The names of the graph's fields, each at its FieldNode::name_id (a name repeats
    // where fields share it).
    const std::vector<std::string_view>& field_names() const noexcept { return field_names_; }

    // One object a host (a language binding) may attach to the graph, made once from the
    // field names (its own form of each, say) and freed with the graph: the first one
    // attached stays; attach returns it, and frees `data` if another came first.
    struct HostData {
        virtual ~HostData() = default;
    };
    HostData* host_data() const noexcept { return host_.load(std::memory_order_acquire); }
    HostData* attach_host_data(std::unique_ptr<HostData> data) const noexcept;

private:
    // The contents of a node entered empty; inner names through `node_for`.
    template <class NodeFor>
    void fill(const ABI& abi, TypeNode& node, NodeFor& node_for);

    // Nodes are made in chunks that never move; structs, variants and the lists of their
    // fields and types are sized up front from the ABI (each struct and variant is
    // compiled once), so one load makes a few allocations rather than one per node.
    class NodeArena {
    public:
        TypeNode& add();

    private:
        static constexpr std::size_t chunk = 128;
        std::vector<std::unique_ptr<TypeNode[]>> chunks_;
        std::size_t used_ = chunk;
    };
    // Names up to this length are entered by name, so that every use of one shares its
    // node; longer ones (the inner layers of a long suffix chain) cannot name anything
    // the ABI defines and each gets a node of its own, without hashing the whole text.
    bool indexed(std::string_view name) const noexcept { return name.size() <= indexed_length_; }
    std::size_t indexed_length_ = 256;
    NodeArena nodes_;
    std::vector<StructNode> structs_;
    std::vector<VariantNode> variants_;
    std::vector<FieldNode> fields_;
    std::vector<TypeRef> variant_types_;
    using NodesByName = HashMap<std::string_view, const TypeNode*>;
    NodesByName nodes_by_name_;
    // The entry resolve() found last: a program packs the same few types over and over,
    // and a compare of the name costs less than its hash. Entries never change or move
    // once the graph is built, so any thread may read the one another left here.
    mutable std::atomic<const NodesByName::Entry*> last_resolved_{nullptr};
    std::vector<std::string_view> field_names_;
    mutable std::atomic<int> repeats_{-1};  // repeats_field_names(): -1 until asked
    mutable std::atomic<HostData*> host_{nullptr};
};

// Nodes of names outside the ABI, made for one call; they live as long as the scratch
// and the name they were compiled from.
class TypeScratch {
public:
    TypeScratch() = default;
    TypeScratch(const TypeScratch&) = delete;
    TypeScratch& operator=(const TypeScratch&) = delete;

private:
    friend class TypeGraph;
    TypeNode& add();
    // Made on first use: most calls name a type of the ABI and need none.
    std::unique_ptr<std::deque<TypeNode>> nodes_;
};

}  // namespace tovi::abi
