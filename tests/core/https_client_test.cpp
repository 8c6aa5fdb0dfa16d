/*
 * Checks the HTTPS client from URL parsing to complete requests. Parsing and text repair are
 * tested on plain strings; the request tests talk to a LoopbackHttps server whose options() supply
 * the certificate and address settings, so certificate checks stay on. A failure to connect or to
 * verify the certificate comes back as an error, while an HTTP status such as 404 is an ordinary
 * result.
 */
#include <gtest/gtest.h>

#include "core/src/http/https_client.h"
#include "tests/support/loopback_https.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

TEST(HttpsUrl, SplitsOnlyExactHttpsUrls) {
    struct Case {
        const char* url;
        const char* host;  // null: refused with `error`
        const char* path;
        const char* error;
    } cases[] = {
        {"https://example.org", "example.org", "/", nullptr},
        {"https://example.org/a/b?x=1&y=2", "example.org", "/a/b?x=1&y=2", nullptr},
        {"https://example.org:8443/v.txt", "example.org:8443", "/v.txt", nullptr},
        {"https://", nullptr, nullptr, "地址为空"},
        {"http://example.org/", nullptr, nullptr, "仅支持 https 地址"},
        {"HTTPS://example.org/", nullptr, nullptr, "仅支持 https 地址"},
        {"https:/", nullptr, nullptr, "仅支持 https 地址"},
        {"", nullptr, nullptr, "仅支持 https 地址"},
    };
    for (const auto& c : cases) {
        auto r = parse_https_url(c.url);
        if (c.host) {
            // Stops on failure, because the lines below read through r.
            ASSERT_TRUE(r) << c.url << ": " << r.error();
            EXPECT_EQ(r->host, c.host);
            EXPECT_EQ(r->path, c.path);
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error(), c.error) << c.url;
        }
    }
}

TEST(HttpsText, InvalidUtf8BecomesOneReplacementPerBadSequence) {
    // The UTF-8 bytes of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // A sequence cut short counts once: E7 89 is a valid beginning that lacks its third byte. In
    // ED A0 80 the second byte cannot follow ED, so no valid beginning forms and the three bytes
    // are replaced one by one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"版本", "版本"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE7\x89", r},                      // a cut sequence at the end
        {"\xE7\x89x", r + "x"},               // a cut sequence before ASCII
        {"\xC0\xAF", r + r},                  // overlong form
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(utf8_with_replacement(in), want);
}

// The order of the members matters: server uses home in its initialiser, and as members are
// destroyed in reverse order, the folder outlives the server.
class HttpsLoopback : public ::testing::Test {
  protected:
    testing::TempHome home;
    testing::LoopbackHttps server{home.root() / "server"};
};

TEST_F(HttpsLoopback, GetAnswersStatusAndBodyWithChecksOn) {
    ASSERT_TRUE(server.running());
    // The hex body 41ff42 is "A", an invalid byte and "B", so the bad byte should arrive as one
    // replacement character. The leading space and the newline of /v.txt must survive untrimmed.
    server.set_routes({{"/v.txt", {{"body", " 1.16.0\n"}}},
                       {"/missing", {{"status", 404}, {"body", "gone"}}},
                       {"/bad-utf8", {{"body_hex", "41ff42"}}},
                       {"/moved", {{"status", 302}, {"headers", {{"Location", "/v.txt"}}}}}});
    auto ok = https_get(server.url("/v.txt"), server.options());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, " 1.16.0\n");

    auto missing = https_get(server.url("/missing"), server.options());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "gone");

    auto bad = https_get(server.url("/bad-utf8"), server.options());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->body,
              "A\xEF\xBF\xBD"
              "B");

    // Not followed unless asked for.
    auto moved = https_get(server.url("/moved"), server.options());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
}

TEST_F(HttpsLoopback, LongBodyIsCutAfter64KiB) {
    server.put_file("big.txt", std::string(100'000, 'x'));
    server.set_routes({{"/big", {{"file", "big.txt"}, {"chunk", 1000}}}});
    auto r = https_get(server.url("/big"), server.options());
    ASSERT_TRUE(r) << r.error();
    // A body that is too long is cut, not refused. The bounds are 64 KiB and 64 KiB plus 4096
    // bytes, so the cut may overshoot a little but must stay well below the 100,000 bytes sent.
    EXPECT_GT(r->body.size(), 65'536u);
    EXPECT_LE(r->body.size(), 69'632u);
}

TEST_F(HttpsLoopback, UntrustedOrWrongNameCertificateIsRefused) {
    server.set_routes({{"/v.txt", {{"body", "1.16.0"}}}});
    // The system's CAs do not know the test's certificate.
    HttpsOptions untrusted = server.options();
    untrusted.ca_file.clear();
    auto r1 = https_get(server.url("/v.txt"), untrusted);
    ASSERT_FALSE(r1);
    EXPECT_TRUE(r1.error().starts_with("发送请求失败: ")) << r1.error();

    // A trusted certificate for another name.
    HttpsOptions other = server.options();
    // Entries read host:port:address:port. The text after the last colon of the server's own entry
    // is its port, so other.test reaches the same server without a name lookup. The CA file is
    // kept, which leaves the host name as the only mismatch.
    other.connect_to = {"other.test:443:127.0.0.1:" +
                        other.connect_to[0].substr(other.connect_to[0].rfind(':') + 1)};
    auto r2 = https_get("https://other.test/v.txt", other);
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().starts_with("发送请求失败: ")) << r2.error();
}

TEST(HttpsConnect, RefusedConnectionIsASendFailure) {
    HttpsOptions o;
    // Relies on nothing listening on port 1 of the loopback address, so the connection is refused
    // at once and no outside network is needed.
    o.connect_to = {"update.test:443:127.0.0.1:1"};
    auto r = https_get("https://update.test/", o);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("发送请求失败: ")) << r.error();
}

}  // namespace
}  // namespace vistelo
