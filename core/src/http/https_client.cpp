/*
 * Runs blocking HTTPS GETs through a libcurl that is opened at run time. https_stream checks the
 * URL, sets up one session and performs it; the callbacks pass status and body to the caller's
 * receivers through a Transfer on the stack, which also keeps a receiver's failure until the
 * session ends. https_get is built on it: it collects a bounded body, stops the transfer when
 * enough has arrived, and repairs the text to valid UTF-8.
 */
#include "core/src/http/https_client.h"

#include <curl/curl.h>

#include "base/shared_library.h"
#include "base/text.h"

namespace vistelo {

// The query stays in the path and a port stays in the host: after the scheme, "h:8443/a?b" gives
// host "h:8443" and path "/a?b".
Result<HttpsUrl> parse_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.substr(0, scheme.size()) != scheme) return fail("仅支持 https 地址");
    std::string_view rest = url.substr(scheme.size());
    if (rest.empty()) return fail("地址为空");
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return HttpsUrl{std::string(rest), "/"};
    return HttpsUrl{std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

// Example: E2 82 41 starts a three-byte sequence whose third byte does not fit, so E2 82 becomes
// one U+FFFD and scanning resumes at 41, which is kept as "A". A lone continuation byte matches no
// lead range, leaves `need` at 0 and is replaced by itself.
std::string utf8_with_replacement(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The length a lead byte announces and the range its first continuation byte must lie in,
        // so that overlong forms, surrogates and values above U+10FFFF are refused.
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            need = 1;
        else if (b == 0xE0)
            need = 2, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC)
            need = 2;
        else if (b == 0xED)
            need = 2, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF)
            need = 2;
        else if (b == 0xF0)
            need = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3)
            need = 3;
        else if (b == 0xF4)
            need = 3, hi = 0x8F;
        std::size_t j = i + 1;
        bool whole = need > 0;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) {
                whole = false;
                break;
            }
            auto c = static_cast<unsigned char>(s[j]);
            // Only the first continuation byte has a narrowed range; later ones accept 80 to BF.
            // On a mismatch `j` stays on the offending byte, which may begin a valid character and
            // is therefore examined again.
            if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) {
                whole = false;
                break;
            }
        }
        if (whole) {
            out.append(s.substr(i, need + 1));
        } else {
            // One replacement for the longest valid beginning of a sequence (at least the lead).
            out += kReplacement;
            if (j == i) j = i + 1;
        }
        i = whole ? i + need + 1 : std::max(j, i + 1);
    }
    return out;
}

namespace {

// libcurl, opened by the first transfer: linked, it and the TLS, LDAP, SSH and SASL libraries
// under it (about 4 MB of relocated pages) were loaded by every start of a viewer that seldom
// downloads anything.
struct Curl {
    // The types come from curl's own declarations, so a pointer cannot drift from the header's
    // signature. Calls through `easy_setopt` are variadic and unchecked: numeric options must be
    // passed as long, which is why the literals below carry an L.
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

const Result<Curl>& curl_library() {
    return SharedLibrary::table<Curl>("libcurl.so.4",
                                      [](SharedLibrary& l, Curl& c) -> Result<void> {
                                          // Needed only during loading, so it is not kept in the
                                          // table. It runs after every symbol has been bound and
                                          // before any session can be created; a missing symbol
                                          // ends the load with an error first.
                                          decltype(&curl_global_init) global_init = nullptr;
                                          TRY_VOID(l.bind(global_init, "curl_global_init"));
                                          TRY_VOID(l.bind(c.easy_init, "curl_easy_init"));
                                          TRY_VOID(l.bind(c.easy_setopt, "curl_easy_setopt"));
                                          TRY_VOID(l.bind(c.easy_perform, "curl_easy_perform"));
                                          TRY_VOID(l.bind(c.easy_getinfo, "curl_easy_getinfo"));
                                          TRY_VOID(l.bind(c.easy_cleanup, "curl_easy_cleanup"));
                                          TRY_VOID(l.bind(c.easy_strerror, "curl_easy_strerror"));
                                          TRY_VOID(l.bind(c.slist_append, "curl_slist_append"));
                                          TRY_VOID(l.bind(c.slist_free_all, "curl_slist_free_all"));
                                          global_init(CURL_GLOBAL_DEFAULT);
                                          return ok();
                                      });
}

// What one transfer saw, shared with libcurl's callbacks.
struct Transfer {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    HttpsStream* stream = nullptr;
    // Separates a failure while reading a response from one before any response, for the wording
    // of the error.
    bool headers_seen = false;
    bool response_told = false;
    std::optional<Error> stopped;  // the receiver's own failure

    // Called at the first body bytes and again after a successful transfer, so a response without
    // a body is still announced. The flag is set before the receiver runs, which keeps it to one
    // call even when that call fails.
    Result<void> tell_response() {
        if (response_told) return ok();
        response_told = true;
        long status = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // libcurl answers -1 for an unknown length; that becomes an empty optional, while an
        // announced length of 0 is passed on as 0.
        curl_off_t length = -1;
        api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        return stream->on_response(static_cast<std::uint16_t>(status), announced);
    }
};

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->headers_seen = true;
    // Any count other than the full one would make libcurl abort the transfer.
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    Result<void> r = t->tell_response();
    // Data is delivered only if the response was accepted, so a receiver that refuses the status
    // never sees the body.
    if (r) r = t->stream->on_data(std::string_view(data, n));
    if (!r) {
        // curl_easy_perform returns just a code, so the receiver's own error is parked here for
        // https_stream to return.
        t->stopped = std::move(r).take_error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

std::string curl_reason(const Curl& api, CURLcode code, const char* detail) {
    std::string text = api.easy_strerror(code);
    // The error buffer can stay empty even when a transfer fails; then the general text for the
    // code stands alone.
    if (detail && *detail) text += format_text("（{}）", detail);
    return text;
}

}  // namespace

// Every early return happens before a session exists, so the single clean-up at the end covers all
// later paths.
Result<void> https_stream(std::string_view url, const HttpsOptions& options, HttpsStream& stream) {
    auto parts = parse_https_url(url);
    if (!parts) return fail(parts.error());
    const Result<Curl>& library = curl_library();
    if (!library) return fail(format_text("发送请求失败: {}", library.error()));
    const Curl& api = *library;
    CURL* curl = api.easy_init();
    if (!curl) return fail("初始化网络会话失败");
    // Rebuilt from the parts so that an address without a path asks for "/".
    const std::string full = "https://" + parts->host + parts->path;
    // libcurl keeps pointers to this buffer, to `connect_to` and to `t`, so all of them must
    // outlive the transfer.
    char detail[CURL_ERROR_SIZE] = {};
    curl_slist* connect_to = nullptr;
    for (const auto& entry : options.connect_to)
        connect_to = api.slist_append(connect_to, entry.c_str());

    Transfer t;
    t.api = &api;
    t.curl = curl;
    t.stream = &stream;
    api.easy_setopt(curl, CURLOPT_URL, full.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 is the value that requires the certificate to match the host name.
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) api.easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    if (connect_to) api.easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    api.easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    // A silent peer: less than one byte a second for the receive time counts as stalled.
    api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Milliseconds become whole seconds: 5000 gives 5, and 500 gives 0, which is raised to 1
    // because 0 would switch the stall check off.
    api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, options.receive_timeout_ms / 1000));
    api.easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(stream.read_size));
    // Without this a proxy's reply to CONNECT would reach on_header and count as a response from
    // the server.
    api.easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    const CURLcode code = api.easy_perform(curl);
    Result<void> result = ok();
    // Tested before the code: a stopped transfer also reports a write error, which would hide the
    // receiver's reason.
    if (t.stopped) {
        result = std::move(*t.stopped);
    } else if (code != CURLE_OK) {
        const std::string reason = curl_reason(api, code, detail);
        if (t.headers_seen)
            result = fail(format_text("读取响应失败: {}", reason));
        else if (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
                 code == CURLE_OPERATION_TIMEDOUT)
            result = fail(format_text("接收响应失败: {}", reason));
        else
            result = fail(format_text("发送请求失败: {}", reason));
    } else {
        // Does nothing more if on_body has already announced the response.
        result = t.tell_response();
    }
    // The session goes first because it still refers to the connect-to list.
    api.easy_cleanup(curl);
    api.slist_free_all(connect_to);
    return result;
}

// Reaching the size limit is a success: `cut` tells that deliberate stop from real failures, and
// the "cut" error text never leaves this function.
Result<HttpsResponse> https_get(std::string_view url, const HttpsOptions& options) {
    constexpr std::size_t kKeepAbove = 65536;
    HttpsResponse response;
    std::string raw;
    bool cut = false;
    HttpsStream stream;
    stream.read_size = 4096;
    stream.on_response = [&](std::uint16_t status, std::optional<std::uint64_t>) -> Result<void> {
        response.status = status;
        return ok();
    };
    stream.on_data = [&](std::string_view bytes) -> Result<void> {
        raw.append(bytes);
        // Exactly 65536 bytes are still within the limit; the first read beyond it is kept and
        // ends the transfer.
        if (raw.size() > kKeepAbove) {
            cut = true;
            return fail("cut");
        }
        return ok();
    };
    auto done = https_stream(url, options, stream);
    if (!done && !cut) return fail(done.error());
    // A cut can fall inside a character; its incomplete end then becomes one U+FFFD.
    response.body = utf8_with_replacement(raw);
    return response;
}

}  // namespace vistelo
