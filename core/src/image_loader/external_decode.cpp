/*
 * Limits how many external decodes run at once, deletes their temporary files and turns a child's
 * raw error output into one displayable line. The slot count is shared by the whole process and
 * guarded by one mutex. Each acquire must be paired with one release, which DecodeSlot does by its
 * lifetime.
 */
#include "core/src/image_loader/external_decode.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace vistelo {

namespace {

struct ExternalDecodeLimit {
    std::mutex mutex;
    std::condition_variable freed;
    std::uint32_t in_use = 0;
};

ExternalDecodeLimit& external_decode_limit() {
    static ExternalDecodeLimit limit;
    return limit;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one. `bad` is
// then how many bytes make up the invalid piece (the longest prefix of a valid sequence, or 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t len;
    // Bounds for the second byte only. The narrower ones below refuse overlong forms (after E0 and
    // F0), surrogates (after ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        unsigned char cc = byte(i + k);
        bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
        if (!ok) {
            // For E2 82 41 the third byte fails at k = 2, so E2 82 becomes one replacement
            // character and 41 is read afresh as "A".
            bad = k;
            return 0;
        }
    }
    return len;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

void decode_slot_acquire() {
    auto& l = external_decode_limit();
    std::unique_lock lock(l.mutex);
    // The condition is tested again after every wake-up, since another thread may have taken the
    // slot first.
    l.freed.wait(lock, [&] { return l.in_use < kExternalDecodeLimit; });
    ++l.in_use;
}

void decode_slot_release() {
    auto& l = external_decode_limit();
    {
        std::lock_guard lock(l.mutex);
        if (l.in_use > 0) --l.in_use;
    }
    // One freed slot can serve only one waiter; notifying after unlocking lets that thread take
    // the mutex without waiting for this one.
    l.freed.notify_one();
}

std::uint32_t decode_slots_in_use() {
    auto& l = external_decode_limit();
    std::lock_guard lock(l.mutex);
    return l.in_use;
}

void remove_temp_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload reports failures without throwing, which matters because the
    // TempFiles destructor ends up here.
    std::filesystem::remove(path, ec);
}

void remove_temp_files(const std::vector<std::filesystem::path>& paths) {
    for (auto& p : paths) remove_temp_file(p);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        std::size_t len = utf8_sequence(bytes, i, bad);
        if (len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // bad is at least 1, so the loop moves forward on any input.
            i += bad;
        }
    }
    return out;
}

std::string first_error_line(std::string_view stderr_bytes) {
    std::string text = lossy_utf8(stderr_bytes);
    std::string_view t = text;
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    if (t.empty()) return "未知错误";
    auto lf = t.find('\n');
    auto line = t.substr(0, lf);
    // "\n bad header\r\nmore" is trimmed to "bad header\r\nmore" and cut at the line feed, which
    // leaves a "\r" to drop here. Without a line feed, the trimming has already removed it.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

}  // namespace vistelo
