/*
 * Turns the JSON values of a command's payload into typed C++ values, or into an error text that
 * names what was found and what was expected. A conversion checks the JSON kind first and, for
 * integers, the range; lists convert element by element and stop at the first failure. Args finds
 * a key's value through lookup, and the templates in the header pass that value to the matching
 * ArgConvert and wrap its reason with the key and the command name.
 */
#include "src/args.h"

#include <cmath>
#include <limits>

#include "base/base64.h"
#include "base/text.h"
#include "src/paths.h"

namespace vistelo {

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // Signed and unsigned values are read through their own types, so that an unsigned value
        // above 2^63-1 is not printed as a negative number.
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        case json::value_t::discarded: break;
    }
    return "value";
}

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

namespace {

// Integers of either JSON sign, range-checked into [lo, hi].
template <class T>
Result<T> integer_in_range(const json& v, std::string_view expected) {
    // This test has to come first: is_number_integer() is true for unsigned values too, and 2^64-1
    // read as int64 would become -1.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // With T = uint8_t, 300 exceeds 255 and fails with "invalid value: integer `300`, expected
        // u8".
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail("invalid value: integer `" + std::to_string(u) + "`, expected " +
                        std::string(expected));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The upper bound is compared as unsigned because the maximum of uint64_t does not fit an
        // int64; the i > 0 test keeps a negative value out of that cast. With T = uint32_t, -1
        // fails on the lower bound 0.
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (i > 0 && static_cast<std::uint64_t>(i) >
                          static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return fail("invalid value: integer `" + std::to_string(i) + "`, expected " +
                        std::string(expected));
        return static_cast<T>(i);
    }
    // A floating point value ends here even when it is whole: 3.0 is not taken as the integer 3.
    return fail(invalid_type(v, expected));
}

// Accepts integers as well as floating point values; integers beyond 2^53 may lose their last
// digits in the double.
Result<double> number(const json& v, std::string_view expected) {
    if (v.is_number()) return v.get<double>();
    return fail(invalid_type(v, expected));
}

}  // namespace

Result<std::string> ArgConvert<std::string>::from(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return fail(invalid_type(v, "a string"));
}
Result<bool> ArgConvert<bool>::from(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return fail(invalid_type(v, "a boolean"));
}
Result<std::uint8_t> ArgConvert<std::uint8_t>::from(const json& v) {
    return integer_in_range<std::uint8_t>(v, "u8");
}
Result<std::uint32_t> ArgConvert<std::uint32_t>::from(const json& v) {
    return integer_in_range<std::uint32_t>(v, "u32");
}
Result<std::uint64_t> ArgConvert<std::uint64_t>::from(const json& v) {
    return integer_in_range<std::uint64_t>(v, "u64");
}
Result<std::int32_t> ArgConvert<std::int32_t>::from(const json& v) {
    return integer_in_range<std::int32_t>(v, "i32");
}
Result<float> ArgConvert<float>::from(const json& v) {
    auto d = TRY(number(v, "f32"));
    return static_cast<float>(d);
}
Result<double> ArgConvert<double>::from(const json& v) { return number(v, "f64"); }

Result<std::vector<std::string>> ArgConvert<std::vector<std::string>>::from(const json& v) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    // One element that is not a string fails the whole list; an empty array gives an empty vector.
    for (auto& e : v) out.push_back(TRY(ArgConvert<std::string>::from(e)));
    return out;
}
// Bytes come as base64 text (the bridge sends typed arrays so: a number array costs the page and
// the JSON tree dozens of times the body's size) or, from older callers, as an array of numbers.
Result<std::vector<std::uint8_t>> ArgConvert<std::vector<std::uint8_t>>::from(const json& v) {
    if (v.is_string()) {
        auto bytes = decode_base64(v.get_ref<const std::string&>());
        if (!bytes)
            return fail(std::string("invalid value: text that is not base64, expected bytes"));
        return std::move(*bytes);
    }
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    // Each number must fit a byte: [1, 256] fails at the second element.
    for (auto& e : v) out.push_back(TRY(ArgConvert<std::uint8_t>::from(e)));
    return out;
}
// Returns a copy of the object, so the result does not depend on the payload's lifetime.
Result<json> ArgConvert<json>::from(const json& v) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    return v;
}

// Only the pointer and the view are kept for the payload and the key list, so both must outlive
// this object; the command and window names are owned.
Args::Args(std::string command, const json* payload, std::string_view normalized_keys,
           std::string window)
    : command_(std::move(command)),
      payload_(payload),
      normalized_keys_(normalized_keys),
      window_(std::move(window)) {}

Error Args::invalid(std::string_view key, std::string_view reason) const {
    return Error{format_text("invalid args `{}` for command `{}`: {}", key, command_, reason)};
}

// A bytes payload fails even for an optional key. A payload that is not an object counts as
// lacking the key, which gives a null pointer when the key is optional. A key present with JSON
// null is found, and the caller decides what null means. The pointer refers into the payload.
Result<const json*> Args::lookup(std::string_view key, bool required) const {
    if (!payload_)
        return invalid(
            key, format_text(
                     "command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_, key));
    const json* found = nullptr;
    if (payload_->is_object()) {
        auto it = payload_->find(key);
        if (it != payload_->end()) found = &*it;
    }
    if (!found && required)
        return invalid(key, format_text("command {} missing required key {}", command_, key));
    return found;
}

// Compares whole items: in "path,dest" the key "pat" matches nothing. Blanks around a comma would
// count as part of the item.
bool Args::is_normalized(std::string_view key) const {
    std::string_view rest = normalized_keys_;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        if (item == key) return true;
        // The last item has no comma. Without this break, npos + 1 would wrap to 0, nothing would
        // be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string Args::normalize(std::string s) { return normalize_path_arg(s); }

}  // namespace vistelo
