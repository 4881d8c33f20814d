#include "tovi/abi/columns.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "tovi/abi/serializer.hpp"
#include "tovi/abi/type_graph.hpp"
#include "tovi/abi/walk.hpp"

namespace tovi {

std::string ColumnsError::message() const {
    switch (kind) {
        case Kind::NoColumnarForm: return "type " + quote_input(type_name, "`", "`") + " has no columnar form: " + text;
        case Kind::Row: return "row " + std::to_string(row) + (path.empty() ? std::string() : ": at " + path);
        case Kind::Arrow: return "cannot build the Arrow arrays: " + text;
    }
    return {};
}

Columns::Columns() noexcept {
    schema_.release = nullptr;
    array_.release = nullptr;
}

Columns::Columns(Columns&& other) noexcept : Columns() { *this = std::move(other); }

Columns& Columns::operator=(Columns&& other) noexcept {
    if (this != &other) {
        if (schema_.release) ArrowSchemaRelease(&schema_);
        if (array_.release) ArrowArrayRelease(&array_);
        ArrowSchemaMove(&other.schema_, &schema_);
        ArrowArrayMove(&other.array_, &array_);
    }
    return *this;
}

Columns::~Columns() {
    if (schema_.release) ArrowSchemaRelease(&schema_);
    if (array_.release) ArrowArrayRelease(&array_);
}

namespace {

using abi::FieldNode;
using abi::StructNode;
using abi::TypeNode;
using abi::TypeRef;
using abi::VariantNode;

// Where values of one place of the type go: a node of a tree that mirrors the schema,
// each with the builder (an ArrowArray being appended to) of that place.
struct Column {
    enum class Kind : std::uint8_t { Leaf, List, Struct, Variant };
    Kind kind = Kind::Leaf;
    AntelopeType leaf = AntelopeType::Bool;  // Leaf
    const VariantNode* variant = nullptr;    // Variant
    ArrowArray* array = nullptr;
    std::vector<Column> children;  // List: the item; Struct: the fields; Variant: one per alternative
};

struct SchemaMaker {
    ColumnsOptions options;
    std::string_view root_name;
    std::vector<const TypeNode*> open;  // the structs and variants being made, outermost first
    std::optional<ColumnsError> error;

    bool refuse(std::string why) {
        if (!error) error.emplace(ColumnsError::no_columnar_form(std::string(root_name), std::move(why)));
        return false;
    }
    static bool ok(ArrowErrorCode code) { return code == NANOARROW_OK; }

    bool arrow(ArrowErrorCode code) {
        if (code == NANOARROW_OK) [[likely]]
            return true;
        if (!error) error.emplace(ColumnsError::arrow("the schema could not be made"));
        return false;
    }

    bool name_column(ArrowSchema* s) {
        return arrow(ArrowSchemaSetType(s, options.names_as_uint64 ? NANOARROW_TYPE_UINT64 : NANOARROW_TYPE_STRING));
    }

    bool child(ArrowSchema* s, int64_t i, std::string_view name, ArrowType type, bool nullable = false) {
        ArrowSchema* c = s->children[i];
        if (!arrow(ArrowSchemaSetType(c, type))) return false;
        if (!nullable) c->flags &= ~ARROW_FLAG_NULLABLE;
        return arrow(ArrowSchemaSetName(c, std::string(name).c_str()));
    }

    bool asset(ArrowSchema* s, Column& col) {
        if (!arrow(ArrowSchemaSetTypeStruct(s, 3))) return false;
        col.children.resize(3);
        return child(s, 0, "amount", NANOARROW_TYPE_INT64) && child(s, 1, "precision", NANOARROW_TYPE_UINT8) &&
               child(s, 2, "symbol", NANOARROW_TYPE_STRING);
    }

    // The schema of a built-in type; the composite leaves are structs of their parts.
    bool builtin(AntelopeType t, ArrowSchema* s, Column& col) {
        using T = AntelopeType;
        col.kind = Column::Kind::Leaf;
        col.leaf = t;
        switch (t) {
            case T::Bool: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_BOOL));
            case T::Int8: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_INT8));
            case T::Int16: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_INT16));
            case T::Int32:
            case T::VarInt32: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_INT32));
            case T::Int64: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_INT64));
            case T::Uint8: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_UINT8));
            case T::Uint16: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_UINT16));
            case T::Uint32:
            case T::VarUint32: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_UINT32));
            case T::Uint64: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_UINT64));
            case T::Int128:
            case T::Uint128:
            case T::Float128: return arrow(ArrowSchemaSetTypeFixedSize(s, NANOARROW_TYPE_FIXED_SIZE_BINARY, 16));
            case T::Float32: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_FLOAT));
            case T::Float64: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_DOUBLE));
            case T::Bytes: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_BINARY));
            case T::String:
            case T::SymbolCode:
            case T::PublicKey:
            case T::PrivateKey:
            case T::Signature:
            case T::Bitset: return arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_STRING));
            case T::TimePoint:
                return arrow(ArrowSchemaSetTypeDateTime(s, NANOARROW_TYPE_TIMESTAMP, NANOARROW_TIME_UNIT_MICRO, "UTC"));
            case T::TimePointSec:
                return arrow(ArrowSchemaSetTypeDateTime(s, NANOARROW_TYPE_TIMESTAMP, NANOARROW_TIME_UNIT_SECOND, "UTC"));
            case T::BlockTimestamp:
                return arrow(ArrowSchemaSetTypeDateTime(s, NANOARROW_TYPE_TIMESTAMP, NANOARROW_TIME_UNIT_MILLI, "UTC"));
            case T::Checksum160: return arrow(ArrowSchemaSetTypeFixedSize(s, NANOARROW_TYPE_FIXED_SIZE_BINARY, 20));
            case T::Checksum256: return arrow(ArrowSchemaSetTypeFixedSize(s, NANOARROW_TYPE_FIXED_SIZE_BINARY, 32));
            case T::Checksum512: return arrow(ArrowSchemaSetTypeFixedSize(s, NANOARROW_TYPE_FIXED_SIZE_BINARY, 64));
            case T::Name: return name_column(s);
            case T::Symbol:
                if (!arrow(ArrowSchemaSetTypeStruct(s, 2))) return false;
                col.children.resize(2);
                return child(s, 0, "precision", NANOARROW_TYPE_UINT8) && child(s, 1, "code", NANOARROW_TYPE_STRING);
            case T::Asset: return asset(s, col);
            case T::ExtendedAsset: {
                if (!arrow(ArrowSchemaSetTypeStruct(s, 2))) return false;
                col.children.resize(2);
                ArrowSchema* q = s->children[0];
                q->flags &= ~ARROW_FLAG_NULLABLE;
                if (!arrow(ArrowSchemaSetName(q, "quantity")) || !asset(q, col.children[0])) return false;
                ArrowSchema* c = s->children[1];
                c->flags &= ~ARROW_FLAG_NULLABLE;
                return arrow(ArrowSchemaSetName(c, "contract")) && name_column(c);
            }
        }
        return refuse("unknown built-in type");
    }

    // The schema of `node` into `s` (initialized, named by the caller, nullable), and its
    // column into `col`. `nullable` is left set when the place may hold no value.
    bool make(const TypeNode& node, ArrowSchema* s, Column& col, bool& nullable) {
        using Kind = TypeNode::Kind;
        switch (node.kind) {
            case Kind::Builtin: return builtin(node.builtin, s, col);
            case Kind::Optional:
                // The same column as the value, which may be null. An optional of an
                // optional decodes as null for either absence, as its JSON form does.
                nullable = true;
                return make(*node.element.node, s, col, nullable);
            case Kind::Array:
            case Kind::SizedArray: {
                if (node.kind == Kind::Array) {
                    if (!arrow(ArrowSchemaSetType(s, NANOARROW_TYPE_LIST))) return false;
                } else {
                    if (node.count > max_decoded_count)
                        return refuse("the sized array `" + std::string(node.name) + "` is longer than " +
                                      std::to_string(max_decoded_count) + " items");
                    if (!arrow(ArrowSchemaSetTypeFixedSize(s, NANOARROW_TYPE_FIXED_SIZE_LIST,
                                                           static_cast<int32_t>(node.count))))
                        return false;
                }
                col.kind = Column::Kind::List;
                col.children.resize(1);
                bool item_nullable = false;
                if (!make(*node.element.node, s->children[0], col.children[0], item_nullable)) return false;
                if (!item_nullable) s->children[0]->flags &= ~ARROW_FLAG_NULLABLE;
                return true;
            }
            case Kind::Variant:
            case Kind::Struct: {
                if (std::find(open.begin(), open.end(), &node) != open.end())
                    return refuse("`" + std::string(node.name) + "` contains itself");
                open.push_back(&node);
                const bool made = node.kind == Kind::Struct ? structure(*node.structure, s, col) : variant(*node.variant, s, col);
                open.pop_back();
                return made;
            }
            case Kind::Extension:
            case Kind::Unknown: break;
        }
        return refuse("`" + std::string(node.name) + "` is not a type of values");
    }

    static void flatten(const StructNode& s, std::vector<const FieldNode*>& out) {
        if (s.base.node != nullptr) flatten(*s.base.node->structure, out);
        for (const FieldNode& f : s.fields) out.push_back(&f);
    }

    bool structure(const StructNode& st, ArrowSchema* s, Column& col) {
        std::vector<const FieldNode*> fields;
        flatten(st, fields);
        for (std::size_t i = 0; i < fields.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (fields[i]->name == fields[j]->name)
                    return refuse("the struct `" + std::string(st.name) + "` names the field `" +
                                  std::string(fields[i]->name) + "` twice");
        if (!arrow(ArrowSchemaSetTypeStruct(s, static_cast<int64_t>(fields.size())))) return false;
        col.kind = Column::Kind::Struct;
        col.children.resize(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldNode& f = *fields[i];
            ArrowSchema* c = s->children[i];
            if (!arrow(ArrowSchemaSetName(c, std::string(f.name).c_str()))) return false;
            // A binary extension left out at the end is a null.
            bool nullable = f.extension;
            if (!make(*f.type.node, c, col.children[i], nullable)) return false;
            if (!nullable) c->flags &= ~ARROW_FLAG_NULLABLE;
        }
        return true;
    }

    bool variant(const VariantNode& v, ArrowSchema* s, Column& col) {
        if (!arrow(ArrowSchemaSetTypeStruct(s, static_cast<int64_t>(v.types.size())))) return false;
        col.kind = Column::Kind::Variant;
        col.variant = &v;
        col.children.resize(v.types.size());
        for (std::size_t i = 0; i < v.types.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j)
                if (v.types[i].written == v.types[j].written)
                    return refuse("the variant `" + std::string(v.name) + "` lists `" + std::string(v.types[i].written) +
                                  "` twice");
            ArrowSchema* c = s->children[i];
            if (!arrow(ArrowSchemaSetName(c, std::string(v.types[i].written).c_str()))) return false;
            bool nullable = true;  // every member but the chosen one is null
            if (!make(*v.types[i].node, c, col.children[i], nullable)) return false;
        }
        return true;
    }

    // The whole schema: the rows as a struct.
    bool rows(const TypeNode& node, ArrowSchema* s, Column& root) {
        ArrowSchemaInit(s);
        if (node.kind == TypeNode::Kind::Struct) {
            open.push_back(&node);
            const bool made = structure(*node.structure, s, root);
            open.pop_back();
            return made;
        }
        // Any other type is one column, "value", of a struct of rows: a table always
        // has named columns.
        if (!arrow(ArrowSchemaSetTypeStruct(s, 1))) return false;
        root.kind = Column::Kind::Struct;
        root.children.resize(1);
        ArrowSchema* c = s->children[0];
        if (!arrow(ArrowSchemaSetName(c, "value"))) return false;
        bool nullable = false;
        if (!make(node, c, root.children[0], nullable)) return false;
        if (!nullable) c->flags &= ~ARROW_FLAG_NULLABLE;
        return true;
    }
};

// Points every column at its builder, which ArrowArrayInitFromSchema made in the shape
// of the schema (the composite leaves' parts are reached through the array).
void bind(Column& col, ArrowArray* array) {
    col.array = array;
    if (col.kind == Column::Kind::Leaf) return;
    for (std::size_t i = 0; i < col.children.size(); ++i) bind(col.children[i], array->children[i]);
}

// ---- appending: straight into nanoarrow's buffers ---------------------------------------
// The walk knows the type of every column, so values are written into the arrays'
// buffers here rather than through ArrowArrayAppend*, which look up the storage type and
// the validity bitmap for every value and reach the buffers through calls the compiler
// does not inline. nanoarrow still owns and grows the buffers, appends the nulls and
// finishes the arrays. After a value, its array is one element longer, and its validity
// bitmap (made by the first null) one bit longer.

ArrowType storage(const ArrowArray* array) noexcept {
    return static_cast<const ArrowArrayPrivateData*>(array->private_data)->storage_type;
}

// Room for `n` more bytes at the end of `buffer`.
[[gnu::always_inline]] inline bool room(ArrowBuffer* buffer, std::int64_t n) {
    if (buffer->size_bytes + n <= buffer->capacity_bytes) [[likely]]
        return true;
    return ArrowBufferReserve(buffer, n) == NANOARROW_OK;
}

template <class T>
[[gnu::always_inline]] inline bool push(ArrowBuffer* buffer, T value) {
    if (!room(buffer, sizeof(T))) [[unlikely]]
        return false;
    std::memcpy(buffer->data + buffer->size_bytes, &value, sizeof(T));
    buffer->size_bytes += static_cast<std::int64_t>(sizeof(T));
    return true;
}

// One more valid element in `array`, its value already written.
[[gnu::always_inline]] inline bool counted(ArrowArray* array) {
    ArrowBitmap* validity = ArrowArrayValidityBitmap(array);
    if (validity->buffer.data != nullptr) [[unlikely]]
        if (ArrowBitmapAppend(validity, 1, 1) != NANOARROW_OK) return false;
    ++array->length;
    return true;
}

// The schema of the column built in `target`, found by walking the array and its
// schema side by side.
ArrowSchema* schema_of(ArrowArray* array, ArrowSchema* schema, const ArrowArray* target) {
    if (array == target) return schema;
    for (std::int64_t i = 0; i < array->n_children; ++i)
        if (ArrowSchema* s = schema_of(array->children[i], schema->children[i], target)) return s;
    return nullptr;
}

// The decoder's sink: appends each value where the walk puts it. It only records; every
// rule of the binary form is the walk's.
class ColumnSink {
public:
    using Slot = Column*;
    struct List {
        Column* column = nullptr;
    };
    struct Object {
        Column* column = nullptr;
        std::size_t next = 0;  // the next field's child
    };
    struct Variant {
        Column* column = nullptr;
        std::size_t chosen = 0;
    };

    bool names_as_uint64 = false;
    // The most bytes (or list items) a column with 32-bit offsets takes: one more
    // widens it to 64-bit offsets (large_utf8, large_binary, large_list).
    std::int64_t narrow_limit = INT32_MAX;
    // The table being built, where a widened column's schema is found.
    ArrowArray* root_array = nullptr;
    ArrowSchema* root_schema = nullptr;

    // ---- the path inside the row, kept for the message of a failure -------------------
    struct Frame {
        abi::PathFrame::Kind kind;
        std::string_view member;
        std::size_t index;
    };
    void start_row() {
        frames_.clear();
        arrow_failed_ = false;
    }
    std::string path() const {
        std::vector<abi::PathFrame> chain(frames_.size());
        const abi::PathFrame* up = nullptr;
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            chain[i] = abi::PathFrame{up, frames_[i].kind, frames_[i].member, frames_[i].index};
            up = &chain[i];
        }
        return abi::render_path(up);
    }
    bool arrow_failed() const noexcept { return arrow_failed_; }

    // ---- the Sink interface -----------------------------------------------------------
    bool leaf(AntelopeType t, ByteStream& in, Slot out);
    std::optional<SerializeError> leaf_error() { return std::exchange(error_, std::nullopt); }
    bool null(Slot out) { return ok(ArrowArrayAppendNull(out->array, 1)); }

    bool begin_list(Slot out, std::uint32_t, List& list) {
        list.column = out;
        frames_.push_back({abi::PathFrame::Kind::Item, {}, static_cast<std::size_t>(-1)});
        return true;
    }
    Slot item(List& list) {
        ++frames_.back().index;
        return &list.column->children[0];
    }
    static bool put(List&) noexcept { return true; }
    bool end(List& list) {
        frames_.pop_back();
        ArrowArray* array = list.column->array;
        const ArrowType type = storage(array);
        if (type == NANOARROW_TYPE_FIXED_SIZE_LIST) return ok(counted(array));
        const std::int64_t items = array->children[0]->length;
        if (type == NANOARROW_TYPE_LIST && items > narrow_limit) [[unlikely]]
            if (!widen(array)) return false;
        if (storage(array) == NANOARROW_TYPE_LIST)
            return ok(push(ArrowArrayBuffer(array, 1), static_cast<std::int32_t>(items)) && counted(array));
        return ok(push(ArrowArrayBuffer(array, 1), items) && counted(array));
    }

    bool begin_object(Slot out, Object& object) {
        object.column = out;
        // Between fields the path is the struct's own: a failure there (the input ended
        // before a field) is about the struct.
        frames_.push_back({abi::PathFrame::Kind::Closed, {}, 0});
        return true;
    }
    Slot field(Object& object, const FieldNode& field) {
        frames_.back() = {abi::PathFrame::Kind::Member, field.name, 0};
        return &object.column->children[object.next++];
    }
    bool put(Object&) noexcept {
        frames_.back().kind = abi::PathFrame::Kind::Closed;
        return true;
    }
    bool end(Object& object) {
        frames_.pop_back();
        Column& c = *object.column;
        // Binary extensions left out at the end.
        for (std::size_t i = object.next; i < c.children.size(); ++i)
            if (!ok(ArrowArrayAppendNull(c.children[i].array, 1))) return false;
        return ok(counted(c.array));
    }

    bool begin_variant(Slot out, const TypeRef& chosen, Variant& variant) {
        variant.column = out;
        variant.chosen = static_cast<std::size_t>(&chosen - out->variant->types.data());
        frames_.push_back({abi::PathFrame::Kind::VariantValue, {}, 0});
        return true;
    }
    static Slot inner(Variant& variant) { return &variant.column->children[variant.chosen]; }
    bool end(Variant& variant) {
        frames_.pop_back();
        Column& c = *variant.column;
        for (std::size_t i = 0; i < c.children.size(); ++i)
            if (i != variant.chosen && !ok(ArrowArrayAppendNull(c.children[i].array, 1))) return false;
        return ok(counted(c.array));
    }

    // Log events show no values of a columnar decode.
    static JsonValue json(const Object&) { return JsonValue(); }
    static JsonValue json(Slot) { return JsonValue(); }

private:
    bool ok(bool done) {
        if (done) [[likely]]
            return true;
        arrow_failed_ = true;
        return false;
    }
    bool ok(ArrowErrorCode code) { return ok(code == NANOARROW_OK); }
    bool failed(SerializeError e) {
        error_.emplace(std::move(e));
        return false;
    }
    bool stream_failed(StreamError e) { return failed(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(e))); }

    template <class T>
    bool read(ByteStream& in, T& out) {
        auto r = T::from_bin(in);
        if (!r) [[unlikely]]
            return failed(std::move(r.error()));
        out = std::move(*r);
        return true;
    }
    template <class T>
    bool value(ArrowArray* array, T v) {
        return ok(push(ArrowArrayBuffer(array, 1), v) && counted(array));
    }
    template <class T>
    bool number(ByteStream& in, ArrowArray* array) {
        auto v = in.read_le<T>();
        if (!v) [[unlikely]]
            return stream_failed(std::move(v.error()));
        return value(array, *v);
    }
    bool fixed(ByteStream& in, std::size_t n, ArrowArray* array) {
        auto data = in.read_bytes(n);
        if (!data) [[unlikely]]
            return stream_failed(std::move(data.error()));
        ArrowBuffer* values = ArrowArrayBuffer(array, 1);
        if (!ok(room(values, static_cast<std::int64_t>(n)))) [[unlikely]]
            return false;
        ArrowBufferAppendUnsafe(values, data->data(), static_cast<std::int64_t>(n));
        return ok(counted(array));
    }

    // A value of a var-size column (utf8, binary) in two steps: room for up to `n`
    // bytes, which the caller writes at `at`, then close() with the bytes written.
    bool open(ArrowArray* array, std::size_t n, std::uint8_t*& at) {
        ArrowBuffer* bytes = ArrowArrayBuffer(array, 2);
        if (bytes->size_bytes + static_cast<std::int64_t>(n) > narrow_limit) [[unlikely]] {
            const ArrowType type = storage(array);
            if ((type == NANOARROW_TYPE_STRING || type == NANOARROW_TYPE_BINARY) && !widen(array)) return false;
            bytes = ArrowArrayBuffer(array, 2);
        }
        if (!ok(room(bytes, static_cast<std::int64_t>(n)))) [[unlikely]]
            return false;
        at = bytes->data + bytes->size_bytes;
        return true;
    }
    bool close(ArrowArray* array, std::size_t n) {
        ArrowBuffer* bytes = ArrowArrayBuffer(array, 2);
        bytes->size_bytes += static_cast<std::int64_t>(n);
        ArrowBuffer* offsets = ArrowArrayBuffer(array, 1);
        const ArrowType type = storage(array);
        if (type == NANOARROW_TYPE_STRING || type == NANOARROW_TYPE_BINARY) [[likely]]
            return ok(push(offsets, static_cast<std::int32_t>(bytes->size_bytes)) && counted(array));
        return ok(push(offsets, bytes->size_bytes) && counted(array));
    }
    bool text(ArrowArray* array, std::span<const std::uint8_t> s) {
        std::uint8_t* at = nullptr;
        if (!open(array, s.size(), at)) [[unlikely]]
            return false;
        if (!s.empty()) std::memcpy(at, s.data(), s.size());
        return close(array, s.size());
    }
    bool text(ArrowArray* array, std::string_view s) {
        return text(array, std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }
    bool name(ArrowArray* array, Name n) {
        if (names_as_uint64) return value(array, n.value());
        std::uint8_t* at = nullptr;
        return open(array, 13, at) && close(array, n.write_text(reinterpret_cast<char*>(at)));
    }
    // A symbol's code, checked to be letters: its bytes up to the first zero.
    bool code(ArrowArray* array, Symbol symbol) {
        std::uint8_t* at = nullptr;
        if (!open(array, SymbolCode::max_length, at)) [[unlikely]]
            return false;
        std::size_t n = 0;
        for (std::uint64_t v = symbol.code().value(); v != 0 && n < SymbolCode::max_length; v >>= 8)
            at[n++] = static_cast<std::uint8_t>(v & 0xff);
        return close(array, n);
    }
    bool asset(ArrowArray* array, const Asset& a) {
        return value(array->children[0], a.amount()) && value(array->children[1], a.symbol().decimals()) &&
               code(array->children[2], a.symbol()) && ok(counted(array));
    }

    // A column about to pass the 32-bit offsets' limit takes 64-bit ones: its array is
    // made again with the wide type over the same bytes, validity and items (the list's
    // item array keeps its place, which the columns point to), and its schema follows.
    bool widen(ArrowArray* array) {
        const ArrowType type = storage(array);
        const bool list = type == NANOARROW_TYPE_LIST;
        const ArrowType wide = list ? NANOARROW_TYPE_LARGE_LIST
                               : type == NANOARROW_TYPE_STRING ? NANOARROW_TYPE_LARGE_STRING
                                                               : NANOARROW_TYPE_LARGE_BINARY;
        ArrowSchema* schema = schema_of(root_array, root_schema, array);
        ArrowArray fresh;
        if (schema == nullptr || !ok(ArrowArrayInitFromType(&fresh, wide))) return false;
        ArrowBuffer* narrow = ArrowArrayBuffer(array, 1);
        const std::int64_t count = narrow->size_bytes / 4;
        ArrowBuffer offsets;
        ArrowBufferInit(&offsets);
        // The room the narrow offsets had, twice over: as many elements again before
        // the buffer grows.
        if (ArrowBufferReserve(&offsets, std::max(narrow->capacity_bytes, narrow->size_bytes) * 2) != NANOARROW_OK ||
            (list && ArrowArrayAllocateChildren(&fresh, 1) != NANOARROW_OK)) {
            ArrowBufferReset(&offsets);
            ArrowArrayRelease(&fresh);
            return ok(false);
        }
        const auto* from = reinterpret_cast<const std::int32_t*>(narrow->data);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t offset = from[i];
            ArrowBufferAppendUnsafe(&offsets, &offset, sizeof offset);
        }
        ArrowArraySetBuffer(&fresh, 1, &offsets);
        if (list) std::swap(fresh.children[0], array->children[0]);
        else ArrowArraySetBuffer(&fresh, 2, ArrowArrayBuffer(array, 2));
        ArrowArraySetValidityBitmap(&fresh, ArrowArrayValidityBitmap(array));
        fresh.length = array->length;
        fresh.null_count = array->null_count;
        ArrowArrayRelease(array);
        ArrowArrayMove(&fresh, array);
        return ok(ArrowSchemaSetFormat(schema, list ? "+L" : wide == NANOARROW_TYPE_LARGE_STRING ? "U" : "Z"));
    }

    std::vector<Frame> frames_;
    std::optional<SerializeError> error_;
    bool arrow_failed_ = false;
};

bool ColumnSink::leaf(AntelopeType t, ByteStream& in, Slot out) {
    using T = AntelopeType;
    ArrowArray* array = out->array;
    switch (t) {
        case T::Bool: {
            auto b = in.read_byte();
            if (!b) [[unlikely]]
                return stream_failed(std::move(b.error()));
            if (*b > 1) [[unlikely]]
                return failed(SerializeError::invalid_bool());
            return ok(ArrowArrayAppendInt(array, *b));
        }
        case T::Int8: return number<std::int8_t>(in, array);
        case T::Int16: return number<std::int16_t>(in, array);
        case T::Int32: return number<std::int32_t>(in, array);
        case T::Int64: return number<std::int64_t>(in, array);
        case T::Uint8: return number<std::uint8_t>(in, array);
        case T::Uint16: return number<std::uint16_t>(in, array);
        case T::Uint32: return number<std::uint32_t>(in, array);
        case T::Uint64: return number<std::uint64_t>(in, array);
        case T::Float32: return number<float>(in, array);
        case T::Float64: return number<double>(in, array);
        case T::Int128:
        case T::Uint128:
        case T::Float128: return fixed(in, 16, array);
        case T::Checksum160: return fixed(in, 20, array);
        case T::Checksum256: return fixed(in, 32, array);
        case T::Checksum512: return fixed(in, 64, array);
        case T::VarInt32:
        case T::VarUint32: {
            auto u = in.read_var_u32();
            if (!u) [[unlikely]]
                return stream_failed(std::move(u.error()));
            if (t == T::VarUint32) return value(array, *u);
            // zigzag
            return value(array, static_cast<std::int32_t>((*u >> 1) ^ (~(*u & 1) + 1)));
        }
        case T::Bytes:
        case T::String: {
            // Read as the decoder reads them (string_from_bin, Bytes::from_bin): the same
            // checks and errors, without a copy of their own.
            auto len = in.read_var_u32();
            if (!len) [[unlikely]]
                return stream_failed(std::move(len.error()));
            auto bytes = in.read_bytes(*len);
            if (!bytes) [[unlikely]]
                return stream_failed(std::move(bytes.error()));
            if (t == T::String)
                if (auto valid = validate_utf8(*bytes); !valid) [[unlikely]]
                    return failed(SerializeError::wrap(SerializeError::Kind::Utf8Error, std::move(valid.error())));
            return text(array, *bytes);
        }
        case T::TimePoint: {
            TimePoint v;
            return read(in, v) && value(array, v.value());
        }
        case T::TimePointSec: {
            TimePointSec v;
            return read(in, v) && value(array, static_cast<std::int64_t>(v.value()));
        }
        case T::BlockTimestamp: {
            BlockTimestamp v;
            return read(in, v) && value(array, static_cast<std::int64_t>(v.to_time_point().value() / 1000));
        }
        case T::PublicKey: {
            auto v = PublicKey::from_bin(in);
            if (!v) [[unlikely]]
                return failed(std::move(v.error()));
            return text(array, v->to_string());
        }
        case T::PrivateKey: {
            auto v = PrivateKey::from_bin(in);
            if (!v) [[unlikely]]
                return failed(std::move(v.error()));
            return text(array, v->to_string());
        }
        case T::Signature: {
            auto v = Signature::from_bin(in);
            if (!v) [[unlikely]]
                return failed(std::move(v.error()));
            return text(array, v->to_string());
        }
        case T::Bitset: {
            Bitset v;
            return read(in, v) && text(array, v.to_string());
        }
        case T::Name: {
            Name v;
            return read(in, v) && name(array, v);
        }
        case T::SymbolCode: {
            SymbolCode v;
            return read(in, v) && text(array, v.to_string());
        }
        case T::Symbol: {
            Symbol v;
            return read(in, v) && value(array->children[0], v.decimals()) && code(array->children[1], v) &&
                   ok(counted(array));
        }
        case T::Asset: {
            Asset v;
            return read(in, v) && asset(array, v);
        }
        case T::ExtendedAsset: {
            auto v = ExtendedAsset::from_bin(in);
            if (!v) [[unlikely]]
                return failed(std::move(v.error()));
            return asset(array->children[0], v->quantity) && name(array->children[1], v->contract) &&
                   ok(counted(array));
        }
    }
    return failed(SerializeError(SerializeError::Kind::InvalidData));
}

}  // namespace

namespace {

// An exported array: its own structure and children over the buffers of the table,
// which it keeps alive.
struct Exported {
    std::shared_ptr<const Columns> keep;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
};

void release_exported(ArrowArray* array) {
    auto* exported = static_cast<Exported*>(array->private_data);
    // Children the consumer moved out are released by it; their release is null here.
    for (ArrowArray& child : exported->children)
        if (child.release) child.release(&child);
    delete exported;
    array->release = nullptr;
}

void export_view(const ArrowArray& from, const std::shared_ptr<const Columns>& keep, ArrowArray* out) {
    auto* exported = new Exported{keep, std::vector<ArrowArray>(static_cast<std::size_t>(from.n_children)), {}};
    for (std::int64_t i = 0; i < from.n_children; ++i) {
        export_view(*from.children[i], keep, &exported->children[static_cast<std::size_t>(i)]);
        exported->child_pointers.push_back(&exported->children[static_cast<std::size_t>(i)]);
    }
    *out = from;
    out->children = exported->child_pointers.data();
    out->dictionary = nullptr;
    out->private_data = exported;
    out->release = release_exported;
}

}  // namespace

int export_columns_schema(const Columns& columns, ArrowSchema* out) {
    return ArrowSchemaDeepCopy(&columns.schema(), out);
}

int export_columns_array(const std::shared_ptr<const Columns>& columns, ArrowArray* out) {
    try {
        export_view(columns->array(), columns, out);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return NANOARROW_OK;
}

int export_columns_stream(const std::shared_ptr<const Columns>& columns, ArrowArrayStream* out) {
    ArrowSchema schema;
    if (int code = export_columns_schema(*columns, &schema); code != NANOARROW_OK) return code;
    ArrowArray array;
    if (int code = export_columns_array(columns, &array); code != NANOARROW_OK) {
        ArrowSchemaRelease(&schema);
        return code;
    }
    // The stream takes the schema, then the array.
    if (int code = ArrowBasicArrayStreamInit(out, &schema, 1); code != NANOARROW_OK) {
        ArrowSchemaRelease(&schema);
        ArrowArrayRelease(&array);
        return code;
    }
    ArrowBasicArrayStreamSetArray(out, 0, &array);
    return NANOARROW_OK;
}

Result<void, ColumnsError> columns_schema(const ABI& abi, std::string_view type_name, ColumnsOptions options,
                                          ArrowSchema* out) {
    abi::TypeScratch scratch;
    const TypeNode* node = abi.graph().resolve(type_name, scratch);
    SchemaMaker maker{options, type_name, {}, std::nullopt};
    Column root;
    if (!maker.rows(*node, out, root)) {
        ArrowSchemaRelease(out);
        return std::unexpected(std::move(*maker.error));
    }
    return {};
}

struct ColumnsBuilder::State {
    const ABI* abi = nullptr;
    std::string type_name;  // the scratch's nodes view it
    abi::TypeScratch scratch;
    const TypeNode* node = nullptr;
    ColumnsOptions options;
    Column root;
    ArrowSchema schema;
    ArrowArray array;
    ColumnSink sink;
    std::size_t rows = 0;
    std::size_t expected = 0;  // rows announced by expect()
    bool broken = false;

    State() {
        schema.release = nullptr;
        array.release = nullptr;
    }
    ~State() {
        if (schema.release) ArrowSchemaRelease(&schema);
        if (array.release) ArrowArrayRelease(&array);
    }
};

ColumnsBuilder::ColumnsBuilder(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
ColumnsBuilder::ColumnsBuilder(ColumnsBuilder&&) noexcept = default;
ColumnsBuilder& ColumnsBuilder::operator=(ColumnsBuilder&&) noexcept = default;
ColumnsBuilder::~ColumnsBuilder() = default;

Result<ColumnsBuilder, ColumnsError> ColumnsBuilder::make(const ABI& abi, std::string_view type_name,
                                                          ColumnsOptions options) {
    auto st = std::make_unique<State>();
    st->abi = &abi;
    st->type_name = type_name;
    st->options = options;
    st->sink.names_as_uint64 = options.names_as_uint64;
    st->sink.narrow_limit = options.narrow_limit;
    st->sink.root_array = &st->array;
    st->sink.root_schema = &st->schema;
    st->node = abi.graph().resolve(st->type_name, st->scratch);
    SchemaMaker maker{options, st->type_name, {}, std::nullopt};
    if (!maker.rows(*st->node, &st->schema, st->root)) return std::unexpected(std::move(*maker.error));
    ArrowError error;
    if (ArrowArrayInitFromSchema(&st->array, &st->schema, &error) != NANOARROW_OK ||
        ArrowArrayStartAppending(&st->array) != NANOARROW_OK)
        return std::unexpected(ColumnsError::arrow(error.message));
    bind(st->root, &st->array);
    return ColumnsBuilder(std::move(st));
}

std::size_t ColumnsBuilder::rows() const noexcept { return state_->rows; }

namespace {

// The rows after which the buffers are grown for all the rows expected, from what these
// took: enough to see the sizes of varying values, few enough to leave most of the
// growing undone.
constexpr std::size_t sample_rows = 1024;

// The most one buffer is grown to from the sample: first rows much larger than the
// rest cannot make it ask for more than this at once (past it, the buffer doubles as
// it fills, as it would without a sample).
constexpr double max_grown_bytes = 1 << 30;

// Grows every buffer of `array` and of its children to `scale` times its size, once,
// rather than doubling it (and copying it) as often as the rows would otherwise make it.
bool grow(ArrowArray* array, double scale) {
    for (int i = 0; i < NANOARROW_MAX_FIXED_BUFFERS; ++i) {
        ArrowBuffer* buffer = ArrowArrayBuffer(array, i);
        const auto wanted =
            static_cast<std::int64_t>(std::min(static_cast<double>(buffer->size_bytes) * scale, max_grown_bytes)) + 64;
        if (buffer->size_bytes > 0 && wanted > buffer->capacity_bytes &&
            ArrowBufferReserve(buffer, wanted - buffer->size_bytes) != NANOARROW_OK)
            return false;
    }
    for (std::int64_t i = 0; i < array->n_children; ++i)
        if (!grow(array->children[i], scale)) return false;
    return true;
}

}  // namespace

void ColumnsBuilder::expect(std::size_t rows) noexcept { state_->expected = rows; }

Result<void, ColumnsError> ColumnsBuilder::append(std::span<const std::uint8_t> payload) {
    State& st = *state_;
    if (st.broken) return std::unexpected(ColumnsError::arrow("an earlier row failed"));
    ByteStream in(payload);
    ColumnSink& sink = st.sink;
    sink.start_row();
    // Made in place (a result default-made first, then assigned, cost every row the
    // clearing of its room for an error).
    const bool structure = st.node->kind == TypeNode::Kind::Struct;
    Result<void, ABIError> done = structure
                                      ? abi::Decoder<ColumnSink>(in, sink).structure(*st.node->structure, &st.root, 1)
                                      : abi::decode_walk(*st.node, in, sink, &st.root.children[0]);
    if (!structure && done && ArrowArrayFinishElement(&st.array) != NANOARROW_OK) {
        st.broken = true;
        return std::unexpected(ColumnsError::arrow("a row could not be appended"));
    }
    if (!done) [[unlikely]] {
        st.broken = true;
        if (sink.arrow_failed()) return std::unexpected(ColumnsError::arrow("a row could not be appended"));
        return std::unexpected(ColumnsError::in_row(st.rows, sink.path(), std::move(done.error())));
    }
    if (in.remaining() > 0) [[unlikely]] {
        st.broken = true;
        return std::unexpected(ColumnsError::in_row(st.rows, {}, leftover_error(in.remaining(), st.type_name)));
    }
    if (++st.rows == sample_rows && st.expected > 2 * sample_rows) [[unlikely]] {
        // What the first rows took, for all of them, and a little more: values vary.
        const double scale = static_cast<double>(st.expected) / static_cast<double>(sample_rows) * 1.03;
        if (!grow(&st.array, scale)) {
            st.broken = true;
            return std::unexpected(ColumnsError::arrow("out of memory"));
        }
    }
    return {};
}

Result<Columns, ColumnsError> ColumnsBuilder::finish() {
    State& st = *state_;
    if (st.broken) return std::unexpected(ColumnsError::arrow("an earlier row failed"));
    ArrowError error;
    if (ArrowArrayFinishBuildingDefault(&st.array, &error) != NANOARROW_OK)
        return std::unexpected(ColumnsError::arrow(error.message));
    Columns out;
    ArrowSchemaMove(&st.schema, &out.schema_);
    ArrowArrayMove(&st.array, &out.array_);
    st.broken = true;  // holds nothing more
    return out;
}

}  // namespace tovi
