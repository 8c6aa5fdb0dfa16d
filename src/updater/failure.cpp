/*
 * Keeps one JSON record per failed version and turns the newest one into a sentence for the user.
 * The helper writes records with write_update_failure; take_update_failure finds one by its name
 * pattern, deletes it and passes its fields to update_failure_note. Records are optional, so
 * errors on either side end quietly.
 */
#include "src/updater/failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "src/updater.h"

namespace vistelo {

namespace fs = std::filesystem;

void write_update_failure(const fs::path& update_folder, std::string_view version,
                          std::string_view reason, std::string_view kind) {
    // The replace handler matters because a reason may hold bytes that are not UTF-8, on which
    // dump would otherwise throw.
    const std::string text = nlohmann::ordered_json{
        {"kind", kind},
        {"reason", reason},
        {"ts", now_unix_millis()},
        {"version", version}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const fs::path target = update_folder / ("failed-" + sanitize_file_token(version) + ".json");
    // A fresh file renamed over the record, so a reader never sees half of it.
    std::string tmp = target.string() + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return;
    // mkostemp creates the file with mode 0600, hence the fchmod. A short write counts as a
    // failure, and the temporary file is then removed.
    bool ok = fchmod(fd, 0644) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0) unlink(tmp.c_str());
}

std::string update_failure_note(std::string_view kind, std::string_view version,
                                std::string_view reason) {
    if (kind == "component") {
        if (!version.empty())
            return format_text("程序已更新到 v{}，但解码组件没有更新成功：{}", version, reason);
        return format_text("解码组件没有更新成功：{}", reason);
    }
    // Other kinds, the empty one included, are told as a failure of the program itself: version
    // "2.1" gives "更新到 v2.1 失败：…".
    if (!version.empty()) return format_text("更新到 v{} 失败：{}", version, reason);
    return format_text("自动更新失败：{}", reason);
}

std::optional<std::string> take_update_failure(const fs::path& update_folder) {
    std::error_code ec;
    fs::directory_iterator it(update_folder, ec), end;
    if (ec) return std::nullopt;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // The suffix test also passes over temporary files such as failed-2.1.json.Ab12Cd.
        if (!name.starts_with("failed-") || !name.ends_with(".json")) continue;
        std::error_code time_ec;
        auto time = fs::last_write_time(it->path(), time_ec);
        if (time_ec) continue;
        if (!newest || time > newest_time) {
            newest = it->path();
            newest_time = time;
        }
    }
    if (!newest) return std::nullopt;
    std::ifstream in(*newest, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    // Deleted before parsing, so a damaged record does not come up again at every start. Older
    // records stay for later calls.
    fs::remove(*newest, ec);
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    // On a document that is not an object, find returns end, so the defaults below apply instead
    // of an exception.
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto v = doc.find(key);
        if (v == doc.end() || !v->is_string()) return std::nullopt;
        return v->get<std::string>();
    };
    const std::string version = text_of("version").value_or("");
    const std::string reason = text_of("reason").value_or("未知原因");
    const std::string kind = text_of("kind").value_or("");
    return update_failure_note(kind, version, reason);
}

}  // namespace vistelo
