/*
 * Moves actions between their JSON form, a record form with hex data, debug text and the binary
 * wire layout. Action::from_json reads account, name and authorization from a JSON object. It
 * takes data either as a hex string or as JSON arguments packed with the ABI that get_abi returns
 * for the account; with_data and with_data_abi repack the data of an existing action. Decoding
 * runs the other way and reads data as the ABI's type for the action name. The binary form is
 * account, name, a varuint count of permission levels, the levels, then the data bytes, and
 * from_bin reads in the same order.
 */
#include "tovi/chain/action.hpp"

#include "json/json_record_reader.hpp"
#include "tovi/abi/registry.hpp"
#include "tovi/abi/serializer.hpp"
#include "tovi/crypto.hpp"

namespace tovi {

std::string ActionError::message() const {
    switch (kind) {
        case Kind::Name: return "Invalid name";
        case Kind::FromHex: return "invalid hex representation";
        case Kind::FromJson: return "could not match JSON object to action";
        case Kind::ABI: return "ABI error";
        case Kind::InvalidValue: return "Invalid value: " + text;
        case Kind::FieldType:
            return "Cannot convert action['" + text + "'] to str, actual type: " + quote_input(shown_diagnostic(value), "", "");
    }
    return {};
}

std::string PermissionLevel::to_string() const {
    // Has room for two name texts of up to 13 characters around the '@', the same size as the
    // 13-byte buffers used with write_text below; the result reads actor@permission.
    char buf[27];
    std::size_t n = actor.write_text(buf);
    buf[n++] = '@';
    n += permission.write_text(buf + n);
    return std::string(buf, n);
}

JsonValue PermissionLevel::to_json() const {
    JsonObject o;
    o.reserve(2);
    o.push_back_unchecked("actor", actor.to_string());
    o.push_back_unchecked("permission", permission.to_string());
    return o;
}

Result<PermissionLevel, SerializeError> PermissionLevel::from_bin(ByteStream& in) {
    auto actor = Name::from_bin(in);
    if (!actor) return std::unexpected(std::move(actor.error()));
    auto permission = Name::from_bin(in);
    if (!permission) return std::unexpected(std::move(permission.error()));
    return PermissionLevel{*actor, *permission};
}

namespace {

// Each entry pairs a JSON key with the reader that fills that field of the level.
constexpr std::array<records::Member<PermissionLevel>, 2> permission_level_members{{
    {"actor", true, [](records::Reader& r, PermissionLevel& p) { return r.read_name(p.actor); }},
    {"permission", true, [](records::Reader& r, PermissionLevel& p) { return r.read_name(p.permission); }},
}};

}  // namespace

// Parses a JSON array of actor/permission objects. Both the list read and finish() must succeed,
// and the reader's own error is returned when either fails.
Result<std::vector<PermissionLevel>, JsonError> read_permission_levels(std::string_view json_text) {
    records::Reader reader(json_text);
    std::vector<PermissionLevel> levels;
    const bool ok = reader.read_list(levels, [](records::Reader& r, PermissionLevel& p) {
        return r.read_record(p, permission_level_members, "PermissionLevel");
    });
    if (!ok || !reader.finish()) return std::unexpected(reader.error());
    return levels;
}

std::string permission_levels_debug(const std::vector<PermissionLevel>& levels) {
    std::string out = "[";
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) out += ", ";
        out += levels[i].to_string();
    }
    out += ']';
    return out;
}

// A missing key is checked as JSON null, so the type error names null as the actual type. The
// returned view points into `object` and is valid only while it lives.
Result<std::string_view, ActionError> conv_action_field_str(const JsonValue& object, std::string_view key) {
    static const JsonValue null;
    const JsonValue* value = object.get(key);
    if (value == nullptr) value = &null;
    if (const std::string* s = value->if_string()) return std::string_view(*s);
    return std::unexpected(ActionError::field_type(key, *value));
}

namespace {

// The type an action's arguments pack as in `abi`: the declared one, or the type named
// by the action's text when the name is none or the ABI does not declare it.
std::string_view data_type(const ABI& abi, std::string_view action_text) {
    auto name = Name::make(action_text);
    return name ? abi.action_data_type(*name, action_text) : action_text;
}

// Packs `args` as the arguments of action `action_text` with the ABI registered for
// `account`.
Result<Bytes, ActionError> pack_with_registry(std::string_view account, std::string_view action_text,
                                              const JsonValue& args, bool strict = false) {
    auto abi = get_abi(account);
    if (!abi) return std::unexpected(ActionError::wrap(ActionError::Kind::ABI, std::move(abi.error())));
    Bytes out;
    // The ABI's refusal (not the registry's) says where in the data it is.
    if (auto r = encode_json(**abi, data_type(**abi, action_text), args, out, strict); !r)
        return std::unexpected(ActionError::in_data(std::move(r.error())));
    return out;
}

}  // namespace

ActionError ActionError::in_data(ABIError source) {
    std::string path = "data";
    // The ABI's path is appended under "data": an empty path gives "data", "from" gives
    // "data.from" and "[0]" gives "data[0]".
    if (!source.path.empty()) path += (source.path.front() == '[' ? "" : ".") + source.path;
    ActionError e = wrap(Kind::ABI, std::move(source));
    e.path = std::move(path);
    return e;
}

Result<Action, ActionError> Action::from_json(const JsonValue& object) {
    // Both fields are checked for type first. Their texts are validated as names only at the end,
    // after the data has been packed using the account text as given.
    auto account_text = conv_action_field_str(object, "account");
    if (!account_text) return std::unexpected(std::move(account_text.error()));
    auto name_text = conv_action_field_str(object, "name");
    if (!name_text) return std::unexpected(std::move(name_text.error()));

    // The authorization goes through its JSON text, so the reader's messages apply.
    static const JsonValue null;
    const JsonValue* auth_value = object.get("authorization");
    // A missing authorization is serialized as null and handed to the same reader.
    auto authorization = read_permission_levels(to_json_string(auth_value ? *auth_value : null));
    if (!authorization)
        return std::unexpected(ActionError::wrap(ActionError::Kind::FromJson, std::move(authorization.error())));

    const JsonValue* data_value = object.get("data");
    if (data_value == nullptr) data_value = &null;
    Bytes data;
    // A string is hex of already packed data. Any other value, including a missing one read as
    // null, is packed as the action's arguments.
    if (const std::string* hex = data_value->if_string()) {
        auto bytes = Bytes::from_hex(*hex);
        if (!bytes) return std::unexpected(ActionError::wrap(ActionError::Kind::FromHex, std::move(bytes.error())));
        data = std::move(*bytes);
    } else {
        auto packed = pack_with_registry(*account_text, *name_text, *data_value);
        if (!packed) return std::unexpected(std::move(packed.error()));
        data = std::move(*packed);
    }

    auto account = Name::make(*account_text);
    if (!account) return std::unexpected(ActionError::wrap(ActionError::Kind::Name, std::move(account.error())));
    auto name = Name::make(*name_text);
    if (!name) return std::unexpected(ActionError::wrap(ActionError::Kind::Name, std::move(name.error())));
    return Action{*account, *name, std::move(*authorization), std::move(data)};
}

Result<Action, ActionError> Action::with_data(Action action, const JsonValue& args, bool strict) {
    char account[13], name[13];
    // The registry is keyed by text, so both names are written back into stack buffers. The views
    // point into those buffers and are used only inside this call.
    const std::string_view account_text(account, action.account.write_text(account));
    const std::string_view name_text(name, action.name.write_text(name));
    auto packed = pack_with_registry(account_text, name_text, args, strict);
    if (!packed) return std::unexpected(std::move(packed.error()));
    action.data = std::move(*packed);
    return action;
}

Result<Action, ActionError> Action::with_data_abi(Action action, const JsonValue& args, const ABI& abi, bool strict) {
    char name[13];
    Bytes out;
    const std::string_view type = abi.action_data_type(action.name, std::string_view(name, action.name.write_text(name)));
    // Unlike with_data, this wraps the ABI error without the "data" path prefix.
    if (auto r = encode_json(abi, type, args, out, strict); !r)
        return std::unexpected(ActionError::wrap(ActionError::Kind::ABI, std::move(r.error())));
    action.data = std::move(out);
    return action;
}

Result<JsonValue, ABIError> Action::decode_data_with_abi(const ABI& abi) const {
    // The stream reads the action's packed bytes as the type the ABI gives for this action name.
    ByteStream in(data.span());
    char name_buf[13];
    return decode_json(abi, in, abi.action_data_type(name, std::string_view(name_buf, name.write_text(name_buf))));
}

Result<JsonValue, ABIError> Action::decode_data() const {
    char account_buf[13];
    // Uses the same registry lookup as packing, so decoding needs the account's ABI registered; a
    // lookup error is returned as is.
    auto abi = get_abi(std::string_view(account_buf, account.write_text(account_buf)));
    if (!abi) return std::unexpected(std::move(abi.error()));
    return decode_data_with_abi(**abi);
}

namespace {

// {"account", "name", "authorization", "data"} with the given data member.
JsonValue action_object(const Action& a, JsonValue data) {
    // Members are pushed unchecked in this fixed order. to_json puts the decoded arguments in
    // data, and to_record puts the hex text there.
    JsonObject o;
    o.reserve(4);
    o.push_back_unchecked("account", a.account.to_string());
    o.push_back_unchecked("name", a.name.to_string());
    JsonArray levels;
    levels.reserve(a.authorization.size());
    for (const auto& level : a.authorization) levels.push_back(level.to_json());
    o.push_back_unchecked("authorization", std::move(levels));
    o.push_back_unchecked("data", std::move(data));
    return o;
}

}  // namespace

Result<JsonValue, ABIError> Action::to_json_with_abi(const ABI& abi) const {
    auto decoded = decode_data_with_abi(abi);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return action_object(*this, std::move(*decoded));
}

Result<JsonValue, ABIError> Action::to_json() const {
    char account_buf[13];
    auto abi = get_abi(std::string_view(account_buf, account.write_text(account_buf)));
    if (!abi) return std::unexpected(std::move(abi.error()));
    return to_json_with_abi(**abi);
}

JsonValue Action::to_record() const { return action_object(*this, data.to_hex()); }

std::string Action::debug_string() const {
    return "Action(" + account.to_string() + "::" + name.to_string() + " " + permission_levels_debug(authorization) +
           " data=" + data.to_hex() + ")";
}

// Field order must match from_bin: account, name, varuint count, levels, then data.
void Action::to_bin(Bytes& out) const {
    account.to_bin(out);
    name.to_bin(out);
    out.write_var_u32(static_cast<std::uint32_t>(authorization.size()));
    for (const auto& level : authorization) level.to_bin(out);
    data.to_bin(out);
}

Result<Action, SerializeError> Action::from_bin(ByteStream& in) {
    Action action;
    auto account = Name::from_bin(in);
    if (!account) return std::unexpected(std::move(account.error()));
    auto name = Name::from_bin(in);
    if (!name) return std::unexpected(std::move(name.error()));
    auto count = in.read_var_u32();
    if (!count) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(count.error())));
    action.account = *account;
    action.name = *name;
    // The count comes from the input, so the reservation is capped at 1024. Larger counts still
    // grow the vector, and each level must still be read from the stream in turn.
    action.authorization.reserve(std::min<std::uint32_t>(*count, 1024));
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto level = PermissionLevel::from_bin(in);
        if (!level) return std::unexpected(std::move(level.error()));
        action.authorization.push_back(*level);
    }
    auto data = Bytes::from_bin(in);
    if (!data) return std::unexpected(std::move(data.error()));
    action.data = std::move(*data);
    return action;
}

}  // namespace tovi
