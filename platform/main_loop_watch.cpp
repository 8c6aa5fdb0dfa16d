#include "platform/main_loop_watch.h"

#include <glib-unix.h>

namespace vistelo::platform {

void watch_readable_on_main_loop(int fd, std::function<void()> on_readable) {
    auto* fn = new std::function<void()>(std::move(on_readable));
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition condition, gpointer data) -> gboolean {
            // A connection that hung up stays readable forever: the watch ends with it.
            if (condition & (G_IO_HUP | G_IO_ERR)) return G_SOURCE_REMOVE;
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vistelo::platform
