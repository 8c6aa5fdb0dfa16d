// Commands that put files somewhere without replacing anything, and opening with the desktop.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/logger.h"
#include "base/text.h"
#include "core/src/file_move.h"
#include "core/src/file_scanner.h"
#include "platform/desktop_open.h"
#include "src/commands/files/files.h"

namespace vistelo {

namespace {

namespace fs = std::filesystem;

std::string os_text(int err) { return std::strerror(err); }

// Adds a slash only where one is lacking: "/a" and "/a/" both give "/a/b" for "b". An empty folder
// gives "/b", which is in the root, so callers must pass a real folder.
std::string join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

Result<json> copy_or_move(const Args& args, Context&) {
    const auto source = TRY(args.get<std::string>("sourcePath"));
    const auto target_dir = TRY(args.get<std::string>("targetDir"));
    const bool is_move = TRY(args.get<bool>("isMove"));
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(format_text("源文件不存在: {}", source));
    std::error_code ec;
    // An error while testing counts as "not a folder", and the creation below then reports the
    // actual reason. Missing parent folders are created as well.
    if (!fs::is_directory(target_dir, ec)) {
        fs::create_directories(target_dir, ec);
        if (ec) return fail(format_text("创建目标文件夹失败: {}", ec.message()));
    }
    auto placed = is_move ? move_to_unique(source, target_dir) : copy_to_unique(source, target_dir);
    if (!placed) return fail(placed.error());
    // The reply is the path really used, which the page cannot derive from its own arguments.
    return json(*placed);
}

Result<json> rename_image(const Args& args, Context&) {
    const auto old_path = TRY(args.get<std::string>("oldPath"));
    const auto new_path = TRY(args.get<std::string>("newPath"));
    const bool touch = TRY(args.opt<bool>("touchMtime")).value_or(false);
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link can be renamed, and below one also
    // counts as a name already taken.
    if (::lstat(old_path.c_str(), &st) != 0) return fail(format_text("原文件不存在: {}", old_path));
    if (::lstat(new_path.c_str(), &st) == 0)
        return fail(format_text("目标文件已存在: {}", new_path));
    // The test above is only a courtesy: the rename itself refuses a name taken meanwhile.
    if (const int err = rename_no_replace(old_path, new_path)) {
        // A name taken between the test and the rename gets the same text as one found by the
        // test.
        if (err == EEXIST) return fail(format_text("目标文件已存在: {}", new_path));
        return fail(format_text("重命名失败: {}", os_text(err)));
    }
    if (touch) {
        // The first entry is the access time, which is left alone; the second is the modification
        // time, set to now.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        // The rename has already happened here, so this error means that the file has its new name
        // but not the new time.
        if (::utimensat(AT_FDCWD, new_path.c_str(), times, 0) != 0)
            return fail(format_text("更新时间失败: {}", os_text(errno)));
    }
    return json(nullptr);
}

// A folder name the user typed must stay one name inside the folder being organised.
bool is_single_name(const std::string& name) {
    // A slash or ".." would lead out of the folder, and a NUL would cut the name short when it is
    // passed to mkdir as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Works in three passes: collect the names, create the folder, move the files. Collecting first
// keeps the moves from disturbing the directory listing, and a folder without pictures returns
// before a new one is made.
Result<std::string> organize_images(const Args& args, Context&) {
    const auto dir = TRY(args.get<std::string>("dir"));
    const auto folder_name = TRY(args.get<std::string>("folderName"));
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail("目录不存在");
    if (!is_single_name(folder_name)) return fail(format_text("文件夹名无效: {}", folder_name));

    std::vector<std::string> names;
    {
        DIR* listing = ::opendir(dir.c_str());
        if (!listing) return fail(os_text(errno));
        while (const dirent* e = ::readdir(listing)) {
            const std::string name = e->d_name;
            // Names may end up in the JSON reply, and dump() throws on text that is not valid
            // UTF-8.
            if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
            struct stat st {};
            const std::string path = join(dir, name);
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (is_supported_image(path)) names.push_back(name);
        }
        ::closedir(listing);
    }
    if (names.empty()) return fail("当前文件夹没有图片");

    // mkdir claims the name, so a folder made by someone else meanwhile is never shared.
    std::string folder = join(dir, folder_name);
    // The suffix is always added to the typed name: if "trip" is taken, "trip_1" is tried, then
    // "trip_2". Only EEXIST goes on to the next number; any other error would repeat for each
    // name.
    for (std::uint64_t k = 1; ::mkdir(folder.c_str(), 0777) != 0; ++k) {
        if (errno != EEXIST) return fail(format_text("创建文件夹失败: {}", os_text(errno)));
        folder = join(dir, format_text("{}_{}", folder_name, k));
    }

    std::uint32_t moved = 0;
    json failed = json::array();
    for (const auto& name : names) {
        // A file that cannot be moved is noted and the loop goes on, so moved plus failed always
        // equals the number of names collected.
        const int err = rename_no_replace(join(dir, name), join(folder, name));
        if (err == 0)
            ++moved;
        else
            failed.push_back(format_text("{}: {}", name, os_text(err)));
    }
    log_info("organize", format_text("{}: moved {}, failed {}", folder, moved, failed.size()));
    // The ordered type keeps the keys in the order they are set here, which plain json would sort
    // by name.
    nlohmann::ordered_json reply;
    reply["folder"] = folder;
    reply["moved"] = moved;
    reply["failed"] = failed;
    return reply.dump();
}

Result<json> open_with_default_app(const Args& args, Context&) {
    const auto path = TRY(args.get<std::string>("path"));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(format_text("打开失败: {}", os_text(errno)));
    // Because of the lstat above, a link to a folder is not treated as a folder and goes straight
    // to open_path().
    if (S_ISDIR(st.st_mode)) {
        // The file manager shows the folder selected in its parent; else the folder is opened.
        if (platform::show_items_in_file_manager(path)) return json(nullptr);
    }
    if (auto opened = platform::open_path(path); !opened)
        return fail(format_text("打开失败: {}", opened.error()));
    return json(nullptr);
}

}  // namespace

void register_placement_commands(Dispatcher& d) {
    d.add("copy_or_move_cmd", copy_or_move);
    d.add("rename_image_cmd", rename_image);
    // Registered as text because the handler returns JSON it has already serialised, and not a
    // json value like the others.
    d.add_text("organize_images_cmd", organize_images);
    d.add("open_with_default_app", open_with_default_app);
}

}  // namespace vistelo
