// Commands of the folder browser: listings, the folder tree, the next folder and the watcher.
#include "core/src/file_scanner.h"
#include "core/src/image_loader/formats.h"
#include "src/commands/commands.h"
#include "src/dir_watcher.h"
#include "src/json_text.h"

namespace vistelo {

namespace {

// The listing as JSON text with the record's keys in their order; a large folder's reply is
// written in one pass without a JSON tree.
std::string file_entries_text(const std::vector<FileEntry>& entries) {
    std::string out;
    // Room for the two brackets, then the path, the name and 64 bytes for each entry: about 42 go
    // to keys, quotes, braces and comma, leaving some 22 for the two numbers. Escapes can exceed
    // the guess, and then the string simply grows.
    std::size_t guess = 2;
    for (const auto& e : entries) guess += e.path.size() + e.name.size() + 64;
    out.reserve(guess);
    out += '[';
    for (const auto& e : entries) {
        // Anything beyond the opening bracket means an entry has already been written, so a comma
        // is due. An empty folder gives "[]".
        if (out.size() > 1) out += ',';
        out += "{\"path\":";
        append_json_string(out, e.path);
        out += ",\"name\":";
        append_json_string(out, e.name);
        out += ",\"size\":";
        append_json_uint(out, e.size);
        out += ",\"modified\":";
        if (e.modified)
            append_json_uint(out, *e.modified);
        else
            out += "null";
        out += '}';
    }
    out += ']';
    return out;
}

// Writes the node, then calls itself for each child, so the output nests as the tree does and the
// recursion goes as deep as the tree handed in.
void append_folder_node(std::string& out, const FolderNode& n) {
    out += "{\"path\":";
    append_json_string(out, n.path);
    out += ",\"name\":";
    append_json_string(out, n.name);
    out += ",\"image_count\":";
    append_json_uint(out, n.image_count);
    out += ",\"children\":[";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
        if (i) out += ',';
        append_folder_node(out, n.children[i]);
    }
    out += "]}";
}

// The listing commands start the watcher on request and keep going whatever it says.
void watch_quietly(Context& ctx, const std::string& folder) {
    // Without a WatcherState in the context nothing is started. The result is dropped on purpose,
    // since a listing is still useful without a watcher.
    if (auto* state = ctx.find<WatcherState>()) (void)start_dir_watcher(ctx, *state, folder);
}

// An absent `watch` counts as true. The watcher is started before the folder is read, not after.
Result<std::string> scan_folder(const Args& args, Context& ctx) {
    auto dir = TRY(args.get<std::string>("dirPath"));
    auto watch = TRY(args.opt<bool>("watch"));
    if (watch.value_or(true)) watch_quietly(ctx, dir);
    return file_entries_text(list_images(dir));
}

// Replies with a two-element array, the entries of the file's folder and then an index into them,
// such as [[...],4]. A path without a parent fails before a watcher is started.
Result<std::string> scan_directory_from_file(const Args& args, Context& ctx) {
    auto file = TRY(args.get<std::string>("filePath"));
    auto watch = TRY(args.opt<bool>("watch"));
    auto parent = parent_path(file);
    if (!parent) return fail("无法获取父目录");
    if (watch.value_or(true)) watch_quietly(ctx, *parent);
    auto pos = list_images_around(file);
    if (!pos) return fail("无法获取父目录");
    std::string reply = "[" + file_entries_text(pos->entries) + ",";
    append_json_uint(reply, pos->index);
    reply += ']';
    return reply;
}

Result<json> get_raw_exts(const Args&, Context&) {
    json arr = json::array();
    for (auto ext : kRawImageExts) arr.push_back(std::string(ext));
    return arr;
}

Result<std::string> get_folder_tree(const Args& args, Context&) {
    auto dir = TRY(args.get<std::string>("dirPath"));
    std::string out;
    append_folder_node(out, folder_tree(dir, 3));
    return out;
}

// Having no further folder is an ordinary answer, sent as null, not an error.
Result<json> next_folder(const Args& args, Context&) {
    auto dir = TRY(args.get<std::string>("curDir"));
    auto next = next_image_folder(dir);
    return next ? json(*next) : json(nullptr);
}

// Unlike the listing commands, this one passes a watcher failure on to the caller, because
// watching is all it was asked to do.
Result<json> watch_dir(const Args& args, Context& ctx) {
    auto dir = TRY(args.get<std::string>("dir"));
    auto* state = ctx.find<WatcherState>();
    if (!state) return fail("监视目录失败");
    TRY_VOID(start_dir_watcher(ctx, *state, dir));
    return json(nullptr);
}

}  // namespace

void register_folder_commands(Dispatcher& d) {
    // The handlers only look the state up, so it has to be in the context before they run. One
    // that is already there is kept.
    if (!d.context().has<WatcherState>()) d.context().emplace<WatcherState>();
    d.add_text("scan_folder", scan_folder);
    d.add_text("scan_directory_from_file", scan_directory_from_file);
    d.add("get_raw_exts_cmd", get_raw_exts);
    d.add_text("get_folder_tree", get_folder_tree);
    d.add("next_image_folder", next_folder);
    d.add("watch_dir", watch_dir);
    register_thumb_commands(d);
}

}  // namespace vistelo
