/*
 * Checks how the conversion cache names its files, stores picture sizes and frees space. A path
 * goes through a SipHash together with the length and modified time of its file, and the resulting
 * key becomes part of a record's file name, so touching a file makes its old record unreachable
 * without deleting it. The sweep tests fill small folders with files of chosen sizes and dates,
 * run the walk and look at what survives. Tests that use the disk make a TempHome before the first
 * call that asks for the cache folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/cache_records.h"
#include "core/src/format_converter/cache_sweep.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Expected values come from an independent SipHash-1-3 with zero keys: Python 3.11's hash() of
// bytes under PYTHONHASHSEED=0, over byte sequences built separately from the same rules.
TEST(CacheKey, SipHashMatchesTheReference) {
    struct Case {
        std::string bytes;
        std::uint64_t want;
    } cases[] = {
        {"a", 0x407448d2b89b1813ull},
        {"abcdefgh", 0x3f7b849c0b8e35eaull},  // exactly one block
        {"abcdefghijklmnop-xyz", 0xb13c3d1cf231ffe7ull},
    };
    for (const auto& c : cases) EXPECT_EQ(siphash13(c.bytes), c.want) << c.bytes;
    std::string all(64, '\0');
    for (int i = 0; i < 64; ++i) all[i] = static_cast<char>(i);
    EXPECT_EQ(siphash13(all), 0x75e05fd5bbc870c6ull);
}

TEST(CacheKey, PathBytesArePiecesThenTheRotatedCount) {
    // "a" then "bc": count = rotr(rotr(0 + 1, 2) + 2, 2) = 0x9000000000000000, little-endian.
    const std::string want = std::string("abc") + std::string(7, '\0') + "\x90";
    // Traced: 0 + 1 rotates to 0x4000000000000000; adding 2 and rotating again moves that bit to
    // 0x1000000000000000 and the 2 to the top bit, which together give 0x9000000000000000. Both
    // paths have the pieces a and bc. Leading, doubled and trailing separators leave no mark, so
    // an absolute and a relative path with equal pieces give equal bytes.
    EXPECT_EQ(path_key_bytes("/a/./bc"), want);
    EXPECT_EQ(path_key_bytes("a//bc/"), want);
}

TEST(CacheKey, LinuxKeysMatchTheReference) {
    const FileIdentity id{12345, 1700000000};
    struct Case {
        const char* path;
        const char* display;
        const char* preview;  // long side 2560
        // The view key is the hash in decimal without padding, while the other two are 16 hex
        // digits with leading zeros kept, as in 026369ce5512e764.
        const char* view;
    } cases[] = {
        {"/home/u/Photos/a.jpg", "923a884aa8a5eecc", "f51a06bc03386490", "13099958271570412569"},
        {"/home/u/Photos/./a.jpg", "923a884aa8a5eecc", "f51a06bc03386490", "13099958271570412569"},
        {"/home/u//Photos/a.jpg/", "923a884aa8a5eecc", "f51a06bc03386490", "13099958271570412569"},
        // A backslash is an ordinary character in a Linux name.
        {"/srv/x\\y/b.png", "46620b73a78a5f65", "d133acf1aaa637e7", "13169054771242175448"},
        {"/srv/x/y/b.png", "5ae1e3b1d66b136d", "05501aaa473bd6fc", "9117807986599926804"},
        // Only a "." after a separator is dropped; ".b" and ".." are names.
        {"./rel/./a.png", "591f243d329c747f", "13c66d2f3e2e2424", "4994535620758497110"},
        {"/a/.b/..", "026369ce5512e764", "1c0258eeb495f798", "17050885531233913200"},
        {"/照片/猫.heic", "33c382e95fd4556d", "24fbf3ddc6c75b9d", "16892744487124121437"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_cache_key(c.path, id), c.display) << c.path;
        EXPECT_EQ(preview_cache_key(c.path, id, 2560), c.preview) << c.path;
        EXPECT_EQ(view_cache_key(c.path, id), c.view) << c.path;
    }
    EXPECT_EQ(file_cache_key("/x/old.jpg", FileIdentity{7, 0}), "a755c6898c0137a9");
}

TEST(CacheKey, WindowsPathFeedingMatchesTheReference) {
    struct Case {
        const char* path;
        std::uint64_t want;
    } cases[] = {
        {"C:\\Photos\\a.heic", 0xe70e5ed5e055f588ull},
        {"c:/Photos/a.heic", 0xe70e5ed5e055f588ull},
        {"C:/Photos/./a.heic", 0xe70e5ed5e055f588ull},
        {"\\\\server\\share\\x.jpg", 0x414883dcbeabe52bull},
        {"//server/share/./x.jpg", 0x414883dcbeabe52bull},
        {"\\\\?\\C:\\a\\.\\b", 0x77158acf0b6e65ccull},  // verbatim: "." is kept
        {"\\\\?\\UNC\\srv\\sh\\f", 0x070f22a96ac20cd1ull},
        {"\\\\.\\COM1\\x", 0xe7ad77046ac3c3b1ull},
        {"\\\\?\\foo\\bar", 0x3f85e6e756b164ecull},
        {"rel\\.\\x", 0x06b05a8404d09636ull},
        {"\\\\lonely", 0x8eff81fe2ec31e6bull},  // no share: no prefix
    };
    for (const auto& c : cases) {
        CacheKeyHasher h;
        // The path bytes come first, then length and modified time, the same numbers as in the
        // Linux table. The hash depends on this order, so swapping the two numbers would give
        // other keys.
        h.add_bytes(windows_path_key_bytes(c.path)).add_u64(12345).add_u64(1700000000);
        EXPECT_EQ(h.finish(), c.want) << c.path;
    }
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves this helper, not the test
// that called it.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(CacheKey, FileIdentityFollowsLinksAndClampsOldDates) {
    TempHome home;
    const fs::path file = home.root() / "a.jpg";
    write_file(file, std::string(12345, 'x'));
    set_mtime(file, 1700000000);
    fs::create_symlink(file, home.root() / "link.jpg");
    auto id = file_identity(home.root() / "link.jpg");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->length, 12345u);
    EXPECT_EQ(id->modified_seconds, 1700000000u);
    // The one-argument form reads the identity from disk and must agree with the form that is
    // handed it, otherwise the reference values above would say nothing about real files.
    EXPECT_EQ(file_cache_key(file), file_cache_key(file.native(), FileIdentity{12345, 1700000000}));
    EXPECT_EQ(view_cache_key(file), view_cache_key(file.native(), FileIdentity{12345, 1700000000}));

    const auto before = file_cache_key(file);
    set_mtime(file, 1700000001);  // touched: a new key
    EXPECT_NE(file_cache_key(file), before);

    // This is 1826 days before 1970. The negative time is clamped to zero instead of reaching the
    // key.
    set_mtime(file, -157766400);  // 1965
    EXPECT_EQ(file_identity(file)->modified_seconds, 0u);

    EXPECT_FALSE(file_cache_key(home.root() / "missing.jpg").has_value());
    EXPECT_FALSE(preview_cache_key(home.root() / "missing.jpg", 10).has_value());
    EXPECT_FALSE(view_cache_key(home.root() / "missing.jpg").has_value());
}

TEST(CacheRoot, IsThePrivateFolderUnderTheCacheHome) {
    TempHome home;
    const fs::path root = cache_root_dir();
    EXPECT_EQ(root, home.cache() / "vistelo");
    struct stat st {};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(cache_meta_dir(), root / "meta");
    EXPECT_TRUE(fs::is_directory(root / "meta"));
    EXPECT_EQ(join_path_owned(root, "x.tmp1"), root / "x.tmp1");
}

TEST(DimsRecord, RoundTripsWithTheExactText) {
    TempHome home;
    const fs::path file = home.root() / "photo.tif";
    write_file(file, "not really a picture");
    EXPECT_FALSE(read_dims_cache(file).has_value());
    write_dims_cache(file, 6000, 4000);
    const fs::path record = cache_root_dir() / "meta" / ("dims_" + *file_cache_key(file) + ".json");
    EXPECT_EQ(read_file(record), "{\"w\":6000,\"h\":4000}");
    EXPECT_EQ(read_dims_cache(file), (DimsRecord{6000, 4000}));
    // The largest 32-bit side, 2^32 - 1, must survive the trip through text. The file is
    // unchanged, so this goes to the same name and replaces the first record.
    write_dims_cache(file, 4294967295u, 1);
    EXPECT_EQ(read_dims_cache(file), (DimsRecord{4294967295u, 1}));
    // Nothing but the record is left in meta.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(cache_root_dir() / "meta"))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);

    // A touched file has a new key, so its old record is no longer found.
    set_mtime(file, 1000000000);
    EXPECT_FALSE(read_dims_cache(file).has_value());
}

TEST(DimsRecord, ZeroSidesAndMissingFilesWriteNothing) {
    TempHome home;
    const fs::path file = home.root() / "p.png";
    write_file(file, "x");
    write_dims_cache(file, 0, 4000);
    write_dims_cache(file, 6000, 0);
    write_dims_cache(home.root() / "missing.png", 10, 10);
    EXPECT_FALSE(read_dims_cache(file).has_value());
    EXPECT_FALSE(read_dims_cache(home.root() / "missing.png").has_value());
    if (fs::exists(cache_root_dir() / "meta")) {
        EXPECT_TRUE(fs::is_empty(cache_root_dir() / "meta"));
    }
}

TEST(DimsRecord, MalformedRecordsAreAbsent) {
    const char* bad[] = {
        "{\"w\":6000,\"h\":-1}",
        "{\"w\":6000}",
        "",
        "{\"w\":6000,",
        "{\"w\":6000.5,\"h\":1}",
        "{\"w\":\"6000\",\"h\":4000}",
        "[6000,4000]",
        "{\"w\":4294967296,\"h\":1}",
        "null",
    };
    // Both sides must be whole numbers from 0 to 4294967295: 4294967296 is one too many, and a
    // fraction, a minus sign or quotes rule a value out. Broken or cut text and other JSON shapes
    // are treated as no record.
    for (const char* text : bad) EXPECT_FALSE(parse_dims_record(text).has_value()) << text;
    EXPECT_EQ(parse_dims_record(" {\"h\": 2, \"w\": 1} "), (DimsRecord{1, 2}));
    EXPECT_EQ(parse_dims_record("{\"w\":0,\"h\":0}"), (DimsRecord{0, 0}));

    TempHome home;
    const fs::path file = home.root() / "q.png";
    write_file(file, "x");
    // q.png has to exist before this line, since its key goes into the name. The name is right and
    // the text wrong, so the read finds the record and must still answer with nothing.
    write_file(cache_meta_dir() / ("dims_" + *file_cache_key(file) + ".json"),
               "{\"w\":6000,\"h\":-1}");
    EXPECT_FALSE(read_dims_cache(file).has_value());
}

// ---- the sweep ----

void make_file(const fs::path& p, std::size_t size, std::int64_t mtime) {
    write_file(p, std::string(size, 'c'));
    // Writing sets the time to now, so the date has to be put on afterwards.
    set_mtime(p, mtime);
}

TEST(CacheSweep, RemovesOldestFilesOnlyBeyondTheLimits) {
    // Limits scaled down: above 100 bytes or 4 files, down to 60 bytes and 3 files.
    CacheLimits limits{100, 4, 60, 3, std::chrono::minutes(15)};
    struct Case {
        const char* name;
        std::size_t sizes[5];  // in age order, oldest first; 0 = no file
        int kept;              // how many of the newest survive
    } cases[] = {
        {"at both limits", {25, 25, 25, 25, 0}, 4},
        {"one byte over", {25, 25, 25, 26, 0}, 2},  // 101 -> 51 bytes
        {"one file over", {1, 1, 1, 1, 1}, 3},
        {"one big file", {10, 10, 200, 0, 0}, 0},  // removing oldest first until <= 60
    };
    // Passing one limit starts the removal, which goes on until both lower marks hold. For 25, 25,
    // 25, 26 the total is 101: dropping the two oldest leaves 76, then 51. With five files of one
    // byte it is the count that falls from 5 to 3, and with the big file 220 bytes become 210, 200
    // and then 0.
    for (const auto& c : cases) {
        TempHome home;
        const fs::path root = home.cache() / "vistelo";
        std::vector<fs::path> made;
        for (int i = 0; i < 5 && c.sizes[i]; ++i) {
            // Neighbours in age lie in different folders, so the sweep has to order by time across
            // the whole tree.
            made.push_back(root / (i % 2 ? "meta" : "preview") / ("f" + std::to_string(i)));
            make_file(made.back(), c.sizes[i], 1600000000 + i * 10);
        }
        cache_gc_walk(root, limits);
        int kept = 0;
        for (std::size_t i = 0; i < made.size(); ++i) {
            const bool exists = fs::exists(made[i]);
            kept += exists;
            // made runs from oldest to newest, so with 4 files and 2 kept the condition holds for
            // indexes 2 and 3.
            EXPECT_EQ(exists, i + c.kept >= made.size()) << c.name << " file " << i;
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

TEST(CacheSweep, TemporaryFilesGoThumbsAndLinksStay) {
    TempHome home;
    const fs::path root = home.cache() / "vistelo";
    const std::int64_t old = 1600000000;
    // The walk is handed no clock, so the recent files are dated with the real current time to
    // fall inside the fifteen minutes.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    make_file(root / "vistelo_conv_42_7.png", 5, old);
    make_file(root / "meta" / "vistelo_conv_42_0.json", 5, old);
    make_file(root / "ffmpeg_out_42_1.bmp", 5, old);
    make_file(root / "vistelo_conv_42_9.jpg", 5, now);  // still being written
    // Not one of ours, whatever its name says: a user's source named like this keeps its view PNG.
    make_file(root / "a.tmp.heic_1_view.png", 5, now);
    // This folder holds 505 bytes against a limit of 40. A thumbs folder is skipped at the top and
    // inside meta, and its bytes are not counted: if they were, the sweep would go on to delete
    // the recent files too.
    make_file(root / "thumbs" / "0123456789abcdef", 500, old);
    make_file(root / "thumbs" / "x.tmp", 5, old);
    make_file(root / "meta" / "thumbs" / "deep.tmp", 5, old);
    make_file(root / "preview" / "prev_1.jpg", 50, old);
    fs::create_symlink(root / "preview" / "prev_1.jpg", root / "link.jpg");
    // Without thumbs and the old temporary files at most 60 bytes count, 5 + 5 + 50. Removing
    // prev_1.jpg leaves no more than 10, the lower mark, so the two recent files survive.
    CacheLimits limits{40, 100, 10, 100, std::chrono::minutes(15)};
    cache_gc_walk(root, limits);
    EXPECT_FALSE(fs::exists(root / "vistelo_conv_42_7.png"));
    EXPECT_FALSE(fs::exists(root / "meta" / "vistelo_conv_42_0.json"));
    EXPECT_FALSE(fs::exists(root / "ffmpeg_out_42_1.bmp"));
    EXPECT_TRUE(fs::exists(root / "vistelo_conv_42_9.jpg")) << "one still being written is left";
    EXPECT_TRUE(fs::exists(root / "a.tmp.heic_1_view.png")) << "newest files stay below the limit";
    EXPECT_TRUE(fs::exists(root / "thumbs" / "0123456789abcdef"));
    EXPECT_TRUE(fs::exists(root / "thumbs" / "x.tmp"));
    EXPECT_TRUE(fs::exists(root / "meta" / "thumbs" / "deep.tmp"));
    EXPECT_FALSE(fs::exists(root / "preview" / "prev_1.jpg")) << "50 bytes is over the limit of 40";
    // Its target has just been deleted, so exists would follow the link and answer false;
    // is_symlink looks at the link itself.
    EXPECT_TRUE(fs::is_symlink(root / "link.jpg"));
}

TEST(CacheSweep, RunsOnTheFirstAndEverySixteenthCall) {
    // The call counter is process-wide; no other test in this program calls cache_gc.
    TempHome home;
    const fs::path leftover = cache_root_dir() / "vistelo_conv_1_1.png";
    // Dated 2020, the file is old enough for a sweep to take it, so its presence tells whether a
    // call swept.
    make_file(leftover, 1, 1600000000);
    cache_gc();  // 1st
    EXPECT_FALSE(fs::exists(leftover));
    make_file(leftover, 1, 1600000000);
    for (int i = 2; i <= 16; ++i) cache_gc();
    EXPECT_TRUE(fs::exists(leftover));
    cache_gc();  // 17th
    EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace vistelo
