// Text-recognition plug-ins: outside engine programs in plug-in folders, described by their
// plugin.json, started on first use, kept running and spoken to over the "rapidocr-json" line
// protocol on their standard input and output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/src/decoded_image.h"
#include "core/src/plugin_locations.h"

namespace vistelo {

struct EngineSpec {
    std::string exe;  // relative to the plug-in folder (an absolute path is used as it is)
    std::string protocol;
    std::vector<std::string> args;
    std::uint32_t input_max_dim = 0;  // 0: 1600
    std::vector<std::string> languages;
};

// The plugin.json of a recognition plug-in.
struct Descriptor {
    std::uint32_t schema = 0;
    std::string id, name, vendor, version, description, license, copyright, homepage, usage, type;
    EngineSpec engine;
};

// A descriptor from plugin.json text; none for invalid JSON, text after the value, a key given
// twice, or a value of the wrong type. Leading byte-order marks are skipped.
std::optional<Descriptor> parse_descriptor(std::string_view text);

struct OcrPlugin {
    Descriptor descriptor;
    std::filesystem::path folder;
};

// Every recognition plug-in of the plug-in roots ("plugin" under each base folder, then the user
// plug-in folder), first found wins for each id (or folder name when the id is empty); read
// afresh on every call. The locations default to component_locations().
std::vector<OcrPlugin> scan_ocr_plugins();
std::vector<OcrPlugin> scan_ocr_plugins(const Locations& loc);

// The first scanned plug-in with exactly this id, when its engine program exists.
std::optional<OcrPlugin> find_ocr_plugin(const std::string& id);

// False for an empty relative path; otherwise whether folder/relative is a regular file.
bool exists_under(const std::filesystem::path& folder, const std::string& relative);
bool ocr_plugin_installed(const OcrPlugin& plugin);

// One recognised text region: its text, confidence and four corners in prepared pixels.
struct PluginRecord {
    std::string text;
    double score = 0;
    double points[4][2] = {};
};

// Whether an engine output line is the reply: after leading white space it begins with
// {"code" or { "code".
bool is_engine_reply(std::string_view line);

// The records of a reply line, or the run's failure text.
Result<std::vector<PluginRecord>> parse_engine_reply(std::string_view line);

// The request line for a picture (without its line feed).
Result<std::string> engine_request_line(const DecodedImage& prepared);

// Recognises the prepared picture with the plug-in's engine, starting or replacing the running
// engine as needed. Whole exchanges are serialised.
Result<std::vector<PluginRecord>> recognize_with_plugin(const OcrPlugin& plugin,
                                                        const DecodedImage& prepared);

// Stops the running engine at program exit; waits at most about 3 s for the engine slot.
void shutdown_ocr_engine();

// The waits of the engine slot; tests shorten them.
struct OcrEngineTimings {
    std::chrono::milliseconds reply_timeout{60'000};  // for each awaited output line
    std::chrono::milliseconds idle_limit{300'000};    // an unused engine is stopped after this
    std::chrono::milliseconds idle_check{30'000};     // how often the idle watch looks
};
void set_ocr_engine_timings(const OcrEngineTimings& timings);

// Whether an engine is running, and its process id (tests).
std::optional<int> running_ocr_engine_pid();

}  // namespace vistelo
