#include "platform/trash.h"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

namespace vistelo::platform {

namespace {

class DesktopTrash : public Trash {
  public:
    Result<void> move_to_trash(const std::string& path) override {
        // Absolute, but no link resolved: the item the user chose is what goes to the trash.
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (ec) return fail(ec.message());
        GFile* file = g_file_new_for_path(absolute.c_str());
        GError* error = nullptr;
        const gboolean done = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (done) return ok();
        std::string message = error ? error->message : "移到回收站失败";
        g_clear_error(&error);
        return fail(std::move(message));
    }
};

}  // namespace

std::shared_ptr<Trash> make_desktop_trash() { return std::make_shared<DesktopTrash>(); }

}  // namespace vistelo::platform
