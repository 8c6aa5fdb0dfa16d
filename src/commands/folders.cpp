// Commands of the folder browser: listings, the folder tree, the next folder and the watcher.
#include "core/src/file_scanner.h"
#include "src/commands/commands.h"
#include "src/dir_watcher.h"

namespace vistelo {

namespace {

// Keys in the order the page's records name them.
json file_entries_json(std::vector<FileEntry>&& entries) {
    json arr = json::array();
    auto& a = arr.get_ref<json::array_t&>();
    a.reserve(entries.size());
    for (auto& e : entries) {
        json j;
        j["path"] = std::move(e.path);
        j["name"] = std::move(e.name);
        j["size"] = e.size;
        j["modified"] = e.modified ? json(*e.modified) : json(nullptr);
        a.push_back(std::move(j));
    }
    return arr;
}

json folder_node_json(const FolderNode& n) {
    json children = json::array();
    for (const auto& c : n.children) children.push_back(folder_node_json(c));
    json j;
    j["path"] = n.path;
    j["name"] = n.name;
    j["image_count"] = n.image_count;
    j["children"] = std::move(children);
    return j;
}

// The listing commands start the watcher on request and keep going whatever it says.
void watch_quietly(Context& ctx, const std::string& folder) {
    if (auto* state = ctx.find<WatcherState>()) (void)start_dir_watcher(ctx, *state, folder);
}

Result<json> scan_folder(const Args& args, Context& ctx) {
    auto dir = TRY(args.get<std::string>("dirPath"));
    auto watch = TRY(args.opt<bool>("watch"));
    if (watch.value_or(true)) watch_quietly(ctx, dir);
    return file_entries_json(list_images(dir));
}

Result<json> scan_directory_from_file(const Args& args, Context& ctx) {
    auto file = TRY(args.get<std::string>("filePath"));
    auto watch = TRY(args.opt<bool>("watch"));
    auto parent = parent_path(file);
    if (!parent) return fail("无法获取父目录");
    if (watch.value_or(true)) watch_quietly(ctx, *parent);
    auto pos = list_images_around(file);
    if (!pos) return fail("无法获取父目录");
    json reply = json::array();
    reply.push_back(file_entries_json(std::move(pos->entries)));
    reply.push_back(pos->index);
    return reply;
}

Result<json> get_raw_exts(const Args&, Context&) {
    json arr = json::array();
    for (auto ext : kRawImageExts) arr.push_back(std::string(ext));
    return arr;
}

Result<json> get_folder_tree(const Args& args, Context&) {
    auto dir = TRY(args.get<std::string>("dirPath"));
    return folder_node_json(folder_tree(dir, 3));
}

Result<json> next_folder(const Args& args, Context&) {
    auto dir = TRY(args.get<std::string>("curDir"));
    auto next = next_image_folder(dir);
    return next ? json(*next) : json(nullptr);
}

Result<json> watch_dir(const Args& args, Context& ctx) {
    auto dir = TRY(args.get<std::string>("dir"));
    auto* state = ctx.find<WatcherState>();
    if (!state) return fail("监视目录失败");
    TRY_VOID(start_dir_watcher(ctx, *state, dir));
    return json(nullptr);
}

}  // namespace

void register_folder_commands(Dispatcher& d) {
    if (!d.context().has<WatcherState>()) d.context().emplace<WatcherState>();
    d.add("scan_folder", scan_folder);
    d.add("scan_directory_from_file", scan_directory_from_file);
    d.add("get_raw_exts_cmd", get_raw_exts);
    d.add("get_folder_tree", get_folder_tree);
    d.add("next_image_folder", next_folder);
    d.add("watch_dir", watch_dir);
}

}  // namespace vistelo
