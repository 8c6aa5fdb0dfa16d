/*
 * Sets the flag before logging, so the marker line falls under the new setting.
 */
#include "src/logging_switch.h"

#include "base/logger.h"

namespace vistelo {

void switch_file_logging(bool on) {
    set_logging_flag(on);
    if (on) log_info("startup", "日志已开启（设置-系统）· v" VISTELO_VERSION);
}

}  // namespace vistelo
