// The strict reader of the settings record: from a JSON text or an already parsed value.
#include "src/settings/record.h"

#include <cstring>
#include <exception>

#include "base/text.h"

namespace vistelo {

using json = nlohmann::json;

namespace {

constexpr std::size_t kRecordRequiredInArray = 7;  // last_dir … background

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

Result<FilterState> read_filter(const json& v);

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
            if (!status) return;
            auto it = v.find(name);
            if (it == v.end()) {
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
    return read_struct<FilterState>(v, [](FilterState& s, auto&& f) { visit_filter_fields(s, f); },
                                    kFilterFields, kFilterFields, "FilterState",
                                    {"enabled", "formats"});
}

// ---- parsing a text ----------------------------------------------------------------------------

// Where the per-folder filters are in the record, found by their key in the field list.
int filter_states_index() {
    static const int index = record_field_index("_filter_states");
    return index;
}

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
            f.key_is_filter_map = index == filter_states_index();
        } else if (f.role == Role::Filter) {
            index = filter_field_index(k);
        }
        if (index >= 0) {
            std::uint32_t bit = 1u << index;
            if (f.seen & bit) {
                error_ = format_text("duplicate field `{}`", k);
                return false;
            }
            f.seen |= bit;
        }
        slot_ = &f.value->get_ref<json::object_t&>()[std::move(k)];
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error_ = json_error_text(e);
        return false;
    }

  private:
    enum class Role { Record, RecordArray, FilterMap, Filter, Other };
    struct Frame {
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
                    if (parent.count == static_cast<std::size_t>(filter_states_index()))
                        role = Role::FilterMap;
                    break;
                case Role::FilterMap:
                    if (parent.value->is_object() && is_object) role = Role::Filter;
                    break;
                default: break;
            }
        }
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

}  // namespace

Result<AppSettings> deserialize_settings_value(const json& value) {
    return read_struct<AppSettings>(value, [](AppSettings& s, auto&& f) { visit_fields(s, f); },
                                    kRecordFields, kRecordRequiredInArray, "AppSettings", {});
}

Result<AppSettings> deserialize_settings(std::string_view text) {
    // The parser would skip a byte-order mark; a settings file must not carry one.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
    json value;
    CheckedBuilder builder(value);
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                 true, false);
    } catch (const std::exception& e) {
        return fail(json_error_text(e));
    }
    if (!parsed) return fail(builder.error());
    return deserialize_settings_value(value);
}

}  // namespace vistelo
