// Where optional components live: installed or portable copy, plug-in base folders, manifests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vistelo {

namespace fs = std::filesystem;

// The facts the plug-in rules are computed from; the application reads them from the system
// (`current_locations()` in src/system_hooks.h).
struct Locations {
    std::optional<fs::path> exe_dir;  // folder of the running executable
    fs::path roaming_data;            // $XDG_CONFIG_HOME ("." when unknown)
    fs::path local_data;              // $XDG_DATA_HOME ("" when unknown)
};

struct PluginManifest {
    std::string name, description, version, vendor, license, copyright, homepage, usage;
};
void to_json(nlohmann::json& j, const PluginManifest& m);

bool is_installed(const Locations& loc);
fs::path roaming_data_dir(const Locations& loc);
fs::path roaming_product_dir(const Locations& loc);  // roaming data / "Vistelo"
std::vector<std::pair<std::string, fs::path>> base_dir_candidates(const Locations& loc);
std::vector<fs::path> plugin_base_dirs(const Locations& loc);
std::optional<fs::path> find_in_plugin_dirs(const Locations& loc, const std::string& id);
std::string plugin_location_label(const Locations& loc, const fs::path& folder);
fs::path user_plugin_dir(const Locations& loc);
fs::path user_plugin_path(const Locations& loc, const std::string& id);
// The log folder: the config product folder's "logs" for an installed copy, "logs" beside the
// executable for a portable one; empty when it cannot be had.
fs::path log_dir_for(const Locations& loc);
std::optional<PluginManifest> read_plugin_manifest(const fs::path& folder);

// True when `path` equals `prefix` or lies below it, compared by whole components.
bool path_starts_with(const fs::path& path, const fs::path& prefix);

}  // namespace vistelo
