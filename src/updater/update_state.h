// The update machine's records and its one shared state: the manifest the service publishes,
// what a download has staged, the progress and the cancel flag; and where the service lives.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/src/http/https_client.h"

namespace vistelo {

class Context;

// The platform a manifest may name besides "" (any).
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-other";
#endif

// The package's largest size, announced or received.
inline constexpr std::uint64_t kMaxPackageBytes = 209'715'200;

// The manifest document of the update service; the field names are the wire names, in order.
struct UpdateManifest {
    std::uint32_t schema = 0;
    std::string version;
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string component_version;
    std::string notes;
    std::string pub_date;
    std::string page_url;
    std::string platform;
};

nlohmann::ordered_json to_json(const UpdateManifest& m);

// Reads the record from the document's text: each known field at most once, of its type (a null
// is a wrong type), the required ones present; unknown keys are ignored. The error is the
// reader's reason ("missing field `url`", "duplicate field `size`").
Result<UpdateManifest> read_manifest_record(std::string_view text);

// The whole manifest check on a fetched answer: an error document, the record, the status, each
// field's form. None: the manifest names no version newer than `current`.
Result<std::optional<UpdateManifest>> evaluate_manifest(std::uint16_t status, std::string_view body,
                                                        std::string_view current);

// Where the update service is and what the program replaces. The program registers the real
// values; tests point them at their own server, folders and programs.
struct UpdateConfig {
    std::string manifest_url;
    HttpsOptions http;              // for the version resource and the manifest (5 s phases)
    HttpsOptions download;          // for the package (15 s connect, 30 s receive)
    std::filesystem::path program;  // the installed executable that an update replaces
    std::filesystem::path helper;   // the program copied to run the update helper
    pid_t pid = 0;                  // the process the helper waits for
    std::string version;            // the running version
};

// The built-in configuration: this executable, this process, the service's URL. Under test,
// VISTELO_TEST_UPDATE_CONNECT_TO (a connect-to entry) and VISTELO_TEST_UPDATE_CA (a CA file) route
// the requests to the test's own server.
UpdateConfig default_update_config();
// The registered configuration, or the built-in one.
const UpdateConfig& update_config(Context& ctx);

struct UpdateState {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    // Behind the mutex:
    std::optional<UpdateManifest> manifest;
    std::optional<std::filesystem::path> ready_exe;
    std::string error;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool downloading = false;
};

// The registered state (created on first use).
UpdateState& update_state(Context& ctx);

// {phase, version, downloading, ready, received, total, error}.
nlohmann::ordered_json update_state_json(UpdateState& state);

// `s` without ASCII white space at both ends.
std::string_view trim_ascii(std::string_view s);

// A program under /usr or /opt belongs to the system's package manager, which updates it.
bool installed_by_system(const std::filesystem::path& program);
inline constexpr const char* kSystemInstalledNote =
    "本程序由系统的软件包管理器安装，请通过软件包管理器更新";

}  // namespace vistelo
