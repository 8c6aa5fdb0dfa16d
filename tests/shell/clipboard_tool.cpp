// Runs one clipboard command against the real GTK clipboard and keeps serving what it put there
// until its standard input closes; then it hands the clipboard to the clipboard manager and ends.
//
//   clipboard_tool <command> <json arguments>  prints "ok <reply>" or "err <message>" on one line
//   clipboard_tool --wait-manager <seconds>     ends 0 once a clipboard manager runs, else 1
//   clipboard_tool --write-jpeg <path> <w> <h>  writes a gradient JPEG fixture
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/src/encode_image.h"
#include "shell/app_shell.h"
#include "shell/clipboard.h"
#include "src/commands/commands.h"

namespace vistelo {
namespace {

class GlibMainThread : public MainThread {
  public:
    bool post(std::function<void()> fn) override {
        if (std::this_thread::get_id() == main_) {
            fn();
            return true;
        }
        g_idle_add(
            [](gpointer p) -> gboolean {
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)));
        return true;
    }

  private:
    std::thread::id main_ = std::this_thread::get_id();
};

int write_jpeg(const char* path, int w, int h) {
    auto buffer = ImageBuffer::create(ColorType::Rgb8, w, h);
    if (!buffer) return 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = (*buffer)->row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = 128;
        }
    return encode_image(*buffer, path, 90) ? 0 : 1;
}

int wait_manager(int seconds) {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < seconds * 10; ++i) {
        if (gdk_display_supports_clipboard_persistence(display)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

int run(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc == 3 && std::string(argv[1]) == "--wait-manager")
        return wait_manager(std::stoi(argv[2]));
    if (argc == 5 && std::string(argv[1]) == "--write-jpeg")
        return write_jpeg(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    if (argc != 3) return 2;

    static Context ctx;
    ctx.put<MainThread>(std::make_shared<GlibMainThread>());
    auto clipboard = gtk::make_gtk_clipboard();
    ctx.put<Clipboard>(clipboard);
    static Dispatcher d(ctx);
    register_all_commands(d);
    d.dispatch(Call{argv[1], json::parse(argv[2]), "main", [](bool ok, std::string text) {
                        std::printf("%s %s\n", ok ? "ok" : "err", text.c_str());
                        std::fflush(stdout);
                    }});
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(
        in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](GIOChannel* channel, GIOCondition, gpointer) -> gboolean {
            gchar buffer[256];
            gsize got = 0;
            const GIOStatus status =
                g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr);
            if (status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN) return TRUE;
            gtk_main_quit();
            return FALSE;
        },
        nullptr);
    gtk_main();
    clipboard->store();
    return 0;
}

}  // namespace
}  // namespace vistelo

int main(int argc, char** argv) { return vistelo::run(argc, argv); }
