// simdjson's DOM as the core reads it: the one conversion of a DOM element to a
// JsonValue (what parse_json gives for well-formed text), and the parsers that read
// text for a walk over the DOM itself. Internal to the core.
#pragma once

#include <simdjson.h>

#include <memory>
#include <string_view>

#include "tovi/json.hpp"

namespace tovi::json_dom {

// The JsonValue of an element: a repeated key keeps its first position and takes the
// last value, as parse_json's do.
JsonValue to_value(simdjson::dom::element e);

// A parser for one document read in place of a JsonValue tree, while the caller walks
// it. Documents up to 1 MiB reuse a parser kept per thread, unless that one is already
// in use further up the thread's stack (a walk that reaches another walk); the rest get
// one of their own, whose memory goes with it.
class Parsed {
public:
    explicit Parsed(std::string_view text);
    ~Parsed();
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // The document's root, or simdjson's refusal (the careful reader then decides).
    simdjson::simdjson_result<simdjson::dom::element> root() const noexcept { return root_; }

private:
    std::unique_ptr<simdjson::dom::parser> own_;
    bool* busy_ = nullptr;  // the thread's parser, released on destruction
    simdjson::simdjson_result<simdjson::dom::element> root_;
};

}  // namespace tovi::json_dom
