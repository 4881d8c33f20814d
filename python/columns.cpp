// Columns (tovi.abi): values of one type decoded into Arrow arrays by
// ABI.decode_columns, handed to any Arrow reader through the Arrow PyCapsule interface
// (capsules "arrow_schema", "arrow_array", "arrow_array_stream", each freeing what it
// holds unless the reader moved it out).
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "module.hpp"
#include "support/errors.hpp"
#include "support/ref.hpp"
#include "tovi/abi/columns.hpp"

namespace tovi::py {
namespace {

// The capsules' destructors: a reader that took the structure set its release to null.
template <class T>
void free_capsule(PyObject* capsule, void (*release)(T*)) {
    auto* held = static_cast<T*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
    if (held == nullptr) {
        PyErr_Clear();
        return;
    }
    if (held->release != nullptr) release(held);
    delete held;
}
void free_schema_capsule(PyObject* c) { free_capsule<ArrowSchema>(c, [](ArrowSchema* s) { s->release(s); }); }
void free_array_capsule(PyObject* c) { free_capsule<ArrowArray>(c, [](ArrowArray* a) { a->release(a); }); }
void free_stream_capsule(PyObject* c) { free_capsule<ArrowArrayStream>(c, [](ArrowArrayStream* s) { s->release(s); }); }

// A capsule around `held` (allocated with new, filled), freed with it on failure.
template <class T>
PyObject* capsule(T* held, const char* name, PyCapsule_Destructor destructor) {
    PyObject* c = PyCapsule_New(held, name, destructor);
    if (c == nullptr) {
        held->release(held);
        delete held;
    }
    return c;
}

PyObject* no_memory(int code) {
    if (code == ENOMEM) return PyErr_NoMemory();
    return raise_text(PyExc_RuntimeError, "the Arrow structures could not be made");
}

PyObject* schema_capsule(const ColumnsHandle& columns) {
    auto* schema = new ArrowSchema;
    if (int code = export_columns_schema(*columns, schema); code != NANOARROW_OK) {
        delete schema;
        return no_memory(code);
    }
    return capsule(schema, "arrow_schema", free_schema_capsule);
}

PyObject* columns_schema_method(const ColumnsHandle& columns) { return schema_capsule(columns); }

// The requested schema is ignored: the columns have one form, and the interface lets a
// producer give its own.
PyObject* columns_array_method(const ColumnsHandle& columns, PyObject*) {
    Ref schema(schema_capsule(columns));
    if (!schema) return nullptr;
    auto* array = new ArrowArray;
    if (int code = export_columns_array(columns, array); code != NANOARROW_OK) {
        delete array;
        return no_memory(code);
    }
    Ref held(capsule(array, "arrow_array", free_array_capsule));
    if (!held) return nullptr;
    return PyTuple_Pack(2, schema.get(), held.get());
}

PyObject* columns_stream_method(const ColumnsHandle& columns, PyObject*) {
    auto* stream = new ArrowArrayStream;
    if (int code = export_columns_stream(columns, stream); code != NANOARROW_OK) {
        delete stream;
        return no_memory(code);
    }
    return capsule(stream, "arrow_array_stream", free_stream_capsule);
}

std::int64_t columns_num_rows(const ColumnsHandle& columns) { return columns->rows(); }

std::string columns_repr(const ColumnsHandle& columns) {
    return "<tovi.abi.Columns: " + std::to_string(columns->rows()) + " rows>";
}

const ClassDef<ColumnsHandle,
               doc<"tovi.abi.Columns">,
               getter<"tovi.abi.Columns.num_rows", &columns_num_rows>,
               method<"tovi.abi.Columns.__arrow_c_schema__", &columns_schema_method>,
               method<"tovi.abi.Columns.__arrow_c_array__", &columns_array_method>,
               method<"tovi.abi.Columns.__arrow_c_stream__", &columns_stream_method>,
               repr_slot<&columns_repr>>
    columns_class{"tovi.abi.Columns"};

// The payloads' bytes, held for a decode without the interpreter: exact bytes objects
// are read where they lie (they never change), any other bytes-like object through its
// buffer, held until the end.
class Payloads {
public:
    Payloads() = default;
    Payloads(const Payloads&) = delete;
    Payloads& operator=(const Payloads&) = delete;
    ~Payloads() {
        for (Py_buffer& b : buffers_) PyBuffer_Release(&b);
        for (ArrowArray& a : arrays_)
            if (a.release != nullptr) a.release(&a);
    }

    bool read(PyObject* payloads) {
        if (!PyList_Check(payloads) && !PyTuple_Check(payloads)) {
            Ref method(PyObject_GetAttrString(payloads, "__arrow_c_array__"));
            if (method) return read_arrow(method.get());
            PyErr_Clear();
            // A chunked array (a column read from a file, say): every chunk.
            Ref stream(PyObject_GetAttrString(payloads, "__arrow_c_stream__"));
            if (stream) return read_stream(stream.get());
            PyErr_Clear();
        }
        if (PyUnicode_Check(payloads) || PyObject_CheckBuffer(payloads)) {
            // One bytes object would otherwise be read as a sequence of ints.
            raise_own(Op::Any, Failure::NotPayloads, Py_TYPE(payloads)->tp_name);
            return false;
        }
        // A tuple of its own: the items stay alive whatever the caller's list becomes
        // while the values are decoded.
        items_ = Ref(PySequence_Tuple(payloads));
        if (!items_) {
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Clear();
                raise_own(Op::Any, Failure::NotPayloads, Py_TYPE(payloads)->tp_name);
            }
            return false;
        }
        const Py_ssize_t n = PyTuple_GET_SIZE(items_.get());
        // Exact bytes objects only, the usual case: they are read from the tuple as the
        // rows are decoded (they never change, and the tuple keeps them), with no list
        // of their places made first.
        bytes_only_ = true;
        for (Py_ssize_t i = 0; i < n && bytes_only_; ++i) bytes_only_ = PyBytes_CheckExact(PyTuple_GET_ITEM(items_.get(), i));
        if (bytes_only_) return true;
        spans_.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(items_.get(), i);
            if (PyBytes_CheckExact(item)) {
                spans_.emplace_back(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(item)),
                                    static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
                continue;
            }
            Py_buffer view;
            if (PyObject_GetBuffer(item, &view, PyBUF_SIMPLE) < 0) {
                add_path_note("payloads", "[" + std::to_string(i) + "]");
                return false;
            }
            buffers_.push_back(view);
            spans_.emplace_back(static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len));
        }
        return true;
    }
    // The payloads, read without the interpreter.
    std::size_t size() const noexcept {
        return bytes_only_ ? static_cast<std::size_t>(PyTuple_GET_SIZE(items_.get())) : spans_.size();
    }
    std::span<const std::uint8_t> operator[](std::size_t i) const noexcept {
        if (!bytes_only_) return spans_[i];
        PyObject* item = PyTuple_GET_ITEM(items_.get(), static_cast<Py_ssize_t>(i));
        return {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(item)),
                static_cast<std::size_t>(PyBytes_GET_SIZE(item))};
    }

private:
    // Arrow arrays (the PyCapsule interface) of binary or large binary values are read
    // where they lie: the arrays are taken from their capsule or stream and released at
    // the end.
    static bool binary_format(const ArrowSchema& schema, bool& large) {
        const std::string_view format = schema.format ? schema.format : "";
        if (format != "z" && format != "Z") {
            raise_text(PyExc_TypeError, "payloads must be an Arrow binary array, not one of format '" +
                                            std::string(format) + "'");
            return false;
        }
        large = format == "Z";
        return true;
    }

    bool read_arrow(PyObject* method) {
        Ref pair(PyObject_CallNoArgs(method));
        if (!pair) return false;
        PyObject* schema_capsule = nullptr;
        PyObject* array_capsule = nullptr;
        if (!PyArg_ParseTuple(pair.get(), "OO", &schema_capsule, &array_capsule)) return false;
        auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(schema_capsule, "arrow_schema"));
        auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(array_capsule, "arrow_array"));
        if (schema == nullptr || array == nullptr) return false;
        bool large = false;
        if (!binary_format(*schema, large)) return false;
        if (array->release == nullptr) return malformed();
        ArrowArrayMove(array, &arrays_.emplace_back());
        return add(arrays_.back(), large);
    }

    bool read_stream(PyObject* method) {
        Ref capsule(PyObject_CallNoArgs(method));
        if (!capsule) return false;
        auto* given = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), "arrow_array_stream"));
        if (given == nullptr) return false;
        if (given->release == nullptr) return malformed();
        ArrowArrayStream stream;
        ArrowArrayStreamMove(given, &stream);
        struct Release {
            ArrowArrayStream& s;
            ~Release() { s.release(&s); }
        } release{stream};
        ArrowSchema schema;
        if (stream.get_schema(&stream, &schema) != 0) return stream_failed(stream);
        bool large = false;
        const bool binary = binary_format(schema, large);
        schema.release(&schema);
        if (!binary) return false;
        for (;;) {
            ArrowArray array;
            if (stream.get_next(&stream, &array) != 0) return stream_failed(stream);
            if (array.release == nullptr) return true;  // the end
            ArrowArrayMove(&array, &arrays_.emplace_back());
            if (!add(arrays_.back(), large)) return false;
        }
    }

    static bool malformed() {
        raise_text(PyExc_ValueError, "the Arrow array is released or malformed");
        return false;
    }
    static bool stream_failed(ArrowArrayStream& stream) {
        const char* why = stream.get_last_error(&stream);
        raise_text(PyExc_ValueError, std::string("the Arrow stream failed: ") + (why ? why : "no reason given"));
        return false;
    }

    // The values of one array, after those read before it.
    bool add(const ArrowArray& array, bool large) {
        if (array.n_buffers != 3 || array.length < 0 || array.offset < 0) return malformed();
        const auto* validity = static_cast<const std::uint8_t*>(array.buffers[0]);
        const auto* data = static_cast<const std::uint8_t*>(array.buffers[2]);
        spans_.reserve(spans_.size() + static_cast<std::size_t>(array.length));
        for (std::int64_t i = 0; i < array.length; ++i) {
            const std::int64_t at = array.offset + i;
            if (validity != nullptr && array.null_count != 0 && !(validity[at / 8] >> (at % 8) & 1)) {
                raise_text(PyExc_ValueError, "row " + std::to_string(spans_.size()) + ": the payload is null");
                return false;
            }
            std::int64_t start, end;
            if (!large) {
                const auto* offsets = static_cast<const std::int32_t*>(array.buffers[1]);
                start = offsets[at];
                end = offsets[at + 1];
            } else {
                const auto* offsets = static_cast<const std::int64_t*>(array.buffers[1]);
                start = offsets[at];
                end = offsets[at + 1];
            }
            if (start < 0 || end < start) return malformed();
            spans_.emplace_back(data + start, static_cast<std::size_t>(end - start));
        }
        return true;
    }

    std::vector<ArrowArray> arrays_;  // taken from the caller, released at the end
    Ref items_;
    std::vector<Py_buffer> buffers_;
    std::vector<std::span<const std::uint8_t>> spans_;
    bool bytes_only_ = false;  // the payloads are items_, all exact bytes objects
};

}  // namespace

TypeSlot& Class<ColumnsHandle>::slot() {
    static TypeSlot slot(columns_class.spec());
    return slot;
}

namespace {
std::atomic<std::int64_t> narrow_limit{ColumnsOptions{}.narrow_limit};
}  // namespace

std::int64_t columns_narrow_limit(std::int64_t limit) { return narrow_limit.exchange(limit); }

PyObject* abi_decode_columns(const ABI& abi, std::string_view type, PyObject* payloads, std::string_view names_as) {
    ColumnsOptions options;
    options.narrow_limit = narrow_limit.load();
    if (names_as == "uint64") {
        options.names_as_uint64 = true;
    } else if (names_as != "text") {
        const std::string given(names_as);
        return raise_own(Op::Any, Failure::BadNamesAs, given.c_str());
    }
    Payloads input;
    if (!input.read(payloads)) return nullptr;
    auto builder = ColumnsBuilder::make(abi, type, options);
    if (!builder) return raise_error(Op::Any, builder.error());

    // Decoded without the interpreter: below, Python objects are only read (bytes
    // objects, which never change, kept alive by the payloads' own tuple), and the ABI
    // never changes.
    std::optional<ColumnsError> failed;
    std::optional<Columns> done;
    {
        struct Detached {
            PyThreadState* state = PyEval_SaveThread();
            ~Detached() { PyEval_RestoreThread(state); }
        } detached;
        const std::size_t rows = input.size();
        builder->expect(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            auto ok = builder->append(input[i]);
            if (!ok) [[unlikely]] {
                failed.emplace(std::move(ok.error()));
                break;
            }
        }
        if (!failed) {
            auto finished = builder->finish();
            if (finished) done.emplace(std::move(*finished));
            else failed.emplace(std::move(finished.error()));
        }
    }
    if (failed) return raise_error(Op::Any, *failed);
    return make<ColumnsHandle>(std::make_shared<const Columns>(std::move(*done)));
}

}  // namespace tovi::py
