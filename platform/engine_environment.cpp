/*
 * Changes environment variables for this process and keeps, beside each change, what the user had
 * there, so that the two can be told apart later. Setting and prepending record a name on the
 * first call, and giving it back restores the user's value and drops the record.
 * program_environment builds from both sources what a program started for the user gets. One mutex
 * guards the shared list in each of these functions.
 */
#include "platform/engine_environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace vistelo::platform {

namespace {

// A variable set for the engine, and what the user had in it.
struct Changed {
    std::string name;
    // Unset is not the same as empty: an empty value is given back as empty, an absent one is
    // removed from the environment.
    std::optional<std::string> users;
};

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::vector<Changed>& changed() {
    static std::vector<Changed> list;
    return list;
}

std::vector<Changed>::iterator find(std::vector<Changed>& list, std::string_view name) {
    return std::find_if(list.begin(), list.end(), [&](const Changed& c) { return c.name == name; });
}

// Cuts at the first '=', so A=b=c gives A; an entry without '=' is taken whole.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void restore(const Changed& c) {
    if (c.users)
        setenv(c.name.c_str(), c.users->c_str(), 1);
    else
        unsetenv(c.name.c_str());
}

}  // namespace

bool set_for_engine(const std::string& name, const std::string& value) {
    std::lock_guard guard(lock());
    auto& list = changed();
    // For a name already on the list getenv would return our own value, so the recorded one
    // decides. A variable the user set to nothing still counts as set.
    auto it = find(list, name);
    // Only a variable the user had not set is ours to set, and to set again.
    if (it != list.end() ? it->users.has_value() : std::getenv(name.c_str()) != nullptr)
        return false;
    if (it == list.end()) list.push_back({name, std::nullopt});
    setenv(name.c_str(), value.c_str(), 1);
    return true;
}

void prepend_for_engine(const std::string& name, const std::string& entry) {
    std::lock_guard guard(lock());
    auto& list = changed();
    auto it = find(list, name);
    if (it == list.end()) {
        // Read only on the first call. With /a from the user, prepending /e gives /e:/a, and
        // prepending /f later gives /f:/a, not /f:/e:/a.
        const char* users = std::getenv(name.c_str());
        list.push_back({name, users ? std::optional<std::string>(users) : std::nullopt});
        it = list.end() - 1;
    }
    // An empty list, or an empty entry in it, means the current folder to the loader: the user's
    // list goes on after ours only where it names something.
    const std::string value = it->users && !it->users->empty() ? entry + ":" + *it->users : entry;
    setenv(name.c_str(), value.c_str(), 1);
}

void give_back_from_engine(const std::string& name) {
    std::lock_guard guard(lock());
    auto& list = changed();
    auto it = find(list, name);
    if (it == list.end()) return;
    restore(*it);
    // With the record gone, a later call reads the user's value from the environment afresh.
    list.erase(it);
}

std::vector<std::string> engine_variables() {
    std::lock_guard guard(lock());
    std::vector<std::string> names;
    for (const auto& c : changed()) names.push_back(c.name);
    return names;
}

std::optional<std::string> users_value(const std::string& name) {
    std::lock_guard guard(lock());
    auto& list = changed();
    auto it = find(list, name);
    return it == list.end() ? std::nullopt : it->users;
}

std::vector<std::string> program_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::lock_guard guard(lock());
    auto& list = changed();
    auto replaced = [&](std::string_view name) {
        return std::any_of(overrides.begin(), overrides.end(),
                           [&](auto& o) { return o.first == name; });
    };
    std::vector<std::string> out;
    // environ itself can be null, after clearenv for example.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto name = name_of(entry);
        if (find(list, name) == list.end() && !replaced(name)) out.emplace_back(entry);
    }
    for (const auto& c : list)
        if (c.users && !replaced(c.name)) out.push_back(c.name + "=" + *c.users);
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

}  // namespace vistelo::platform
