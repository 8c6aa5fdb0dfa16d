#include "src/ocr.h"

namespace vistelo {

// No engine can run yet, so there is nothing to stop.
void shutdown_ocr_engine() {}

}  // namespace vistelo
