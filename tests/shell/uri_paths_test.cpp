/*
 * Checks the functions that turn asset URLs into file paths, recognise versioned URLs,
 * percent-encode and decode text, and pick a media type. The two URL tests run through tables of
 * cases and print the URL on a mismatch. Paths are compared as plain text, and the tests create no
 * files.
 */
#include <gtest/gtest.h>

#include "shell/uri_paths.h"

namespace vistelo::shell {

TEST(UriPaths, AssetUrlNamesTheFileWhatever_ItsCharacters) {
    struct Case {
        const char* uri;
        // No value means the URL is refused. Query and fragment must be cut before decoding, or
        // the `%231%3F` case would lose its end at the decoded `#`.
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"asset://localhost/%2Fhome%2Fu%2Fa.png", "/home/u/a.png"},
        {"asset://localhost/%2Ftmp%2Fa%20b%2F%231%3F.png", "/tmp/a b/#1?.png"},
        {"asset://localhost/%2Ftmp%2Fa.png?v=3", "/tmp/a.png"},   // query ignored
        {"asset://localhost/%2Ftmp%2Fa.png#frag", "/tmp/a.png"},  // fragment ignored
        {"asset://localhost/%2F%E7%A7%80.jpg", "/秀.jpg"},        // UTF-8 bytes
        {"asset://localhost//tmp/plain.png", "/tmp/plain.png"},   // unencoded slashes
        {"asset://localhost/relative.png", std::nullopt},         // not absolute
        {"asset://evil.example/%2Fetc%2Fpasswd", std::nullopt},   // other host
        {"asset://localhost/%2Ftmp%2Fa%00.png", std::nullopt},    // NUL byte
        {"asset://localhost/%2Ftmp%2Fa%G1.png", std::nullopt},    // malformed escape
        {"asset://localhost/%2Ftmp%2Fa%2", std::nullopt},         // cut escape
        {"asset://localhost", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_file_path(c.uri), c.path) << c.uri;
}

TEST(UriPaths, VersionedAssetUrlCarriesAVersionParameter) {
    struct Case {
        const char* uri;
        bool versioned;
    };
    const Case cases[] = {
        {"asset://localhost/%2Ftmp%2Fa.png?v=1700000000-123", true},
        {"asset://localhost/%2Ftmp%2Fa.png?x=1&v=7#frag", true},
        {"asset://localhost/%2Ftmp%2Fa.png", false},
        {"asset://localhost/%2Ftmp%2Fa.png?v=", false},       // empty version
        {"asset://localhost/%2Ftmp%2Fa.png?vv=1", false},     // another parameter
        {"asset://localhost/%2Ftmp%2Fa.png#?v=1", false},     // inside the fragment
        {"asset://localhost/%2Ftmp%2Fa%3Fv%3D1.png", false},  // "?v=1" in the file's name
    };
    for (const auto& c : cases) EXPECT_EQ(asset_url_is_versioned(c.uri), c.versioned) << c.uri;
}

TEST(UriPaths, EncodeMatchesThePageAndRoundTrips) {
    EXPECT_EQ(percent_encode("/tmp/a b/#1?.png"), "%2Ftmp%2Fa%20b%2F%231%3F.png");
    // These are characters that JavaScript's `encodeURIComponent` leaves alone.
    EXPECT_EQ(percent_encode("A-z_0.9!~*'()"), "A-z_0.9!~*'()");
    EXPECT_EQ(percent_encode("秀%"), "%E7%A7%80%25");
    // The literal `%41` must come back as it was and not as "A", which holds only if the percent
    // sign is itself encoded, giving `%2541`.
    for (std::string text : {"/x/y z/%41?#&=+", "/秀览/图 1.jpg"})
        EXPECT_EQ(percent_decode(percent_encode(text)), text);
}

TEST(UriPaths, MediaTypeByExtension) {
    // The extension is matched without regard to case.
    EXPECT_EQ(media_type_for("/a/B.JPG"), "image/jpeg");
    EXPECT_EQ(media_type_for("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(media_type_for("/m/main.js"), "text/javascript; charset=utf-8");
    // The dot belongs to the folder, so the name has no extension and gets the generic type.
    EXPECT_EQ(media_type_for("/a.b/noext"), "application/octet-stream");
    EXPECT_EQ(media_type_for("/a/x.webp"), "image/webp");
}

}  // namespace vistelo::shell
