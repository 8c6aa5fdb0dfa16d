// A small HTTPS client: short text resources in one call, larger bodies streamed to the caller.
// Certificates and host names are always checked; proxies come from the environment as libcurl
// reads it. Every call opens and closes its own session.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vistelo {

struct HttpsUrl {
    std::string host;  // everything between "https://" and the first "/", a port included
    std::string path;  // from that "/" on, the query included; "/" when there is none
};

// Splits an https URL. Only the exact lower-case scheme is accepted ("仅支持 https 地址");
// nothing after it is "地址为空".
Result<HttpsUrl> parse_https_url(std::string_view url);

struct HttpsOptions {
    std::string user_agent = "Vistelo";
    long connect_timeout_ms = 5000;  // name resolution and connection
    // A response that stays silent this long fails (waiting for it, or between body reads).
    long receive_timeout_ms = 5000;
    bool follow_redirects = false;  // when true, only to https URLs and at most 5 times
    // A CA bundle instead of the system's (tests with a certificate of their own).
    std::string ca_file;
    // libcurl's connect-to entries ("HOST:443:ADDRESS:PORT"): the name is still the one checked
    // against the certificate.
    std::vector<std::string> connect_to;
};

struct HttpsResponse {
    std::uint16_t status = 0;
    std::string body;  // decoded as UTF-8, every invalid sequence replaced by U+FFFD
};

// One blocking GET of a short text. The body is cut once more than 64 KiB have arrived (reads
// are at most 4 KiB, so at most 68 KiB are kept). Any status is returned.
Result<HttpsResponse> https_get(std::string_view url, const HttpsOptions& options);

// Receivers of a streamed GET. `on_response` runs once, before the first body bytes (or at the
// end of an empty body), with the status and the announced length; its failure, or one of
// `on_data`, stops the transfer and is the call's result.
struct HttpsStream {
    std::function<Result<void>(std::uint16_t status, std::optional<std::uint64_t> length)>
        on_response;
    std::function<Result<void>(std::string_view bytes)> on_data;
    std::size_t read_size = 65536;
};

Result<void> https_stream(std::string_view url, const HttpsOptions& options, HttpsStream& stream);

// `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

}  // namespace vistelo
