#include "platform/engine_environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace vistelo::platform {

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::vector<std::string>& changed() {
    static std::vector<std::string> list;
    return list;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool set_for_engine(const std::string& name, const std::string& value) {
    std::lock_guard guard(lock());
    auto& list = changed();
    const bool ours = std::find(list.begin(), list.end(), name) != list.end();
    // Only a variable the user had not set is ours to set, and to set again.
    if (!ours && std::getenv(name.c_str())) return false;
    if (!ours) list.push_back(name);
    setenv(name.c_str(), value.c_str(), 1);
    return true;
}

void give_back_from_engine(const std::string& name) {
    std::lock_guard guard(lock());
    auto& list = changed();
    auto it = std::find(list.begin(), list.end(), name);
    if (it == list.end()) return;
    unsetenv(name.c_str());
    list.erase(it);
}

std::vector<std::string> engine_variables() {
    std::lock_guard guard(lock());
    return changed();
}

std::vector<std::string> program_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::lock_guard guard(lock());
    const auto& list = changed();
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto name = name_of(entry);
        const bool engine_only = std::find(list.begin(), list.end(), name) != list.end();
        const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                          [&](auto& o) { return o.first == name; });
        if (!engine_only && !replaced) out.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

}  // namespace vistelo::platform
