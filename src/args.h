// Typed readers of a command's JSON arguments, with the exact invalid-argument texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vistelo {

using json = nlohmann::json;

// Converting one JSON value into an argument type; the error is the reader's reason text
// ("invalid type: null, expected a string"). Specialised for every argument kind below.
template <class T>
struct ArgConvert;

template <>
struct ArgConvert<std::string> {
    static Result<std::string> from(const json& v);
};
template <>
struct ArgConvert<bool> {
    static Result<bool> from(const json& v);
};
template <>
struct ArgConvert<std::uint8_t> {
    static Result<std::uint8_t> from(const json& v);
};
template <>
struct ArgConvert<std::uint32_t> {
    static Result<std::uint32_t> from(const json& v);
};
template <>
struct ArgConvert<std::uint64_t> {
    static Result<std::uint64_t> from(const json& v);
};
template <>
struct ArgConvert<std::int32_t> {
    static Result<std::int32_t> from(const json& v);
};
template <>
struct ArgConvert<float> {
    static Result<float> from(const json& v);
};
template <>
struct ArgConvert<double> {
    static Result<double> from(const json& v);
};
template <>
struct ArgConvert<std::vector<std::string>> {
    static Result<std::vector<std::string>> from(const json& v);
};
template <>
struct ArgConvert<std::vector<std::uint8_t>> {
    static Result<std::vector<std::uint8_t>> from(const json& v);
};
// A record argument that its command reads field by field.
template <>
struct ArgConvert<json> {
    static Result<json> from(const json& v);
};

// How the reader describes a JSON value it did not expect ("string \"x\"", "integer `3`").
std::string describe_json_value(const json& v);
std::string invalid_type(const json& v, std::string_view expected);

class Args {
  public:
    // `payload` null: the call carried a raw-bytes payload, which has no keys. The keys of
    // `normalized_keys` and of `path_keys` (comma-separated) hold file system paths.
    Args(std::string command, const json* payload, std::string_view normalized_keys = {},
         std::string window = "main", std::string_view path_keys = {});

    const std::string& command() const { return command_; }
    // Label of the window whose page made the call.
    const std::string& window() const { return window_; }

    // A required argument. Path arguments marked in the command table are normalised, and a path
    // that is relative or holds a NUL character is refused: the system would read it against
    // the program's own working folder, or cut it short at the NUL and name another file.
    template <class T>
    Result<T> get(std::string_view key) const {
        auto v = TRY(lookup(key, true));
        return convert<T>(key, *v);
    }

    // An optional argument: missing or null is absent.
    template <class T>
    Result<std::optional<T>> opt(std::string_view key) const {
        auto v = TRY(lookup(key, false));
        if (!v || v->is_null()) return std::optional<T>{};
        auto value = TRY(convert<T>(key, *v));
        return std::optional<T>(std::move(value));
    }

    // The whole payload object, for records read field by field.
    const json* payload() const { return payload_; }

    // "invalid args `key` for command `name`: reason"
    Error invalid(std::string_view key, std::string_view reason) const;

  private:
    Result<const json*> lookup(std::string_view key, bool required) const;

    template <class T>
    Result<T> convert(std::string_view key, const json& v) const {
        auto r = ArgConvert<T>::from(v);
        if (!r) return invalid(key, r.error());
        if constexpr (std::is_same_v<T, std::string>) {
            return path_checked(key, std::move(r).value());
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            for (auto& s : *r) s = TRY(path_checked(key, std::move(s)));
        }
        return r;
    }

    // Normalises and checks the value of a path key; other keys pass unchanged.
    Result<std::string> path_checked(std::string_view key, std::string value) const;

    std::string command_;
    const json* payload_;
    std::string_view normalized_keys_;
    std::string window_;
    std::string_view path_keys_;
};

}  // namespace vistelo
