#include "tovi/abi/type_graph.hpp"

#include <algorithm>
#include <array>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/builtin_types.hpp"
#include "tovi/abi/type_name.hpp"
#include "tovi/error.hpp"

namespace tovi::abi {

namespace {

// A built-in name's index is its AntelopeType.
static_assert([] {
    for (std::size_t i = 0; i < builtin_type_names.size(); ++i)
        if (builtin_type_names[i] != antelope_type_name(static_cast<AntelopeType>(i))) return false;
    return builtin_type_names.size() == antelope_type_count;
}());

// The element type and count of a name ending in "[digits]" ("[]" excluded), if it
// does. Counts above 10^18 read as 10^18: callers bound them far lower.
bool sized_array_parts(std::string_view s, std::string_view& element, std::uint64_t& count) noexcept {
    if (s.empty() || s.back() != ']') return false;
    const std::size_t close = s.size() - 1;
    std::size_t first = close;  // first digit
    while (first > 0 && s[first - 1] >= '0' && s[first - 1] <= '9') --first;
    if (first == close || first == 0 || s[first - 1] != '[') return false;
    constexpr std::uint64_t cap = 1000000000000000000ull;
    std::uint64_t n = 0;
    for (std::size_t i = first; i < close; ++i) n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(s[i] - '0'), cap);
    element = s.substr(0, first - 1);
    count = n;
    return true;
}

bool nests_badly(std::string_view element) {
    const TypeName t(element);
    return t.is_binary_extension() || t.is_optional();
}

// The suffix layer of a name that is no alias, built-in, struct or variant: fills `node`
// and returns the inner name to compile, or an empty view when there is none.
std::string_view suffix_layer(std::string_view name, TypeNode& node) {
    using Kind = TypeNode::Kind;
    node.name = name;
    if (name.empty()) return {};
    switch (name.back()) {
        case ']':
            if (TypeName(name).is_array()) {
                node.kind = Kind::Array;
                node.element.written = name.substr(0, name.size() - 2);
                node.nests_badly = nests_badly(node.element.written);
                return node.element.written;
            }
            if (std::string_view element; sized_array_parts(name, element, node.count)) {
                node.kind = Kind::SizedArray;
                node.element.written = element;
                return element;
            }
            return {};
        case '?':
            node.kind = Kind::Optional;
            node.element.written = name.substr(0, name.size() - 1);
            node.nests_badly = nests_badly(node.element.written);
            return node.element.written;
        case '$': node.kind = Kind::Extension; return {};
        default: return {};
    }
}

}  // namespace

TypeNode& TypeGraph::NodeArena::add() {
    if (used_ == chunk) {
        chunks_.push_back(std::make_unique<TypeNode[]>(chunk));
        used_ = 0;
    }
    return chunks_.back()[used_++];
}

TypeGraph::TypeGraph(const ABI& abi) {
    std::size_t field_count = 0, type_count = 0;
    for (const auto& entry : abi.structs()) field_count += entry.value.fields.size();
    for (const auto& entry : abi.variants()) type_count += entry.value.types.size();
    structs_.reserve(abi.structs().size());
    variants_.reserve(abi.variants().size());
    fields_.reserve(field_count);
    field_names_.reserve(field_count);
    variant_types_.reserve(type_count);
    // Every struct, variant and alias, and about one name with a suffix per struct that
    // has fields (structs without any name no other type).
    nodes_by_name_.reserve(abi.structs().size() + std::min(abi.structs().size(), field_count) + abi.variants().size() +
                           abi.typedefs().size() + 16);
    // Names are entered as empty nodes first and filled in from a list of pending ones,
    // not by recursion: chains of aliases, bases and fields may be far deeper than a
    // stack could follow, and a struct or variant may contain itself.
    std::vector<TypeNode*> pending;
    for (const auto& entry : abi.structs()) indexed_length_ = std::max(indexed_length_, entry.key.size());
    for (const auto& entry : abi.variants()) indexed_length_ = std::max(indexed_length_, entry.key.size());
    for (const auto& entry : abi.typedefs()) indexed_length_ = std::max(indexed_length_, entry.key.size());
    // Most names written are built-in ones, told by their length and a compare or two
    // rather than by a hash; each gets its node the first time.
    std::array<const TypeNode*, builtin_type_names.size()> builtins{};
    const auto node_for = [&](std::string_view name) -> const TypeNode* {
        if (const int b = builtin_type_index(name); b >= 0) {
            const TypeNode*& known = builtins[static_cast<std::size_t>(b)];
            if (known == nullptr) {
                if ((known = find(name)) != nullptr) return known;
                TypeNode& made = nodes_.add();
                made.name = builtin_type_names[static_cast<std::size_t>(b)];
                made.kind = TypeNode::Kind::Builtin;
                made.builtin = static_cast<AntelopeType>(b);
                nodes_by_name_.insert_or_assign(made.name, &made);
                known = &made;
            }
            return known;
        }
        if (!indexed(name)) {
            // Longer than any name the ABI defines: no alias, struct or variant, and a
            // layer of a long chain ("uint8[][]...") whose every layer would otherwise
            // be hashed whole, in time growing with the square of the chain.
            TypeNode& made = nodes_.add();
            made.name = name;
            pending.push_back(&made);
            return &made;
        }
        if (const TypeNode* known = find(name)) return known;
        // An alias leads to its target's node; every alias on the way is entered.
        std::string_view target = name;
        for (const std::string* next; (next = abi.alias_target(target)) != nullptr;) target = *next;
        const TypeNode* node = find(target);
        if (node == nullptr) {
            TypeNode& made = nodes_.add();
            made.name = target;
            nodes_by_name_.insert_or_assign(target, &made);
            pending.push_back(&made);
            node = &made;
        }
        for (std::string_view alias = name; alias != target; alias = *abi.alias_target(alias))
            nodes_by_name_.insert_or_assign(alias, node);
        return node;
    };
    for (const auto& entry : abi.structs()) node_for(entry.key);
    for (const auto& entry : abi.variants()) node_for(entry.key);
    for (const auto& entry : abi.typedefs()) node_for(entry.key);
    for (const auto& entry : abi.actions()) node_for(entry.value);
    for (const auto& entry : abi.tables()) node_for(entry.value);
    for (const auto& entry : abi.text_tables()) node_for(entry.value);
    for (const auto& entry : abi.action_results()) node_for(entry.value);
    while (!pending.empty()) {
        TypeNode& node = *pending.back();
        pending.pop_back();
        fill(abi, node, node_for);
    }
}

template <class NodeFor>
void TypeGraph::fill(const ABI& abi, TypeNode& node, NodeFor& node_for) {
    using Kind = TypeNode::Kind;
    const std::string_view name = node.name;
    if (const auto t = antelope_type_from_name(name)) {
        node.kind = Kind::Builtin;
        node.builtin = *t;
        return;
    }
    if (const std::string_view inner = suffix_layer(name, node); node.kind != Kind::Unknown) {
        // "[]" has an element too: the empty name, which names nothing.
        if (node.kind != Kind::Extension) node.element.node = node_for(inner);
        return;
    }
    if (const Variant* v = abi.find_variant(name)) {
        // Each variant is compiled once: the room reserved is never outgrown, so nothing
        // made earlier moves.
        if (variants_.size() == variants_.capacity() || variant_types_.size() + v->types.size() > variant_types_.capacity())
            fatal("type graph: more variants than the ABI has");
        VariantNode& variant = variants_.emplace_back();
        node.kind = Kind::Variant;
        node.variant = &variant;
        variant.name = v->name;
        const std::size_t first = variant_types_.size();
        for (const std::string& t : v->types) variant_types_.push_back(TypeRef{node_for(t), t});
        variant.types = std::span<const TypeRef>(variant_types_.data() + first, v->types.size());
        return;
    }
    if (const Struct* s = abi.find_struct(name)) {
        if (structs_.size() == structs_.capacity() || fields_.size() + s->fields.size() > fields_.capacity())
            fatal("type graph: more structs than the ABI has");
        StructNode& structure = structs_.emplace_back();
        node.kind = Kind::Struct;
        node.structure = &structure;
        structure.name = s->name;
        if (!s->base.empty()) structure.base = TypeRef{node_for(s->base), s->base};
        const std::size_t first = fields_.size();
        for (const Field& f : s->fields) {
            const TypeName written(f.type_);
            const std::string_view type = written.remove_bin_extension().str();
            const auto id = static_cast<std::uint32_t>(fields_.size());
            field_names_.push_back(f.name);
            fields_.push_back(
                FieldNode{f.name, id, TypeRef{node_for(type), type}, written.is_optional(), written.is_binary_extension()});
        }
        structure.fields = std::span<const FieldNode>(fields_.data() + first, s->fields.size());
    }
    // Unknown otherwise
}

bool TypeGraph::repeats_field_names() const {
    // Found on first use (by the readers that need it), not at load; threads that look
    // at once find the same answer.
    if (const int known = repeats_.load(std::memory_order_relaxed); known >= 0) return known == 1;
    bool repeats = false;
    std::vector<std::string_view> names;
    for (const StructNode& s : structs_) {
        names.clear();
        // A base chain is followed while it stays short of the struct count, which a
        // loop of bases (refused when the ABI was read) could not.
        std::size_t hops = 0;
        for (const StructNode* at = &s; at != nullptr && hops <= structs_.size() && !repeats; ++hops) {
            for (const FieldNode& f : at->fields) {
                if (std::find(names.begin(), names.end(), f.name) != names.end()) repeats = true;
                names.push_back(f.name);
            }
            at = at->base.node && at->base.node->kind == TypeNode::Kind::Struct ? at->base.node->structure : nullptr;
        }
        if (repeats) break;
    }
    repeats_.store(repeats ? 1 : 0, std::memory_order_relaxed);
    return repeats;
}

TypeNode& TypeScratch::add() {
    if (!nodes_) nodes_ = std::make_unique<std::deque<TypeNode>>();
    return nodes_->emplace_back();
}

TypeGraph::~TypeGraph() { delete host_.load(std::memory_order_acquire); }

TypeGraph::HostData* TypeGraph::attach_host_data(std::unique_ptr<HostData> data) const noexcept {
    HostData* expected = nullptr;
    if (host_.compare_exchange_strong(expected, data.get(), std::memory_order_acq_rel)) return data.release();
    return expected;  // another came first; `data` goes
}

const TypeNode* TypeGraph::resolve(std::string_view name, TypeScratch& scratch) const {
    if (const auto* last = last_resolved_.load(std::memory_order_relaxed); last && same_text(last->key, name))
        return last->value;
    if (const std::ptrdiff_t i = nodes_by_name_.index_of(name); i >= 0) [[likely]] {
        const auto* entry = &nodes_by_name_[static_cast<std::size_t>(i)];
        last_resolved_.store(entry, std::memory_order_relaxed);
        return entry->value;
    }
    // The layers outside the ABI, outermost first, each one's element the next.
    const TypeNode* outermost = nullptr;
    TypeNode* outer = nullptr;
    for (std::string_view at = name;;) {
        const TypeNode* known = indexed(at) ? find(at) : nullptr;
        TypeNode* made = nullptr;
        if (known == nullptr) {
            made = &scratch.add();
            made->name = at;
            if (const auto t = antelope_type_from_name(at)) {
                made->kind = TypeNode::Kind::Builtin;
                made->builtin = *t;
            }
        }
        const TypeNode* node = known ? known : made;
        if (outer != nullptr) outer->element.node = node;
        if (outermost == nullptr) outermost = node;
        if (made == nullptr || made->kind == TypeNode::Kind::Builtin) break;
        const std::string_view inner = suffix_layer(at, *made);
        if (made->kind == TypeNode::Kind::Unknown || made->kind == TypeNode::Kind::Extension) break;
        outer = made;
        at = inner;
    }
    return outermost;
}

}  // namespace tovi::abi
