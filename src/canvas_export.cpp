/*
 * Takes encoded image bytes from the page and saves them to a file or copies them to the
 * clipboard, in two steps. begin_canvas_export stores the target and the announced size under a
 * random ticket. handle_canvas_export checks window, origin and method, takes the entry out of the
 * table by the ticket in the path and queues canvas_export_write, which checks the size, writes
 * and answers. The table is found through the Context and guarded by its own mutex, which is
 * released before the write is queued.
 */
#include "src/canvas_export.h"

#include <sys/random.h>

#include <array>
#include <new>
#include <span>

#include "base/text.h"
#include "core/src/image_writer.h"
#include "src/clipboard_image.h"
#include "src/context.h"
#include "src/dispatcher.h"
#include "src/worker_pool.h"

namespace vistelo {

namespace {

// The origin of the application's own pages; no other page may post exports.
constexpr std::string_view kPageOrigin = "vistelo://app";
constexpr std::string_view kStaleTicketText = "导出请求已失效";

using Headers = std::vector<std::pair<std::string, std::string>>;

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    return true;
}

// Header names compare without regard to case, and the first Origin header decides: if its value
// holds other than printable ASCII or tabs, the result is none and later headers are not tried.
std::optional<std::string> origin_of(const SchemeRequest& request) {
    for (const auto& [key, value] : request.headers)
        if (ascii_lower(key) == "origin") {
            if (!visible_ascii(value)) return std::nullopt;
            return value;
        }
    return std::nullopt;
}

Headers export_headers(const std::string& origin) {
    return {{"Access-Control-Allow-Origin", origin},
            {"Access-Control-Allow-Methods", "POST, OPTIONS"},
            {"Access-Control-Allow-Headers", "Content-Type"},
            {"Cache-Control", "no-store"}};
}

void answer(const SchemeResponder& respond, int status, Headers headers, std::string body = {}) {
    respond(SchemeResponse{status, std::move(headers), std::move(body)});
}

std::int64_t age_seconds(std::chrono::steady_clock::time_point created,
                         std::chrono::steady_clock::time_point now) {
    // The cast cuts off fractions: an age of 299.9 s counts as 299 and is still valid, while 300.0
    // s is expired.
    return std::chrono::duration_cast<std::chrono::seconds>(now - created).count();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hyphenated(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

void canvas_export_write(Context& ctx, ExportTarget target, std::uint64_t size, std::string body,
                         Headers headers, SchemeResponder respond) {
    // An empty body is refused even when the announced size was 0.
    if (body.empty() || body.size() != size) {
        answer(respond, 500, std::move(headers), "图像数据不完整，请重新导出");
        return;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                              body.size());
    // The worker pool's jobs have no task boundary of their own: a failed allocation while
    // decoding or encoding is this export's failure, not the program's end.
    Result<void> written = fail("内存不足");
    // A throw leaves written at its initial failure, so the catch block has nothing to set.
    try {
        written = target.action == ExportTarget::Action::Save
                      ? write_output_file_as_target(target.path, target.exif_source, bytes)
                      : copy_encoded_image_to_clipboard(ctx, bytes);
    } catch (const std::bad_alloc&) {
    }
    if (written)
        answer(respond, 204, std::move(headers));
    else
        answer(respond, 500, std::move(headers), written.error());
}

Result<json> begin_canvas_export(const Args& args, Context& ctx) {
    auto record = TRY(args.get<json>("target"));
    auto size = TRY(args.get<std::uint64_t>("size"));
    auto target = parse_export_target(record);
    if (!target) return args.invalid("target", target.error());
    if (args.window() != "main") return fail("仅主窗口可导出图片");
    Exports* exports = ctx.find<Exports>();
    if (!exports) return fail("导出表不可用");
    const auto now = std::chrono::steady_clock::now();
    std::string ticket = new_export_ticket();
    std::lock_guard lock(exports->mutex);
    // An entry whose post never came stays in the table until a later announcement drops it here.
    prune_expired_exports(exports->pending, now);
    exports->pending[ticket] = PendingExport{std::move(*target), size, now};
    return json(ticket);
}

}  // namespace

Result<ExportTarget> parse_export_target(const json& record) {
    if (!record.is_object()) return fail(invalid_type(record, "a map"));
    auto action = record.find("action");
    if (action == record.end()) return fail("missing field `action`");
    if (!action->is_string()) return fail(invalid_type(*action, "a string"));
    ExportTarget target;
    const std::string name = action->get<std::string>();
    // The default target is already a copy with no path, so other keys of the record are not
    // looked at.
    if (name == "copy") return target;
    if (name != "save")
        return fail(format_text("unknown variant `{}`, expected `save` or `copy`", name));
    target.action = ExportTarget::Action::Save;
    auto path = record.find("path");
    if (path == record.end()) return fail("missing field `path`");
    if (!path->is_string()) return fail(invalid_type(*path, "a string"));
    target.path = path->get<std::string>();
    // A missing or null exifSource leaves the field unset; any other kind than a string is an
    // error.
    if (auto src = record.find("exifSource"); src != record.end() && !src->is_null()) {
        if (!src->is_string()) return fail(invalid_type(*src, "a string"));
        target.exif_source = src->get<std::string>();
    }
    return target;
}

std::string new_export_ticket() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // The call may deliver fewer bytes than asked, or -1 when a signal interrupts it, so the
        // loop goes on from the bytes already gathered.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    // Sets the version 4 and variant bits and keeps the other bits random: 0xFF becomes 0x4F in
    // byte 6 and 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return hyphenated(bytes);
}

// Parses to bytes and prints them again, so that each accepted spelling yields the same map key
// that new_export_ticket made. The version bits are not checked.
std::optional<std::string> parse_export_ticket(std::string_view text) {
    // The lengths are those of the wrapped hyphenated form: 9 + 36 = 45 with the prefix, 36 + 2 =
    // 38 with braces. Braces around 32 bare digits are therefore refused.
    if (text.size() == 45 && ascii_lower(text.substr(0, 9)) == "urn:uuid:") text.remove_prefix(9);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    const bool dashed = text.size() == 36;
    if (!dashed && text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A dash is required at these places and fails as a hex digit elsewhere, which leaves
        // exactly 32 digits for the 16 bytes.
        if (dashed && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int v = hex_digit(text[i]);
        if (v < 0) return std::nullopt;
        // Two digits fill one byte, high half first: "a7" gives 0x0A, then 0xA0 | 7 = 0xA7.
        bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | v);
        ++digit;
    }
    return hyphenated(bytes);
}

void prune_expired_exports(std::map<std::string, PendingExport>& pending,
                           std::chrono::steady_clock::time_point now) {
    std::erase_if(pending, [&](const auto& entry) {
        return age_seconds(entry.second.created, now) >= kExportMaxAgeSeconds;
    });
}

void register_canvas_export_commands(Dispatcher& d) {
    d.add("begin_canvas_export", begin_canvas_export);
}

void handle_canvas_export(Context& ctx, SchemeRequest request, SchemeResponder respond) {
    const auto origin = origin_of(request);
    // A missing origin compares unequal as well, so origin holds a value wherever it is
    // dereferenced below.
    if (request.window != "main" || origin != kPageOrigin) {
        answer(respond, 403, {});
        return;
    }
    Headers headers = export_headers(*origin);
    // A browser may send this preflight before the real post; answering it here leaves the ticket
    // unused.
    if (request.method == "OPTIONS") return answer(respond, 204, std::move(headers));
    if (request.method != "POST") return answer(respond, 405, std::move(headers));

    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    const auto ticket = parse_export_ticket(path);
    Exports* exports = ctx.find<Exports>();
    std::optional<PendingExport> entry;
    if (ticket && exports) {
        std::lock_guard lock(exports->mutex);
        if (auto it = exports->pending.find(*ticket); it != exports->pending.end()) {
            // Taken out under the lock, so a second post with the same ticket finds nothing, even
            // if the first one's write fails later.
            entry = std::move(it->second);
            exports->pending.erase(it);
        }
    }
    // Pruning happens only when an export is announced, so the age is checked again here.
    // Malformed, unknown, used and expired tickets all get the same answer.
    if (!entry ||
        age_seconds(entry->created, std::chrono::steady_clock::now()) >= kExportMaxAgeSeconds)
        return answer(respond, 404, std::move(headers), std::string(kStaleTicketText));
    // The job runs after this handler has returned, so it owns the entry, body, headers and
    // responder; ctx is held by reference and must outlive it. The lambda is mutable so that it
    // can move them on.
    WorkerPool::shared().submit([&ctx, entry = std::move(*entry), body = std::move(request.body),
                                 headers = std::move(headers),
                                 respond = std::move(respond)]() mutable {
        canvas_export_write(ctx, std::move(entry.target), entry.size, std::move(body),
                            std::move(headers), std::move(respond));
    });
}

}  // namespace vistelo
