// The settings record's defaults and the look-up of its fields by name.
#include "src/settings/record.h"

namespace vistelo {

namespace {

// Index of a field name in a field list, or -1.
template <class Visit>
int field_index(std::string_view name, Visit visit) {
    int found = -1, i = 0;
    visit([&](const char* field, auto&) {
        if (found < 0 && name == field) found = i;
        ++i;
    });
    return found;
}

}  // namespace

int record_field_index(std::string_view name) {
    static AppSettings probe;
    return field_index(name, [](auto&& f) { visit_fields(probe, f); });
}

int filter_field_index(std::string_view name) {
    static FilterState probe;
    return field_index(name, [](auto&& f) { visit_filter_fields(probe, f); });
}

std::string json_error_text(const std::exception& e) {
    std::string_view m = e.what();
    if (!m.empty() && m.front() == '[') {
        auto close = m.find("] ");
        if (close != std::string_view::npos) m.remove_prefix(close + 2);
    }
    return std::string(m);
}

AppSettings app_settings_default() {
    AppSettings s;
    s.background = "dark";
    return s;
}

}  // namespace vistelo
