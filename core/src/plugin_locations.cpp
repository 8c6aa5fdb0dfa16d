/*
 * Works out folders and plug-in facts from a Locations value: whether the copy is installed, where
 * logs go, where plug-ins are searched for and where the user's own belong. The installed test
 * decides most of these answers, and it rests on a component-wise path comparison that also labels
 * plug-in folders. The look-up and the labels share one ordered list of base folders. Paths are
 * compared as text; the disk is touched only to find a plug-in's folder and to read its manifest.
 */
#include "core/src/plugin_locations.h"

#include <fstream>
#include <sstream>

#include "base/text.h"
#include "core/src/image_loader/codecs.h"

namespace vistelo {

fs::path log_dir_for(const Locations& loc) {
    if (is_installed(loc)) return roaming_product_dir(loc) / "logs";
    if (!loc.exe_dir || loc.exe_dir->empty()) return {};
    return *loc.exe_dir / "logs";
}

void to_json(nlohmann::json& j, const PluginManifest& m) {
    j = nlohmann::json{{"name", m.name},         {"description", m.description},
                       {"version", m.version},   {"vendor", m.vendor},
                       {"license", m.license},   {"copyright", m.copyright},
                       {"homepage", m.homepage}, {"usage", m.usage}};
}

// Both sides are normalised first, so "/usr/../home" is not below "/usr", and "/optical" is not
// below "/opt". Links are not resolved.
bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.lexically_normal();
    auto q = prefix.lexically_normal();
    auto pi = p.begin();
    for (auto qi = q.begin(); qi != q.end(); ++qi, ++pi) {
        if (qi->empty()) continue;  // trailing separator of a folder path
        if (pi == p.end() || *pi != *qi) return false;
    }
    return true;
}

bool is_installed(const Locations& loc) {
    if (!loc.exe_dir) return false;
    const auto& dir = *loc.exe_dir;
    if (path_starts_with(dir, "/usr") || path_starts_with(dir, "/opt")) return true;
    // An unknown data folder is ruled out first, because joining it would give the relative prefix
    // "Vistelo".
    return !loc.local_data.empty() && path_starts_with(dir, loc.local_data / "Vistelo");
}

fs::path roaming_data_dir(const Locations& loc) {
    return loc.roaming_data.empty() ? fs::path(".") : loc.roaming_data;
}

fs::path roaming_product_dir(const Locations& loc) { return roaming_data_dir(loc) / "Vistelo"; }

std::vector<std::pair<std::string, fs::path>> base_dir_candidates(const Locations& loc) {
    std::vector<std::pair<std::string, fs::path>> out;
    // The order is the search order: a plug-in beside the executable wins over one with the same
    // id in the user's folder.
    if (loc.exe_dir) out.emplace_back("exe", *loc.exe_dir);
    if (is_installed(loc)) out.emplace_back("user", roaming_product_dir(loc));
    return out;
}

std::vector<fs::path> plugin_base_dirs(const Locations& loc) {
    std::vector<fs::path> out;
    for (auto& [label, dir] : base_dir_candidates(loc)) out.push_back(dir);
    return out;
}

std::optional<fs::path> find_in_plugin_dirs(const Locations& loc, const std::string& id) {
    for (auto& base : plugin_base_dirs(loc)) {
        auto candidate = base / "plugin" / id;
        std::error_code ec;
        // With an error code, a folder that cannot be examined counts as absent instead of
        // throwing.
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string plugin_location_label(const Locations& loc, const fs::path& folder) {
    for (auto& [label, base] : base_dir_candidates(loc))
        if (path_starts_with(folder, base / "plugin")) return label;
    return "other";
}

fs::path user_plugin_dir(const Locations& loc) {
    if (loc.exe_dir && !is_installed(loc)) return *loc.exe_dir / "plugin";
    return roaming_product_dir(loc) / "plugin";
}

fs::path user_plugin_path(const Locations& loc, const std::string& id) {
    return user_plugin_dir(loc) / id;
}

std::optional<PluginManifest> read_plugin_manifest(const fs::path& folder) {
    // A manifest is a few lines of text; anything far larger is not one.
    auto text = codec::read_small_file((folder / "plugin.json").string(), 1u << 20);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    // Exceptions are switched off here, so malformed JSON comes back as a discarded value.
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    // A missing key or a value that is not a string becomes empty text, so "{}" is still a
    // manifest.
    auto field = [&](const char* key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return PluginManifest{field("name"),     field("description"), field("version"),
                          field("vendor"),   field("license"),     field("copyright"),
                          field("homepage"), field("usage")};
}

}  // namespace vistelo
