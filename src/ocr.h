// Text recognition engines.
#pragma once

namespace vistelo {

// Stops a running recognition engine; waits at most 3 s for the engine's lock.
void shutdown_ocr_engine();

}  // namespace vistelo
