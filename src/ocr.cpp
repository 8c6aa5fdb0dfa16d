#include "src/ocr.h"

namespace vistelo {

// No plug-in engine can be read yet, so none is found.
std::vector<OcrPlugin> scan_ocr_plugins() { return {}; }

// No engine can run yet, so there is nothing to stop.
void shutdown_ocr_engine() {}

}  // namespace vistelo
