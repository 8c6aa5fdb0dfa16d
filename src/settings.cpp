// The settings record: its JSON readers and its two text forms.
#include "src/settings.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>

#include "base/text.h"

namespace vistelo {

using json = nlohmann::json;

namespace {

// The fields in declaration order; `f(name, member)` is called for each.
template <class S, class F>
void visit_fields(S& s, F&& f) {
    // This order fixes three things: the order of keys in the output, the meaning of positions
    // when the record comes as an array, and the bit each name has in CheckedBuilder.
    // _filter_states must stay at index 9 because CheckedBuilder::open tests for that position,
    // and a new field also changes kRecordFields.
    f("last_dir", s.last_dir);
    f("window_width", s.window_width);
    f("window_height", s.window_height);
    f("window_x", s.window_x);
    f("window_y", s.window_y);
    f("window_maximized", s.window_maximized);
    f("background", s.background);
    f("recent_dirs", s.recent_dirs);
    f("_custom_orders", s._custom_orders);
    f("_filter_states", s._filter_states);
    f("slideshow_ms", s.slideshow_ms);
    f("default_zoom", s.default_zoom);
    f("browser_view_mode", s.browser_view_mode);
    f("first_run_done", s.first_run_done);
    f("ocr_engine", s.ocr_engine);
    f("ocr_lang", s.ocr_lang);
    f("ocr_enhance", s.ocr_enhance);
    f("capture_enabled", s.capture_enabled);
    f("capture_full", s.capture_full);
    f("capture_region", s.capture_region);
    f("capture_window", s.capture_window);
    f("capture_full_edit", s.capture_full_edit);
    f("capture_region_edit", s.capture_region_edit);
    f("capture_window_edit", s.capture_window_edit);
    f("capture_ocr", s.capture_ocr);
    f("capture_dir", s.capture_dir);
    f("capture_format", s.capture_format);
    f("ui_bg_color", s.ui_bg_color);
    f("logging_enabled", s.logging_enabled);
    f("tray_on_close", s.tray_on_close);
    f("open_keys_enabled", s.open_keys_enabled);
}

// S is deduced with or without const, so one list serves the readers, which fill the members, and
// the writers, which only look at them.
template <class S, class F>
void visit_filter_fields(S& s, F&& f) {
    f("enabled", s.enabled);
    f("size_min", s.size_min);
    f("size_max", s.size_max);
    f("date_from", s.date_from);
    f("date_to", s.date_to);
    f("formats", s.formats);
    f("res_min", s.res_min);
    f("res_max", s.res_max);
}

// Must match the number of calls in visit_fields. Indexes 0 to 30 fit the 32-bit mask of seen
// fields.
constexpr std::size_t kRecordFields = 31;
// A record given as an array may stop after background, so 7 to 31 elements are accepted.
constexpr std::size_t kRecordRequiredInArray = 7;  // last_dir … background
constexpr std::size_t kFilterFields = 8;

// Index of a field name, or -1 for a name that is not a field.
template <class Visit>
int field_index(std::string_view name, Visit visit) {
    int found = -1, i = 0;
    visit([&](const char* field, auto&) {
        // A visit cannot be stopped early, so the test on found keeps the first match while i runs
        // on; window_x gives 3.
        if (found < 0 && name == field) found = i;
        ++i;
    });
    return found;
}

int record_field_index(std::string_view name) {
    static AppSettings probe;
    return field_index(name, [](auto&& f) { visit_fields(probe, f); });
}

int filter_field_index(std::string_view name) {
    static FilterState probe;
    return field_index(name, [](auto&& f) { visit_filter_fields(probe, f); });
}

// ---- reading values -------------------------------------------------------------------------

Result<void> read_into(const json& v, bool& out) {
    out = TRY(ArgConvert<bool>::from(v));
    return ok();
}

template <class T>
Result<void> read_into(const json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return ok();
    }
    out = TRY(ArgConvert<T>::from(v));
    return ok();
}

Result<void> read_into(const json& v, std::vector<std::string>& out) {
    out = TRY(ArgConvert<std::vector<std::string>>::from(v));
    return ok();
}

// Declared ahead because the readers call each other in a circle: read_into for a filter calls
// read_filter, which goes through read_struct back to read_into.
Result<FilterState> read_filter(const json& v);

// Must stand above the map reader. These overloads are in an unnamed namespace, which
// argument-dependent lookup does not search, so the template's call finds just those declared
// before it.
Result<void> read_into(const json& v, FilterState& out) {
    out = TRY(read_filter(v));
    return ok();
}

template <class T>
Result<void> read_into(const json& v, std::unordered_map<std::string, T>& out) {
    if (!v.is_object()) return fail(invalid_type(v, "a map"));
    out.clear();
    out.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
        T value{};
        // One bad entry fails the whole map. The entries already stored do not matter, as
        // read_struct drops its half-filled result.
        TRY_VOID(read_into(it.value(), value));
        out.insert_or_assign(it.key(), std::move(value));
    }
    return ok();
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return format_text("invalid length {}, expected {}", n, expected);
}

// A struct read by key (unknown keys skipped, missing keys left at their empty state) or by
// position. `required` names the fields that must be present when read by key.
template <class S, class Visit>
Result<S> read_struct(const json& v, Visit visit, std::size_t field_count,
                      std::size_t min_positional, std::string_view struct_name,
                      std::initializer_list<const char*> required) {
    S out{};
    if (v.is_object()) {
        Result<void> status = ok();
        visit(out, [&](const char* name, auto& member) {
            // The visit runs through all fields regardless, so the first failure is kept and the
            // remaining fields are passed over.
            if (!status) return;
            auto it = v.find(name);
            if (it == v.end()) {
                // Filters require enabled and formats. The record's list is empty, so {} reads as
                // a record with nothing set.
                for (const char* r : required)
                    if (std::strcmp(r, name) == 0)
                        status = fail(format_text("missing field `{}`", name));
                return;
            }
            status = read_into(*it, member);
        });
        if (!status) return std::move(status).take_error();
        return out;
    }
    if (v.is_array()) {
        std::string expected = format_text("struct {} with {} elements", struct_name, field_count);
        // Six elements for the record give "invalid length 6, expected struct AppSettings with 31
        // elements".
        if (v.size() < min_positional) return fail(invalid_length(v.size(), expected));
        if (v.size() > field_count)
            return fail(invalid_length(v.size(), "fewer elements in array"));
        Result<void> status = ok();
        std::size_t i = 0;
        visit(out, [&](const char*, auto& member) {
            if (status && i < v.size()) status = read_into(v[i], member);
            ++i;
        });
        if (!status) return std::move(status).take_error();
        return out;
    }
    return fail(invalid_type(v, format_text("struct {}", struct_name)));
}

Result<FilterState> read_filter(const json& v) {
    // Minimum and full count are the same, so a filter in array form must give all eight values.
    return read_struct<FilterState>(v, [](FilterState& s, auto&& f) { visit_filter_fields(s, f); },
                                    kFilterFields, kFilterFields, "FilterState",
                                    {"enabled", "formats"});
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the user reads the rest.
std::string reader_message(const std::exception& e) {
    std::string_view m = e.what();
    if (!m.empty() && m.front() == '[') {
        auto close = m.find("] ");
        if (close != std::string_view::npos) m.remove_prefix(close + 2);
    }
    return std::string(m);
}

// ---- parsing a text ----------------------------------------------------------------------------

// Builds the parsed value from the parser's events and rejects a field named twice: a parsed
// value holds each key once, so this must be caught while the text is read. Only the record and
// its filters are structs; inside the per-folder maps a repeated key is no error and the later
// entry wins.
class CheckedBuilder : public nlohmann::json_sax<json> {
  public:
    explicit CheckedBuilder(json& root) : root_(root) {}

    const std::string& error() const { return error_; }

    bool null() override { return add(nullptr); }
    bool boolean(bool v) override { return add(v); }
    bool number_integer(number_integer_t v) override { return add(v); }
    bool number_unsigned(number_unsigned_t v) override { return add(v); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t& v) override { return add(std::move(v)); }
    bool binary(binary_t& v) override { return add(json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        int index = -1;
        if (f.role == Role::Record) {
            index = record_field_index(k);
            // Set anew at each key of the record, so it speaks of the latest one: open uses it to
            // tell whether the coming value is the filter map.
            f.key_is_filter_map = k == "_filter_states";
        } else if (f.role == Role::Filter) {
            index = filter_field_index(k);
        }
        if (index >= 0) {
            // Example: window_x has index 3 and bit 8. Its first use sets the bit; a second finds
            // it set and stops the parse, even if both values agree.
            std::uint32_t bit = 1u << index;
            if (f.seen & bit) {
                error_ = format_text("duplicate field `{}`", k);
                return false;
            }
            f.seen |= bit;
        }
        // Makes the slot for a new key or returns the old one, so a repeated map key is
        // overwritten by the later value. The pointer stays good as more keys are added, because
        // map nodes do not move. This comes last since k is moved from.
        slot_ = &f.value->get_ref<json::object_t&>()[std::move(k)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = reader_message(e);
        return false;
    }

  private:
    // The role says how names in a container are treated: duplicates are looked for in Record and
    // Filter alone. RecordArray is the record in array form, tracked to find the filters at their
    // position.
    enum class Role { Record, RecordArray, FilterMap, Filter, Other };
    struct Frame {
        // Points into the tree being built. It stays valid while the frame is open, since the
        // parent container gets no further element until this one closes.
        json* value;
        Role role;
        std::size_t count = 0;  // elements so far, in an array
        bool key_is_filter_map = false;
        std::uint32_t seen = 0;  // fields named so far, in a struct
    };

    // Places a new value where the parser is: the root, the next array element or the slot of
    // the last key.
    template <class V>
    json* place(V&& v) {
        if (frames_.empty()) {
            root_ = json(std::forward<V>(v));
            return &root_;
        }
        Frame& top = frames_.back();
        if (top.value->is_array()) {
            ++top.count;
            auto& array = top.value->get_ref<json::array_t&>();
            array.emplace_back(std::forward<V>(v));
            return &array.back();
        }
        *slot_ = json(std::forward<V>(v));
        return slot_;
    }

    template <class V>
    bool add(V&& v) {
        place(std::forward<V>(v));
        return true;
    }

    // Works out the role before placing the value, because place raises the parent's count: when
    // the tenth element opens, count is still 9.
    bool open(bool is_object) {
        Role role = Role::Other;
        if (frames_.empty()) {
            role = is_object ? Role::Record : Role::RecordArray;
        } else {
            const Frame& parent = frames_.back();
            switch (parent.role) {
                case Role::Record:
                    if (parent.key_is_filter_map) role = Role::FilterMap;
                    break;
                case Role::RecordArray:
                    if (parent.count == 9) role = Role::FilterMap;  // position of _filter_states
                    break;
                case Role::FilterMap:
                    // A filter in array form has no names to repeat, so it gets Other, as does a
                    // container inside a filter.
                    if (parent.value->is_object() && is_object) role = Role::Filter;
                    break;
                default:
                    break;
            }
        }
        // The empty container goes into the tree first and is filled in place, so the frame must
        // hold the address that place returned.
        json* value = place(is_object ? json::value_t::object : json::value_t::array);
        frames_.push_back(Frame{value, role});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    json& root_;
    json* slot_ = nullptr;
    std::vector<Frame> frames_;
    std::string error_;
};

// ---- writing ------------------------------------------------------------------------------------

void put_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fall under the control-character test. With it, UTF-8 text is copied unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The shortest text that reads back to the same double, always with a fraction or an exponent.
void put_double(std::string& out, double d) {
    // JSON has no infinity or NaN; null reads back as unset.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[32];
    // Without a precision, to_chars gives the shortest exact form, at most 24 characters for a
    // double.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out += text;
    // 1280 gets ".0" appended and becomes 1280.0, while 1e+30 is left alone.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class I>
void put_integer(std::string& out, I v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

class Emitter {
  public:
    explicit Emitter(bool pretty) : pretty_(pretty) {}

    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

    void value(const std::optional<std::string>& v) {
        if (v)
            put_string(out_, *v);
        else
            out_ += "null";
    }
    void value(const std::optional<double>& v) {
        if (v)
            put_double(out_, *v);
        else
            out_ += "null";
    }
    // Serves the integer members. Strings, doubles and switches have overloads of their own, which
    // win over a template; to_chars takes no bool.
    template <class I>
    void value(const std::optional<I>& v) {
        if (v)
            put_integer(out_, *v);
        else
            out_ += "null";
    }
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
            put_string(out_, s);
        }
        // first is still true when nothing was written, which makes close put the bracket right
        // behind the opening one: [].
        close(']', first);
    }
    template <class T>
    void value(const std::unordered_map<std::string, T>& map) {
        open('{');
        bool first = true;
        // Entries come in the unordered map's iteration order, neither sorted nor in the order
        // they were added.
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
    // The level rises after the opening sign and falls before the closing one. In the indented
    // form, names in the record stand behind 2 blanks, entries of recent_dirs behind 4, and its
    // closing bracket behind 2 again.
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
        put_string(out_, k);
        out_ += pretty_ ? ": " : ":";
    }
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
    std::size_t n = 2048;
    // The 8 covers two quotes, a comma, a line break and four blanks of indent. Escapes are not
    // counted; a low guess costs a regrowth and no text.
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
    // Matches put_double. A NaN kept here would make two values of the same record unequal, as NaN
    // does not equal itself.
    return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}
template <class T>
json to_value(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
json to_value(bool b) {
    return json(b);
}
json to_value(const std::vector<std::string>& list) {
    return json(list);
}
// Must stand above the map overload, for the same lookup reason as with read_into.
json to_value(const FilterState& f) {
    json out = json::object();
    visit_filter_fields(
        f, [&](const char* name, const auto& member) { out[name] = to_value(member); });
    return out;
}
template <class T>
json to_value(const std::unordered_map<std::string, T>& map) {
    json out = json::object();
    // The JSON object sorts its keys, so the map's iteration order leaves no trace and equal
    // records give equal values.
    for (auto& [k, v] : map) out[k] = to_value(v);
    return out;
}

}  // namespace

// These defaults are for a record made from nothing; reading {} does not apply them and leaves
// background unset.
AppSettings app_settings_default() {
    AppSettings s;
    s.background = "dark";
    return s;
}

Result<AppSettings> deserialize_settings_value(const json& value) {
    return read_struct<AppSettings>(value, [](AppSettings& s, auto&& f) { visit_fields(s, f); },
                                    kRecordFields, kRecordRequiredInArray, "AppSettings", {});
}

// Works in two passes: the parse catches syntax errors and repeated names, then the finished value
// is checked for kinds and ranges.
Result<AppSettings> deserialize_settings(std::string_view text) {
    // The parser would skip a byte-order mark; a settings file must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
    json value;
    CheckedBuilder builder(value);
    bool parsed = false;
    try {
        // The last two arguments make text after the value an error and forbid comments.
        parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                 true, false);
    } catch (const std::exception& e) {
        return fail(reader_message(e));
    }
    // A false result comes from parse_error or from a repeated key, and both set the error text
    // before returning.
    if (!parsed) return fail(builder.error());
    return deserialize_settings_value(value);
}

Result<json> settings_to_value(const AppSettings& s) {
    try {
        // Unset members are entered as null, so no key is left out.
        json out = json::object();
        visit_fields(s,
                     [&](const char* name, const auto& member) { out[name] = to_value(member); });
        return out;
    } catch (const std::exception& e) {
        return fail(reader_message(e));
    }
}

std::string settings_file_text(const AppSettings& s) {
    return render(s, true);
}

std::string serialize_settings(const AppSettings& s) {
    return render(s, false);
}

Result<void> write_settings_json(const AppSettings& s, const ByteWriter& out) {
    // The whole text is handed over in one call, and the result of that call is returned as it is.
    return out(settings_file_text(s));
}

}  // namespace vistelo
