// Making the program the default image viewer and an "Open with" entry, for this user only.
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/desktop_integration.h"
#include "platform/known_folders.h"
#include "src/commands/files/files.h"

namespace vistelo {

namespace {

using IntegrationStep = Result<void> (*)(const std::filesystem::path& exe,
                                         const std::vector<std::string>& extensions);

// Extensions end up in key files; one that is not a plain name could add lines of its own.
Result<std::vector<std::string>> plain_extensions(const Args& args) {
    // One bad entry refuses the whole list. As run_step() calls this first, no step ever starts
    // with part of a list.
    auto extensions = TRY(args.get<std::vector<std::string>>("extensions"));
    for (const auto& e : extensions)
        if (!platform::is_plain_extension(e))
            return args.invalid("extensions", format_text("not a file extension: {}", e));
    return extensions;
}

// The frame shared by the four commands: check the extensions, find the executable if wanted, run
// the step and wrap its error. The prefix is itself a format string and needs one {} for the error
// text. The step is a plain function pointer, so a lambda passed here cannot capture anything.
Result<json> run_step(const Args& args, std::string_view prefix, bool needs_exe,
                      IntegrationStep step) {
    const auto extensions = TRY(plain_extensions(args));
    std::filesystem::path exe;
    if (needs_exe) {
        auto found = platform::exe_path();
        // If the lookup failed without setting errno, ENOENT stands in, so that the message does
        // not end in the text for "no error".
        if (!found)
            return fail(format_text("无法获取程序路径: {}", std::strerror(errno ? errno : ENOENT)));
        exe = *found;
    }
    if (auto done = step(exe, extensions); !done) return fail(format_text(prefix, done.error()));
    return json(nullptr);
}

}  // namespace

void register_integration_commands(Dispatcher& d) {
    d.add("set_file_association", [](const Args& a, Context&) {
        return run_step(a, "设置文件关联失败: {}", true, platform::set_file_association);
    });
    d.add("remove_file_association", [](const Args& a, Context&) {
        // Removing needs no executable path, so it still works when that path cannot be
        // determined. The lambda only fits the one-argument function to the step signature and
        // ignores the empty path.
        return run_step(a, "移除文件关联失败: {}", false,
                        [](const std::filesystem::path&, const std::vector<std::string>& e) {
                            return platform::remove_file_association(e);
                        });
    });
    d.add("add_context_menu_cmd", [](const Args& a, Context&) {
        return run_step(a, "添加右键菜单失败: {}", true, platform::add_open_with);
    });
    // Follows the same pattern as remove_file_association: no lookup, and the path parameter is
    // dropped.
    d.add("remove_context_menu_cmd", [](const Args& a, Context&) {
        return run_step(a, "移除右键菜单失败: {}", false,
                        [](const std::filesystem::path&, const std::vector<std::string>& e) {
                            return platform::remove_open_with(e);
                        });
    });
}

}  // namespace vistelo
