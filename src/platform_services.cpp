/*
 * Fills the context with the desktop implementations, each stored under its interface type, which
 * is how code such as the open keys finds them through Context::find.
 */
#include "src/platform_services.h"

#include "platform/desktop_windows.h"
#include "platform/screen_grab.h"
#include "platform/text_recognizer.h"
#include "platform/trash.h"
#include "src/open_keys.h"

namespace vistelo {

void install_platform_services(Context& ctx) {
    ctx.put<Trash>(platform::make_desktop_trash());
    ctx.put<ScreenGrabber>(platform::make_x11_screen_grabber());
    ctx.put<Desktop>(platform::make_x11_desktop());
    ctx.put<ShellSelectionReader>(make_unreadable_selection_reader());
    ctx.put<TextRecognizer>(platform::make_tesseract_recognizer());
}

}  // namespace vistelo
