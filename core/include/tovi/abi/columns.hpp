// Columns: many values of one ABI type decoded into Arrow arrays (the Arrow C data
// interface), one row per value, for tools that read tables (pyarrow, polars, duckdb)
// without a value ever becoming a JSON tree or a Python object.
//
// The rows are decoded by the one decoder of walk.hpp; the sink here only appends what
// it is handed to nanoarrow's builders (third_party/nanoarrow). The schema follows the
// type: docs/columns.md gives the mapping of every kind of type and why.
//
//   ColumnsBuilder builder = ColumnsBuilder::make(abi, "transfer").value();
//   for (auto& payload : payloads) builder.append(payload);   // stops at the first error
//   Columns columns = builder.finish().value();               // a struct array of rows
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "nanoarrow/nanoarrow.h"
#include "tovi/abi/abi.hpp"
#include "tovi/error.hpp"

namespace tovi {

struct ColumnsOptions {
    // Names (and an extended asset's contract) as their uint64 value rather than their
    // text: half the memory and a faster decode, for joins and filters that need no text.
    bool names_as_uint64 = false;
    // The most bytes (of text or binary values) or list items a column holds with
    // 32-bit offsets: past it the column takes 64-bit ones (large_utf8, large_binary,
    // large_list). Tests lower it to reach that with little data.
    std::int64_t narrow_limit = INT32_MAX;
};

// Why columns could not be made.
class ColumnsError final : public Error {
public:
    enum class Kind {
        NoColumnarForm,  // the type has none (it contains itself, names a field twice, ...)
        Row,             // a value failed to decode; its ABIError is the source
        Arrow,           // the Arrow builders failed (out of memory)
    };
    static ColumnsError no_columnar_form(std::string type, std::string why) {
        ColumnsError e(Kind::NoColumnarForm);
        e.type_name = std::move(type);
        e.text = std::move(why);
        return e;
    }
    static ColumnsError in_row(std::size_t row, std::string path, ABIError source) {
        ColumnsError e(Kind::Row);
        e.row = row;
        e.path = std::move(path);
        e.set_source(std::move(source));
        return e;
    }
    static ColumnsError arrow(std::string what) {
        ColumnsError e(Kind::Arrow);
        e.text = std::move(what);
        return e;
    }

    // "type `a` has no columnar form: ...", "row 1234: at quantity", "arrow: ..."
    std::string message() const override;

    Kind kind;
    std::string type_name;  // NoColumnarForm
    std::string text;       // NoColumnarForm: why; Arrow: what failed
    std::size_t row = 0;    // Row: the index of the failing value among those appended
    std::string path;       // Row: where in that value ("quantity", "[2].amount"); empty: the value itself

private:
    explicit ColumnsError(Kind k) : kind(k) {}
};

// A finished table: the struct array of the rows and its schema, owned until released
// (moved out to a consumer, which then releases them through their callbacks).
class Columns {
public:
    Columns() noexcept;
    Columns(Columns&& other) noexcept;
    Columns& operator=(Columns&& other) noexcept;
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;
    ~Columns();

    ArrowSchema& schema() noexcept { return schema_; }
    ArrowArray& array() noexcept { return array_; }
    const ArrowSchema& schema() const noexcept { return schema_; }
    const ArrowArray& array() const noexcept { return array_; }
    std::int64_t rows() const noexcept { return array_.release ? array_.length : 0; }

private:
    friend class ColumnsBuilder;
    ArrowSchema schema_;
    ArrowArray array_;
};

// Hands the table to a consumer without a copy of its buffers, as often as asked: each
// export is a schema of its own and arrays that keep `columns` alive until the consumer
// releases them (each child on its own, if it moves one out), from any thread.
// export_columns_stream gives the same as a stream of one array. Fails (nanoarrow's
// error code) only when out of memory.
int export_columns_schema(const Columns& columns, ArrowSchema* out);
int export_columns_array(const std::shared_ptr<const Columns>& columns, ArrowArray* out);
int export_columns_stream(const std::shared_ptr<const Columns>& columns, ArrowArrayStream* out);

// The Arrow schema of the rows of type `type_name`: a struct whose fields are the
// struct's fields, or one field "value" for a type that is no struct.
Result<void, ColumnsError> columns_schema(const ABI& abi, std::string_view type_name, ColumnsOptions options,
                                          ArrowSchema* out);

// Decodes values of one type, one row each, into growing columns. After a failure the
// builder takes nothing more: the columns it holds are incomplete.
class ColumnsBuilder {
public:
    // `abi` must outlive the builder.
    static Result<ColumnsBuilder, ColumnsError> make(const ABI& abi, std::string_view type_name,
                                                     ColumnsOptions options = {});
    ColumnsBuilder(ColumnsBuilder&&) noexcept;
    ColumnsBuilder& operator=(ColumnsBuilder&&) noexcept;
    ~ColumnsBuilder();

    // One value: the whole of `payload` (bytes left after the value are an error, as
    // for decode_whole).
    Result<void, ColumnsError> append(std::span<const std::uint8_t> payload);
    std::size_t rows() const noexcept;
    // How many rows are about to be appended: once the first of them are in, every
    // buffer is grown at once to what all of them should take, instead of doubling (and
    // being copied) as it fills. Only a hint: more or fewer rows may come.
    void expect(std::size_t rows) noexcept;
    // The rows so far, as a finished array the builder no longer holds.
    Result<Columns, ColumnsError> finish();

    struct State;

private:
    explicit ColumnsBuilder(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace tovi
