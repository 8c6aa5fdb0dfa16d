// Downloading, verifying and staging the package the stored manifest names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/updater/update_state.h"

namespace vistelo {

// The payload of `update-progress`: {phase, received, total, percent, version}.
nlohmann::ordered_json update_progress_json(std::string_view phase, std::uint64_t received,
                                            std::uint64_t total, std::string_view version);

using ProgressSink =
    std::function<void(std::string_view phase, std::uint64_t received, std::uint64_t total)>;

struct StagedPackage {
    std::filesystem::path exe;  // the staged executable
    std::uint64_t size = 0;     // the package's size
};

// The blocking work: reuses a verified package of this version or downloads it (update.zip.part,
// checked by size and SHA-256, then update.zip), then stages it in the version folder.
Result<StagedPackage> download_and_stage(const UpdateManifest& manifest,
                                         const std::filesystem::path& update_folder,
                                         const HttpsOptions& http, UpdateState& state,
                                         const ProgressSink& progress);

// The command: one download at a time, the state kept from start to end.
Result<void> download_update(Context& ctx);

}  // namespace vistelo
