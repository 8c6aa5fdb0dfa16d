// The writer of the settings record: the indented file text, the compact reply text and the
// JSON value that patches are merged into.
#include <charconv>
#include <cmath>
#include <exception>

#include "src/json_text.h"
#include "src/settings/record.h"

namespace vistelo {

using json = nlohmann::json;

namespace {

// The shortest text that reads back to the same double, always with a fraction or an exponent.
void put_double(std::string& out, double d) {
    // JSON has no number for NaN or an infinity, so both come out as null, just like an unset
    // field.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out += text;
    // The value 1280.0 leaves to_chars as "1280" and becomes "1280.0"; "0.5" and "1e+22" already
    // carry a mark and stay as they are.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class I>
void put_integer(std::string& out, I v) {
    // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run out of
    // room here.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Appends JSON text to one string. The value() overloads call each other for nested members, and
// each container keeps its own `first` flag, while level_ is shared and must be raised and lowered
// in pairs by open() and close().
class Emitter {
  public:
    explicit Emitter(bool pretty) : pretty_(pretty) {}

    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

    void value(const std::optional<std::string>& v) {
        if (v)
            append_json_string(out_, *v);
        else
            out_ += "null";
    }
    void value(const std::optional<double>& v) {
        if (v)
            put_double(out_, *v);
        else
            out_ += "null";
    }
    template <class I>
    void value(const std::optional<I>& v) {
        if (v)
            put_integer(out_, *v);
        else
            out_ += "null";
    }
    // This non-template overload wins over the integer template above, which could not compile for
    // bool because std::to_chars rejects that type.
    void value(const std::optional<bool>& v) {
        if (v)
            value(*v);
        else
            out_ += "null";
    }
    void value(bool b) { out_ += b ? "true" : "false"; }
    void value(const std::vector<std::string>& list) {
        open('[');
        bool first = true;
        for (auto& s : list) {
            separate(first);
            append_json_string(out_, s);
        }
        close(']', first);
    }
    // Entries follow the map's own iteration order, which is unspecified, so two equal records may
    // differ in text.
    template <class T>
    void value(const std::unordered_map<std::string, T>& map) {
        open('{');
        bool first = true;
        for (auto& [k, v] : map) {
            separate(first);
            key(k);
            value(v);
        }
        close('}', first);
    }
    void value(const FilterState& f) {
        open('{');
        bool first = true;
        visit_filter_fields(f, [&](const char* name, const auto& member) {
            separate(first);
            key(name);
            value(member);
        });
        close('}', first);
    }
    void record(const AppSettings& s) {
        open('{');
        bool first = true;
        visit_fields(s, [&](const char* name, const auto& member) {
            separate(first);
            key(name);
            value(member);
        });
        close('}', first);
    }

  private:
    void open(char c) {
        out_ += c;
        ++level_;
    }
    void separate(bool& first) {
        if (!first) out_ += ',';
        first = false;
        if (pretty_) line();
    }
    void key(std::string_view k) {
        append_json_string(out_, k);
        out_ += pretty_ ? ": " : ":";
    }
    // The level drops before the line break, so the bracket lines up with the line that opened it.
    // `empty` is the caller's `first`, still true when nothing was written: an empty list stays
    // "[]" even in the indented form.
    void close(char c, bool empty) {
        --level_;
        if (!empty && pretty_) line();
        out_ += c;
    }
    void line() {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(2 * level_), ' ');
    }

    bool pretty_;
    int level_ = 0;
    std::string out_;
};

// A guess at the text's size, so that a record of several MB is built without regrowing.
std::size_t size_hint(const AppSettings& s) {
    // Only a starting capacity: escaping can make the text longer than this, and the string then
    // simply grows.
    std::size_t n = 2048;
    for (auto& d : s.recent_dirs) n += d.size() + 8;
    for (auto& [k, list] : s._custom_orders) {
        n += k.size() + 16;
        for (auto& p : list) n += p.size() + 12;
    }
    for (auto& [k, f] : s._filter_states) {
        n += k.size() + 256;
        for (auto& x : f.formats) n += x.size() + 12;
    }
    return n;
}

std::string render(const AppSettings& s, bool pretty) {
    Emitter e(pretty);
    e.reserve(size_hint(s));
    e.record(s);
    return e.take();
}

// ---- to a JSON value ----------------------------------------------------------------------------

json to_value(const std::optional<double>& v) {
    // Null for non-finite numbers matches the text form. It also lets a record equal itself when
    // compared, since NaN never equals NaN.
    return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}
template <class T>
json to_value(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
json to_value(bool b) { return json(b); }
json to_value(const std::vector<std::string>& list) { return json(list); }
json to_value(const FilterState& f) {
    json out = json::object();
    visit_filter_fields(
        f, [&](const char* name, const auto& member) { out[name] = to_value(member); });
    return out;
}
// Must stay below the vector and FilterState overloads: the inner to_value(v) call finds only
// those declared before this template.
template <class T>
json to_value(const std::unordered_map<std::string, T>& map) {
    json out = json::object();
    for (auto& [k, v] : map) out[k] = to_value(v);
    return out;
}

}  // namespace

// Unset fields become null instead of being left out. Objects compare by key, so the hash order of
// the maps cannot make an unchanged record look changed to modify_settings.
Result<json> settings_to_value(const AppSettings& s) {
    try {
        json out = json::object();
        visit_fields(s,
                     [&](const char* name, const auto& member) { out[name] = to_value(member); });
        return out;
    } catch (const std::exception& e) {
        return fail(json_error_text(e));
    }
}

std::string settings_file_text(const AppSettings& s) { return render(s, true); }

std::string serialize_settings(const AppSettings& s) { return render(s, false); }

// Builds the whole text first and hands it over in a single call. The view is valid only during
// that call, so `out` must not keep it.
Result<void> write_settings_json(const AppSettings& s, const ByteWriter& out) {
    return out(settings_file_text(s));
}

}  // namespace vistelo
