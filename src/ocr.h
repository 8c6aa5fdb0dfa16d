// Text recognition engines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vistelo {

// A text-recognition plug-in found in a plug-in folder.
struct OcrPlugin {
    std::string id;  // also the name of its folder under a plug-in root
    std::filesystem::path folder;
};

// Every text-recognition plug-in of the plug-in roots and the user plug-in folder, in the order
// found; read afresh on every call.
std::vector<OcrPlugin> scan_ocr_plugins();

// Stops a running recognition engine; waits at most 3 s for the engine's lock.
void shutdown_ocr_engine();

}  // namespace vistelo
