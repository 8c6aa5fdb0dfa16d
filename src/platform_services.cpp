#include "src/platform_services.h"

#include "platform/screen_grab.h"
#include "platform/text_recognizer.h"
#include "platform/trash.h"

namespace vistelo {

void install_platform_services(Context& ctx) {
    ctx.put<Trash>(platform::make_desktop_trash());
    ctx.put<ScreenGrabber>(platform::make_x11_screen_grabber());
    ctx.put<TextRecognizer>(platform::make_tesseract_recognizer());
}

}  // namespace vistelo
