// The ABI document in its binary form (read and write) and as compact JSON text.
//
// Binary layout, as nodes store it: version (string), then the lists types, structs,
// actions, tables, ricardian_clauses, error_messages (each a LEB128 count, then its
// entries), abi_extensions, and two lists that documents written by older tools lack:
// variants, then action_results. Texts are LEB128-length-prefixed UTF-8; names are 8
// bytes; a table is name, index_type, key_names, key_types, then its row type (the
// order differs from the JSON record's).
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "tovi/abi/abi.hpp"
#include "tovi/abi/serializer.hpp"
#include "abi/load_bound.hpp"

namespace tovi {

namespace {

// Reads straight from the bytes (no per-read logging, the texts checked as UTF-8 with
// SIMD), which keeps loading a document from its binary form well ahead of reading its
// JSON text; failures carry the same stream and UTF-8 errors as ByteStream's reads.
class BinaryReader {
public:
    // The budget that charge() checks comes from abi::load_memory_limit for the input's length.
    // The reader keeps only a view of the bytes, so they must outlive it.
    explicit BinaryReader(std::span<const std::uint8_t> bytes)
        : data_(bytes), budget_(abi::load_memory_limit(bytes.size())) {}

    // The seven sections every document has are read in their fixed order, stopping at the first
    // failure, which failure() places by section and entry index. binary_sections records how many
    // of the later sections were present (0, 1 or 2) so the writer can send them back the same
    // way.
    Result<ABIDefinition, ABIError> read() {
        ABIDefinition def;
        if (!text(def.version, "version") || !list(def.types, "types", &BinaryReader::type_def) ||
            !list(def.structs, "structs", &BinaryReader::struct_def) ||
            !list(def.actions, "actions", &BinaryReader::action) || !list(def.tables, "tables", &BinaryReader::table) ||
            !list(def.ricardian_clauses, "ricardian_clauses", &BinaryReader::clause) ||
            !list(def.error_messages, "error_messages", &BinaryReader::error_message) ||
            !list(def.abi_extensions, "abi_extensions", &BinaryReader::extension))
            return std::unexpected(failure());
        def.binary_sections = 0;
        // A document ending right after abi_extensions has neither later section; one with bytes
        // left must at least hold variants, and action_results can only follow variants.
        if (remaining() > 0) {
            if (!list(def.variants, "variants", &BinaryReader::variant)) return std::unexpected(failure());
            def.binary_sections = 1;
        }
        if (remaining() > 0) {
            if (!list(def.action_results, "action_results", &BinaryReader::action_result))
                return std::unexpected(failure());
            def.binary_sections = 2;
        }
        // Bytes after action_results are refused, not ignored: three stray bytes give a decode
        // error naming them.
        if (remaining() > 0)
            return std::unexpected(ABIError::decode(count_of_bytes(remaining()) + " left over after the ABI definition"));
        return def;
    }

private:
    // Per-entry reader that list() calls for each element, for example &BinaryReader::table for
    // tables.
    template <class T>
    using Entry = bool (BinaryReader::*)(T&);

    // pos_ never passes data_.size(), because count() and take() check before they advance.
    std::size_t remaining() const noexcept { return data_.size() - pos_; }

    // A LEB128 count or length, read as ByteStream::read_var_u32 reads it.
    bool count(std::uint32_t& out) {
        std::uint32_t result = 0;
        // Seven low bits per byte, least significant group first; a clear top bit ends the number.
        // Example: 0xE5 0x8E 0x26 gives 0x65 + (0x0E<<7) + (0x26<<14) = 624485.
        for (int i = 0; i < 5; ++i) {
            // Running out in the middle of a number reports one byte wanted and none left.
            if (pos_ >= data_.size()) return stream_failure(StreamError::ended(1, 0));
            const std::uint8_t b = data_[pos_++];
            // The fifth byte supplies bits 28 and up and may not ask for a sixth.
            if (i == 4) {
                if (b & 0x80) return stream_failure(StreamError::invalid_var_int());
                out = result | (static_cast<std::uint32_t>(b) << 28);
                return true;
            }
            result |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
            if ((b & 0x80) == 0) {
                out = result;
                return true;
            }
        }
        return true;  // not reached
    }

    // Hands out a pointer into the input. The bounds check comes before pos_ moves, so a failed
    // take leaves the position where it was.
    bool take(std::size_t n, const std::uint8_t*& out) {
        if (n > remaining()) return stream_failure(StreamError::ended(n, remaining()));
        out = data_.data() + pos_;
        pos_ += n;
        return true;
    }

    // Copies sizeof(T) bytes as they lie, in the host's byte order; names, error codes and
    // extension types are read this way.
    template <class T>
    bool fixed(T& out) {
        const std::uint8_t* p = nullptr;
        if (!take(sizeof(T), p)) return false;
        std::memcpy(&out, p, sizeof(T));
        return true;
    }

    // A count, then that many entries. Every entry takes at least one byte, so room is
    // reserved for no more entries than bytes remain.
    template <class T>
    bool list(std::vector<T>& out, const char* section, Entry<T> entry) {
        // section_ and index_ are set before anything is read so failure() can say where a load
        // stopped. index_ -1 means the count itself failed, which gives e.g. "structs of the ABI
        // definition" with no index.
        section_ = section;
        index_ = -1;
        std::uint32_t n = 0;
        if (!count(n)) return false;
        out.reserve(std::min<std::size_t>(n, remaining()));
        for (std::uint32_t i = 0; i < n; ++i) {
            index_ = static_cast<std::int64_t>(i);
            // Each entry is charged before it is made. The null const T* only selects the cost for
            // T. A failed entry is left half-filled in out, but read() then drops the whole
            // definition.
            if (!charge(abi::load_cost::of(static_cast<const T*>(nullptr))) || !(this->*entry)(out.emplace_back()))
                return false;
        }
        return true;
    }

    // Only the version passes a section name; texts inside entries keep the section list() set.
    bool text(std::string& out, const char* section = nullptr) {
        if (section) section_ = section;
        std::uint32_t n = 0;
        const std::uint8_t* p = nullptr;
        if (!count(n) || !take(n, p)) return false;
        const char* chars = reinterpret_cast<const char*>(p);
        // The SIMD check is the fast path; only when it refuses are the bytes checked again by
        // validate_utf8, which gives the detailed error.
        if (!simdjson::validate_utf8(chars, n)) [[unlikely]] {
            auto detail = validate_utf8({p, n});
            if (!detail) return fail(SerializeError::wrap(SerializeError::Kind::Utf8Error, std::move(detail.error())));
        }
        out.assign(chars, n);
        return true;
    }
    // Same count-then-items form as list(), but each string is charged text_item and index_ stays
    // at the enclosing entry, so a failure points at, say, tables[2].
    bool texts(std::vector<std::string>& out) {
        std::uint32_t n = 0;
        if (!count(n)) return false;
        out.reserve(std::min<std::size_t>(n, remaining()));
        for (std::uint32_t i = 0; i < n; ++i)
            if (!charge(abi::load_cost::text_item) || !text(out.emplace_back())) return false;
        return true;
    }
    // Eight bytes taken as the 64-bit value that Name wraps.
    bool name(Name& out) {
        std::uint64_t v;
        if (!fixed(v)) return false;
        out = Name(v);
        return true;
    }

    bool type_def(abi::TypeDef& t) { return text(t.new_type_name) && text(t.type); }
    bool field(abi::Field& f) { return text(f.name) && text(f.type_); }
    bool struct_def(abi::Struct& s) {
        if (!text(s.name) || !text(s.base)) return false;
        std::uint32_t n = 0;
        if (!count(n)) return false;
        s.fields.reserve(std::min<std::size_t>(n, remaining()));
        for (std::uint32_t i = 0; i < n; ++i)
            if (!charge(abi::load_cost::field) || !field(s.fields.emplace_back())) return false;
        return true;
    }
    bool action(abi::Action& a) { return name(a.name) && text(a.type) && text(a.ricardian_contract); }
    bool table(abi::Table& t) {
        return name(t.name) && text(t.index_type) && texts(t.key_names) && texts(t.key_types) && text(t.type);
    }
    bool clause(abi::ClausePair& c) { return text(c.id) && text(c.body); }
    bool error_message(abi::ErrorMessage& e) { return fixed(e.error_code) && text(e.error_msg); }
    // The payload is a LEB128 length and then that many bytes, kept in e.data without being
    // interpreted.
    bool extension(abi::Extension& e) {
        std::uint32_t n = 0;
        const std::uint8_t* p = nullptr;
        if (!fixed(e.type) || !count(n) || !take(n, p)) return false;
        e.data = Bytes(std::span<const std::uint8_t>(p, n));
        return true;
    }
    bool variant(abi::Variant& v) { return text(v.name) && texts(v.types); }
    bool action_result(abi::ActionResult& r) { return name(r.name) && text(r.result_type); }

    bool stream_failure(StreamError e) { return fail(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(e))); }
    // Every read stops at its first false, so the error stored here is the one failure() reports.
    bool fail(SerializeError e) {
        error_.emplace(std::move(e));
        return false;
    }
    // Each entry's share of the load's memory, charged as it is read: a document past
    // its bound stops there, before the rest of its entries are made.
    bool charge(std::size_t cost) {
        // used_ keeps growing even past the budget. too_large_ makes failure() report the
        // document's size rather than a position.
        if ((used_ += cost) <= budget_) [[likely]]
            return true;
        too_large_ = true;
        return false;
    }

    // "cannot deserialize structs[3] of the ABI definition from stream: ..."
    ABIError failure() {
        if (too_large_) return ABIError::too_large(data_.size());
        std::string what = section_;
        if (index_ >= 0) {
            what += '[';
            what += std::to_string(index_);
            what += ']';
        }
        what += " of the ABI definition";
        // Every false return other than charge()'s sets error_ first, so it holds a value whenever
        // too_large_ is false.
        return ABIError::deserialize_error(std::move(what), std::move(*error_));
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    // Starts at "version" so a failure before any list names the version.
    const char* section_ = "version";
    // Index of the entry being read in the current list, or -1 while its count is being read.
    std::int64_t index_ = -1;
    std::optional<SerializeError> error_;
    std::size_t budget_;
    std::size_t used_ = 0;
    bool too_large_ = false;
};

// Texts go out through string_to_bin, which writes the length-prefixed form text() reads back.
void write_text(std::string_view s, Bytes& out) { string_to_bin(s, out); }

// The count is narrowed to 32 bits, the range the LEB128 count holds, then each item goes through
// write_one.
template <class T, class F>
void write_list(const std::vector<T>& items, Bytes& out, F&& write_one) {
    out.write_var_u32(static_cast<std::uint32_t>(items.size()));
    for (const T& item : items) write_one(item);
}

void write_texts(const std::vector<std::string>& items, Bytes& out) {
    write_list(items, out, [&](const std::string& s) { write_text(s, out); });
}

// ---- JSON ---------------------------------------------------------------------------

class JsonWriter {
public:
    // Appends to the caller's string. first_ tells key() whether a comma must come before the next
    // member.
    explicit JsonWriter(std::string& out) : out_(out) {}

    // {"key":"text",...} for records of texts, in the order given.
    void open() { out_ += '{'; first_ = true; }
    // Leaves first_ false so the next key of the enclosing record gets its comma.
    void close() { out_ += '}'; first_ = false; }
    void key(std::string_view k) {
        if (!first_) out_ += ',';
        first_ = false;
        write_json_string(k, out_);
        out_ += ':';
    }
    void member(std::string_view k, std::string_view text) {
        key(k);
        write_json_string(text, out_);
    }
    void member(std::string_view k, const std::vector<std::string>& texts) {
        key(k);
        out_ += '[';
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) out_ += ',';
            write_json_string(texts[i], out_);
        }
        out_ += ']';
    }
    template <class T, class F>
    void list(std::string_view k, const std::vector<T>& items, F&& write_one) {
        key(k);
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) out_ += ',';
            write_one(items[i]);
            // write_one may open and close nested records, which change first_; resetting it after
            // each item leaves the enclosing record expecting a comma.
            first_ = false;
        }
        out_ += ']';
    }
    // For values written without quotes: numbers and the extension arrays.
    std::string& raw() { return out_; }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace

Result<ABIDefinition, ABIError> read_abi_definition_bin(std::span<const std::uint8_t> bytes) {
    return BinaryReader(bytes).read();
}

// Appends to out. The table-name check runs before the first byte is written, so a refused
// document leaves out untouched.
Result<void, ABIError> write_abi_definition_bin(const ABIDefinition& def, Bytes& out) {
    // The binary form holds a table's name as a chain name (8 bytes); a document whose
    // table names are texts (the node's state-history ABI) has no binary form, as in
    // the node, which only ever sends that document as JSON text.
    for (const abi::Table& t : def.tables)
        if (!t.text_name.empty())
            return std::unexpected(ABIError::encode(quote_input(t.text_name, "table name `", "`") +
                                                    " is not a chain name: the binary form of the document cannot hold it"));
    // Same order read() expects: version, the seven lists, then the optional variants and
    // action_results.
    write_text(def.version, out);
    write_list(def.types, out, [&](const abi::TypeDef& t) {
        write_text(t.new_type_name, out);
        write_text(t.type, out);
    });
    write_list(def.structs, out, [&](const abi::Struct& s) {
        write_text(s.name, out);
        write_text(s.base, out);
        write_list(s.fields, out, [&](const abi::Field& f) {
            write_text(f.name, out);
            write_text(f.type_, out);
        });
    });
    write_list(def.actions, out, [&](const abi::Action& a) {
        a.name.to_bin(out);
        write_text(a.type, out);
        write_text(a.ricardian_contract, out);
    });
    write_list(def.tables, out, [&](const abi::Table& t) {
        t.name.to_bin(out);
        write_text(t.index_type, out);
        write_texts(t.key_names, out);
        write_texts(t.key_types, out);
        write_text(t.type, out);
    });
    write_list(def.ricardian_clauses, out, [&](const abi::ClausePair& c) {
        write_text(c.id, out);
        write_text(c.body, out);
    });
    write_list(def.error_messages, out, [&](const abi::ErrorMessage& e) {
        // Written little-endian, whatever the host's order.
        out.write_le(e.error_code);
        write_text(e.error_msg, out);
    });
    write_list(def.abi_extensions, out, [&](const abi::Extension& e) {
        out.write_le(e.type);
        e.data.to_bin(out);
    });
    // The two later sections go out as they came in; a document that has entries in
    // them always carries them.
    const bool results = def.binary_sections >= 2 || !def.action_results.empty();
    if (results || def.binary_sections >= 1 || !def.variants.empty())
        write_list(def.variants, out, [&](const abi::Variant& v) {
            write_text(v.name, out);
            write_texts(v.types, out);
        });
    if (results)
        write_list(def.action_results, out, [&](const abi::ActionResult& r) {
            r.name.to_bin(out);
            write_text(r.result_type, out);
        });
    return {};
}

// Every section is written, variants and action_results included, even when empty and whatever
// binary_sections says. Tables give their name through name_text(), so text-named tables also have
// a JSON form.
std::string write_abi_definition_json(const ABIDefinition& def) {
    std::string out;
    out.reserve(4096);
    JsonWriter w(out);
    w.open();
    w.member("version", def.version);
    w.list("types", def.types, [&](const abi::TypeDef& t) {
        w.open();
        w.member("new_type_name", t.new_type_name);
        w.member("type", t.type);
        w.close();
    });
    w.list("structs", def.structs, [&](const abi::Struct& s) {
        w.open();
        w.member("name", s.name);
        w.member("base", s.base);
        w.list("fields", s.fields, [&](const abi::Field& f) {
            w.open();
            w.member("name", f.name);
            w.member("type", f.type_);
            w.close();
        });
        w.close();
    });
    w.list("actions", def.actions, [&](const abi::Action& a) {
        w.open();
        w.member("name", a.name.to_string());
        w.member("type", a.type);
        w.member("ricardian_contract", a.ricardian_contract);
        w.close();
    });
    w.list("tables", def.tables, [&](const abi::Table& t) {
        w.open();
        w.member("name", t.name_text());
        w.member("index_type", t.index_type);
        w.member("key_names", t.key_names);
        w.member("key_types", t.key_types);
        w.member("type", t.type);
        w.close();
    });
    w.list("ricardian_clauses", def.ricardian_clauses, [&](const abi::ClausePair& c) {
        w.open();
        w.member("id", c.id);
        w.member("body", c.body);
        w.close();
    });
    w.list("error_messages", def.error_messages, [&](const abi::ErrorMessage& e) {
        w.open();
        w.key("error_code");
        // The code goes out as a bare JSON number, not a string.
        w.raw() += std::to_string(e.error_code);
        w.member("error_msg", e.error_msg);
        w.close();
    });
    // Each extension becomes a two-element array [type, "hex"] rather than a record.
    w.list("abi_extensions", def.abi_extensions, [&](const abi::Extension& e) {
        w.raw() += '[';
        w.raw() += std::to_string(e.type);
        w.raw() += ',';
        write_json_string(e.data.to_hex(), w.raw());
        w.raw() += ']';
    });
    w.list("variants", def.variants, [&](const abi::Variant& v) {
        w.open();
        w.member("name", v.name);
        w.member("types", v.types);
        w.close();
    });
    w.list("action_results", def.action_results, [&](const abi::ActionResult& r) {
        w.open();
        w.member("name", r.name.to_string());
        w.member("result_type", r.result_type);
        w.close();
    });
    w.close();
    return out;
}

}  // namespace tovi
