/*
 * Checks the updater in two layers: version parsing, manifest validation, failure records and
 * package extraction are called directly, while checking, downloading, cancelling and reading the
 * state go through dispatcher commands against a local HTTPS server. In the command tests a
 * manifest is published and checked first; the download then works from the state this leaves,
 * stages the files in a folder named after the version and reports progress as events. A download
 * without a found update is refused. The packages are real ZIP archives, some with headers patched
 * to contradict their data.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <thread>

#include "shell/app_shell.h"
#include "src/commands/commands.h"
#include "src/updater.h"
#include "src/updater/failure.h"
#include "src/updater/package.h"
#include "src/updater/update_state.h"
#include "src/version_check.h"
#include "tests/app/update_fixtures.h"
#include "tests/support/command_call.h"
#include "tests/support/loopback_https.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::write_zip;
using testing::ZipEntry;

TEST(UpdateVersion, ParsingAndComparisonWithTheBuiltInVersion) {
    using V = std::vector<std::uint64_t>;
    // Surrounding whitespace is trimmed, including the UTF-8 forms of U+3000 and U+00A0, and one
    // lower-case "v" may lead. Each part must then be plain digits that fit 64 bits, so twenty
    // nines give no version, while "1.02" reads as 1 and 2. The literal with U+3000 is split
    // because "\x80" directly followed by "2" would be read as one longer hex escape.
    const std::pair<const char*, std::optional<V>> parsed[] = {
        {" v1.2.3\n", V{1, 2, 3}},
        {"1.02", V{1, 2}},
        {"\xE3\x80\x80"
         "2\xC2\xA0",
         V{2}},
        {"1..2", std::nullopt},
        {"1.", std::nullopt},
        {"1a", std::nullopt},
        {"+1", std::nullopt},
        {"v", std::nullopt},
        {"", std::nullopt},
        {"V1", std::nullopt},
        {"vv1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, want] : parsed) EXPECT_EQ(parse_version(text), want) << text;

    // Parts compare as numbers, so 1.15.10 is newer than 1.15.5 although it sorts lower as text.
    for (const char* newer : {"1.15.6", "1.16", "2", "v1.15.10"})
        EXPECT_TRUE(is_newer_version(newer, "1.15.5")) << newer;
    for (const char* older : {"1.15.5", "1.15.5.0", "1.15.4.9", "1.15", "x", ""})
        EXPECT_FALSE(is_newer_version(older, "1.15.5")) << older;
}

// Starts from a manifest that passes validation and applies the changes to it, so a case shows
// only what differs. The value "<absent>" removes the key, whereas nullptr stays in the manifest
// as a JSON null, which is a different error.
std::string manifest_text(const nlohmann::json& changes) {
    nlohmann::json m = {{"version", "1.16.0"},
                        {"url", "https://update.test/pkg.zip"},
                        {"sha256", std::string(64, 'a')}};
    for (auto& [k, v] : changes.items()) {
        if (v.is_string() && v == "<absent>")
            m.erase(k);
        else
            m[k] = v;
    }
    return m.dump();
}

// Bodies with more than one possible complaint show which check wins: a 404 whose JSON carries an
// error text gives that text, while a 404 with a valid manifest gives "HTTP 404". Limits are
// tested one step beyond: 209715201 is one byte over 200 MiB, and a hash of 63 digits is one
// short. A hash in capitals with a trailing newline is accepted.
TEST(UpdateManifest, ValidationInOrder) {
    struct Case {
        std::uint16_t status;
        std::string body;
        const char* error;  // null: accepted; "" : no update
    } cases[] = {
        {200, manifest_text({}), nullptr},
        {200,
         manifest_text({{"sha256", std::string(64, 'B') + "\n"}, {"platform", "linux-x86_64"}}),
         nullptr},
        {200, manifest_text({{"version", "1.15.5"}}), ""},
        {200, "<html>", "更新清单格式错误: "},
        {404, R"({"ok":false,"error":"没有绿色包"})", "没有绿色包"},
        {200, R"({"ok":false})", "网站没有可自动更新的绿色包"},
        {200, manifest_text({{"url", "<absent>"}}), "更新清单字段缺失: missing field `url`"},
        {200, manifest_text({{"notes", nullptr}}), "更新清单字段缺失: "},
        {200, R"({"version":"1.16.0","url":"https://a/b","sha256":"x","version":"1.17"})",
         "更新清单字段缺失: duplicate field `version`"},
        {200, "[1]", "更新清单字段缺失: "},
        {404, manifest_text({}), "HTTP 404"},
        {200, manifest_text({{"version", "1.16-beta"}}), "更新清单版本号无效: 1.16-beta"},
        {200, manifest_text({{"url", "http://update.test/pkg.zip"}}), "更新清单下载地址不是 https"},
        {200, manifest_text({{"sha256", std::string(63, 'a')}}), "更新清单 SHA-256 格式无效"},
        {200, manifest_text({{"platform", "windows"}}), "更新清单平台不匹配: windows"},
        {200, manifest_text({{"size", 209'715'201}}), "更新包大小异常"},
        {200, manifest_text({{"size", -1}}), "更新清单字段缺失: "},
    };
    for (const auto& c : cases) {
        // The running version is fixed at 1.15.5, so the 1.16.0 of the base manifest is an update
        // and 1.15.5 is not.
        auto r = evaluate_manifest(c.status, c.body, "1.15.5");
        if (!c.error) {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            // The result has two layers: an error for an unusable manifest, and an optional that
            // is empty when there is nothing newer.
            EXPECT_TRUE(r->has_value()) << c.body;
        } else if (*c.error == '\0') {
            // Reading the first character is allowed here because the branch above has taken the
            // null pointer.
            ASSERT_TRUE(r) << r.error();
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_FALSE(r) << c.body;
            // Only the beginning is compared, as some messages go on with the JSON parser's own
            // text.
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        }
    }
    // Unknown keys are ignored; the record goes back with its ten keys in order, as it came.
    auto r = evaluate_manifest(
        200, manifest_text({{"extra", 1}, {"sha256", " " + std::string(64, 'C')}}), "1.15.5");
    ASSERT_TRUE(r && r->has_value());
    // The blank before the hash survives, so trimming serves the validation alone. Keys that the
    // manifest lacks come out as 0 or as empty text, and "extra" is gone.
    EXPECT_EQ(
        to_json(**r).dump(),
        R"({"schema":0,"version":"1.16.0","url":"https://update.test/pkg.zip","sha256":" )" +
            std::string(64, 'C') +
            R"(","size":0,"component_version":"","notes":"","pub_date":"","page_url":"","platform":""})");
}

TEST(UpdateFailure, NotesAndTheNewestRecordIsTaken) {
    EXPECT_EQ(update_failure_note("component", "1.16.0", "r"),
              "程序已更新到 v1.16.0，但解码组件没有更新成功：r");
    EXPECT_EQ(update_failure_note("component", "", "r"), "解码组件没有更新成功：r");
    EXPECT_EQ(update_failure_note("exe", "1.16.0", "r"), "更新到 v1.16.0 失败：r");
    EXPECT_EQ(update_failure_note("exe", "", "r"), "自动更新失败：r");

    testing::TempHome home;
    const fs::path dir = home.root() / "update";
    fs::create_directories(dir);
    write_update_failure(dir, "v1.16.0", "旧的", "exe");
    // Both records are written within moments of each other, so the first is dated back by an hour
    // to leave no doubt about which is newer.
    fs::last_write_time(dir / "failed-v1.16.0.json",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    write_update_failure(dir, "1.17.0", "新的", "component");
    // Position 0 means that the file begins with this text; the time stamp after it varies and is
    // not compared.
    EXPECT_EQ(testing::read_file(dir / "failed-1.17.0.json")
                  .find(R"({"kind":"component","reason":"新的","ts":)"),
              0u);
    // Each call hands out one record and removes it, so the two records come back newest first and
    // the third call finds nothing.
    EXPECT_EQ(take_update_failure(dir), "程序已更新到 v1.17.0，但解码组件没有更新成功：新的");
    // The note puts its own "v" before the recorded version. This record was written with
    // "v1.16.0", hence the double letter, while "1.17.0" above reads normally.
    EXPECT_EQ(take_update_failure(dir), "更新到 vv1.16.0 失败：旧的");
    EXPECT_EQ(take_update_failure(dir), std::nullopt);
    // An unreadable record is consumed and answers nothing; a record without fields still explains.
    testing::write_file(dir / "failed-x.json", "{broken");
    EXPECT_EQ(take_update_failure(dir), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "failed-x.json"));
    testing::write_file(dir / "failed-y.json", "{}");
    // With no fields the record falls back to the wording for an empty version and an unknown
    // reason. The "y" in the file name is not taken for the version.
    EXPECT_EQ(take_update_failure(dir), "自动更新失败：未知原因");
}

// Backslashes become slashes before the checks, so a Windows-style path cannot slip past them, and
// the final slash that marks a folder is kept. Doubtful names are refused, not repaired: even
// "a/..", which would stay inside the target, gives nothing.
TEST(UpdatePackage, EntryNamesAreMadeSafe) {
    const std::pair<const char*, const char*> cases[] = {
        {"vistelo", "vistelo"},
        {"plugin\\ffmpeg\\ffmpeg", "plugin/ffmpeg/ffmpeg"},
        {"docs/", "docs/"},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"plugin\\..\\..\\x", nullptr},
        {"/etc/passwd", nullptr},
        {"\\etc\\passwd", nullptr},
        {"a//b", nullptr},
        {"./vistelo", nullptr},
        {"", nullptr},
        {"a/..", nullptr},
    };
    for (const auto& [name, want] : cases) {
        auto got = safe_entry_name(name);
        if (want)
            EXPECT_EQ(got, std::optional<std::string>(want)) << name;
        else
            EXPECT_EQ(got, std::nullopt) << name;
    }
}

// Extracts into a version folder of its own, with the program and the component in the places the
// updater gives them. Only the folder "v" exists beforehand, so the component's folders have to
// come from the extraction.
class PackageTest : public ::testing::Test {
  protected:
    testing::TempHome home;
    fs::path zip = home.root() / "p.zip";
    fs::path staging = home.root() / "v" / "plugin" / "ffmpeg";
    fs::path exe = home.root() / "v" / "vistelo";
    void SetUp() override { fs::create_directories(home.root() / "v"); }
    Result<bool> extract() { return extract_update_package(staging, zip, exe); }
};

TEST_F(PackageTest, GoodPackageStagesTheExecutableAndTheComponent) {
    // The program's entry is written "VISTELO" and still lands as "vistelo", so its name is
    // matched without regard to case. The manifest is stored uncompressed, which covers the second
    // way of packing besides deflate.
    const std::string program = testing::elf_bytes();
    ASSERT_TRUE(write_zip(zip, {{"docs/", ""},
                                {"docs/readme.txt", "hi"},
                                {"VISTELO", program, 0100755},
                                {"plugin/ffmpeg/ffmpeg", "#!", 0100755},
                                {"plugin/ffmpeg/lib/libavcodec.so.59", "lib"},
                                {"plugin/ffmpeg/manifest.json", "{}", 0100644, true}}));
    auto r = extract();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(testing::slurp(exe), program);
    struct stat st {};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((staging / "ffmpeg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(testing::slurp(staging / "lib" / "libavcodec.so.59"), "lib");
    // Entries that are neither the program nor part of the component are accepted but not written
    // to disk.
    EXPECT_FALSE(fs::exists(home.root() / "v" / "docs"));
}

TEST_F(PackageTest, HostilePackagesAreRefused) {
    const std::string program = testing::elf_bytes();
    std::vector<ZipEntry> many;
    // These 64 folders and the program make 65 entries, which the extraction refuses by their
    // number alone.
    for (int i = 0; i < 64; ++i) many.push_back({"f" + std::to_string(i) + "/", ""});
    many.push_back({"vistelo", program});
    // Each package breaks one rule and is otherwise acceptable. An extra program is recognised by
    // its execute bit as well as by the ending .exe. The file that is not ELF has exactly 1 MiB,
    // so it passes the size check and fails on its content. The big component file has 50331649
    // bytes, one more than 48 MiB.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* error;
    } cases[] = {
        {"dot-dot", {{"vistelo", program}, {"../evil", "x"}}, "更新包包含非法路径"},
        {"backslash dot-dot",
         {{"vistelo", program}, {"plugin\\..\\..\\evil", "x"}},
         "更新包包含非法路径"},
        {"absolute", {{"vistelo", program}, {"/tmp/evil", "x"}}, "更新包包含非法路径"},
        {"65 entries", many, "更新包条目数异常"},
        {"second executable",
         {{"vistelo", program}, {"Vistelo", program}},
         "更新包内 exe 数量不是 1"},
        {"other program",
         {{"vistelo", program}, {"tools/other", "x", 0100755}},
         "更新包内包含额外 exe：tools/other"},
        {"windows program",
         {{"vistelo", program}, {"tools/other.exe", "x"}},
         "更新包内包含额外 exe：tools/other.exe"},
        {"odd component file",
         {{"vistelo", program}, {"plugin/ffmpeg/readme.txt", "x"}},
         "更新包组件目录包含异常文件：plugin/ffmpeg/readme.txt"},
        {"no executable", {{"docs/readme.txt", "x"}}, "更新包内没有 vistelo"},
        {"small executable",
         {{"vistelo", program.substr(0, 1000)}},
         "更新包内 exe 大小异常：1000 字节"},
        {"not ELF", {{"vistelo", std::string(1 << 20, 'M')}}, "新版本不是 ELF 可执行文件"},
        {"big component file",
         {{"vistelo", program}, {"plugin/ffmpeg/ffmpeg", std::string(50'331'649, 0)}},
         "更新包组件文件过大：plugin/ffmpeg/ffmpeg"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_zip(zip, c.entries)) << c.what;
        auto r = extract();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        // "../evil", resolved from the folder "v", would end up here.
        EXPECT_FALSE(fs::exists(home.root() / "evil")) << c.what;
    }
}

TEST_F(PackageTest, LyingHeadersAreRefused) {
    // The real size is 1 MiB plus 100 bytes. The patched sizes, 10 bytes less and 10 more, both
    // stay above 1 MiB, so the smallest allowed size cannot be what refuses them.
    const std::string program = testing::elf_bytes((1 << 20) + 100);
    struct Case {
        const char* what;
        // The same field sits at different offsets in the two headers of an entry: the flags at 6
        // and 8, the method at 8 and 10, the unpacked size at 22 and 24. Both are patched, so the
        // headers agree with each other and only the data contradicts them.
        std::size_t local_at, central_at;
        int width;
        std::uint64_t value;
        const char* error;
    } cases[] = {
        {"encrypted", 6, 8, 2, 1, "不支持加密的更新包"},
        {"unreadable method", 8, 10, 2, 6, "不支持的压缩方式：Unsupported(6)"},
        {"smaller size", 22, 24, 4, (1 << 20) + 90, "更新包内 exe 数据不完整"},
        {"larger size", 22, 24, 4, (1 << 20) + 110, "更新包内 exe 数据不完整"},
    };
    for (const auto& c : cases) {
        // The archive is written anew for every case because the patch changes the file in place.
        ASSERT_TRUE(write_zip(zip, {{"vistelo", program}}));
        testing::patch_zip_headers(zip, "vistelo", c.local_at, c.central_at, c.width, c.value);
        auto r = extract();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

// Events as the page would receive them.
class RecordingEvents : public EventSink {
  public:
    // May be called from the thread that runs the download while the test waits in another, so the
    // list is changed under the lock. Other events are dropped but still wake the waiter, which
    // then tests its condition again.
    void emit(const std::string&, const std::string& event,
              const nlohmann::json& payload) override {
        std::lock_guard lock(m);
        if (event == "update-progress") progress.push_back(payload);
        cv.notify_all();
    }
    template <class F>
    bool wait_for(F pred) {
        // The condition runs with the lock held and must not call take, which would lock the same
        // mutex again. The result is false when 20 seconds pass without a match.
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return pred(progress); });
    }
    // Empties the list while handing it out, so the next call shows only what has happened since.
    std::vector<nlohmann::json> take() {
        std::lock_guard lock(m);
        return std::exchange(progress, {});
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<nlohmann::json> progress;
};

// Connects the real commands to a local server and an event recorder. The members depend on their
// order: the server works inside home, and the dispatcher refers to ctx. Nothing is installed
// here, so the program's path only has to lie outside the system's folders.
class UpdateLoopback : public ::testing::Test {
  protected:
    testing::TempHome home;
    testing::LoopbackHttps server{home.root() / "server"};
    Context ctx;
    Dispatcher d{ctx};
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    fs::path update = home.data() / "Vistelo" / "update";
    std::string package;

    void SetUp() override {
        ASSERT_TRUE(server.running());
        auto config = std::make_shared<UpdateConfig>();
        config->manifest_url = server.url("/update.json");
        // Manifest requests and package downloads have separate options; both are set to reach the
        // test server.
        config->http = config->download = server.options();
        config->program = home.root() / "app" / "vistelo";
        config->version = "1.15.5";
        ctx.put(config);
        ctx.emplace<UpdateState>();
        ctx.put<EventSink>(events);
        register_all_commands(d);
        ASSERT_TRUE(write_zip(home.root() / "pkg.zip", {{"vistelo", testing::elf_bytes()},
                                                        {"plugin/ffmpeg/ffmpeg", "ff", 0100755}}));
        package = testing::slurp(home.root() / "pkg.zip");
        server.put_file("pkg.zip", package);
    }

    // sha256_file_hex works on files, so the bytes take a detour through h.bin, which each call
    // overwrites.
    std::string sha(const std::string& bytes) {
        testing::write_file(home.root() / "h.bin", bytes);
        return *sha256_file_hex(home.root() / "h.bin");
    }

    // Publishes a manifest for `version` whose package is served at `path`, and checks it.
    testing::Reply publish(const std::string& version, const std::string& path,
                           const nlohmann::json& route, const std::string& hash,
                           std::uint64_t size = 0) {
        // The size defaults to 0, the same value that a manifest without the field yields.
        nlohmann::json m = {
            {"version", version}, {"url", server.url(path)}, {"sha256", hash}, {"size", size}};
        server.set_routes({{"/update.json", {{"body", m.dump()}}}, {path, route}});
        // The reply of the check is returned because the check also stores the manifest that the
        // next download uses.
        return call_command(d, "check_update_manifest_cmd", nlohmann::json::object());
    }
    // Asks through the command instead of reading UpdateState, so the tests see the JSON that the
    // page gets.
    nlohmann::json state() {
        return nlohmann::json::parse(call_command(d, "update_state_cmd", {}).text);
    }
};

TEST_F(UpdateLoopback, VersionResourceThroughTheCommand) {
    server.set_routes(
        {{"/latest.txt", {{"body", " 1.16.0\n"}}}, {"/gone", {{"status", 404}, {"body", "x"}}}});
    auto r = call_command(d, "check_update_cmd", {{"url", server.url("/latest.txt")}});
    EXPECT_TRUE(r.ok);
    // The body comes back as a JSON string with its blank and newline intact; trimming is left to
    // the version parser.
    EXPECT_EQ(r.text, "\" 1.16.0\\n\"");
    auto gone = call_command(d, "check_update_cmd", {{"url", server.url("/gone")}});
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.text, "HTTP 404");
    auto plain = call_command(d, "check_update_cmd", {{"url", "http://update.test/latest.txt"}});
    EXPECT_EQ(plain.text, "仅支持 https 地址");
}

TEST_F(UpdateLoopback, DownloadStagesWithProgressThenReusesWithoutARequest) {
    EXPECT_EQ(state(), nlohmann::json::parse(
                           R"({"phase":"idle","version":null,"downloading":false,"ready":false,
                                                 "received":0,"total":0,"error":null})"));
    // Small chunks spread the package over several reads, as on a real connection.
    auto checked = publish("1.16.0", "/pkg.zip", {{"file", "pkg.zip"}, {"chunk", 200}},
                           sha(package), package.size());
    ASSERT_TRUE(checked.ok) << checked.text;
    EXPECT_TRUE(checked.text.starts_with(R"({"schema":0,"version":"1.16.0",)")) << checked.text;

    auto r = call_command(d, "download_update_cmd", {});
    ASSERT_TRUE(r.ok) << r.text;
    auto seen = events->take();
    // The shortest complete run has a first event with 0 bytes, one for verifying and one for
    // ready.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(),
              nlohmann::json::parse(R"({"phase":"downloading","received":0,"total":)" +
                                    std::to_string(package.size()) +
                                    R"(,"percent":0,"version":"1.16.0"})"));
    // Verifying comes directly before ready, so the package is not offered until its hash has been
    // checked.
    EXPECT_EQ(seen[seen.size() - 2]["phase"], "verifying");
    EXPECT_EQ(seen.back()["phase"], "ready");
    EXPECT_EQ(seen.back()["percent"], 100);
    const fs::path v = update / "1.16.0";
    EXPECT_EQ(testing::slurp(v / "update.zip"), package);
    // The data arrives under the .part name, and update.zip exists only for a complete package, so
    // a broken download cannot be taken for one.
    EXPECT_FALSE(fs::exists(v / "update.zip.part"));
    EXPECT_EQ(testing::slurp(v / "plugin" / "ffmpeg" / "ffmpeg"), "ff");
    auto s = state();
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["received"], package.size());
    EXPECT_EQ(server.requests("/pkg.zip"), 1);

    // The same version again: hashed and reused, no request.
    ASSERT_TRUE(call_command(d, "check_update_manifest_cmd", {}).ok);
    EXPECT_EQ(state()["phase"], "ready");  // a repeated check keeps what is staged
    ASSERT_TRUE(call_command(d, "download_update_cmd", {}).ok);
    EXPECT_EQ(server.requests("/pkg.zip"), 1);
    seen = events->take();
    // Reuse reports verifying and ready without a downloading event, as the file on disk is only
    // hashed again.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["phase"], "verifying");

    // No newer version: the staged state is dropped.
    ASSERT_TRUE(publish("1.15.5", "/pkg.zip", {{"file", "pkg.zip"}}, sha(package)).ok);
    // 1.15.5 equals the running version, so the check finds no update and also forgets the one
    // staged before. The download then has nothing to work from.
    EXPECT_EQ(state()["phase"], "idle");
    EXPECT_EQ(call_command(d, "download_update_cmd", {}).text, "请先检查更新");
}

TEST_F(UpdateLoopback, RefusedDownloadsLeaveNoPartFile) {
    const fs::path part = update / "1.17.0" / "update.zip.part";
    // The redirect is not followed, even though its target looks usable. The announced 300 MB are
    // refused by the length header alone, since only four bytes are in the body. The last case has
    // the right hash, so nothing but the size, one byte too high, can refuse it.
    struct Case {
        const char* what;
        nlohmann::json route;
        std::string hash;
        std::uint64_t size;
        const char* error;
    } cases[] = {
        {"redirect",
         {{"status", 302}, {"headers", {{"Location", "/pkg.zip"}}}},
         sha(package),
         0,
         "HTTP 302"},
        {"announced 300 MB",
         {{"body", "xxxx"}, {"length", 300'000'000}},
         sha(package),
         0,
         "下载内容超过上限（209715200 字节）"},
        {"hash mismatch",
         {{"file", "pkg.zip"}},
         sha("other"),
         0,
         "更新包校验失败（SHA-256 不一致），已丢弃"},
        {"size mismatch",
         {{"file", "pkg.zip"}},
         sha(package),
         package.size() + 1,
         "更新包大小不符（期望 "},
    };
    // All cases use the same version and so the same folder, where a file left by one would show
    // up in the next.
    for (const auto& c : cases) {
        ASSERT_TRUE(publish("1.17.0", "/p", c.route, c.hash, c.size).ok) << c.what;
        auto r = call_command(d, "download_update_cmd", {});
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.text.starts_with(c.error)) << c.what << ": " << r.text;
        EXPECT_FALSE(fs::exists(part)) << c.what;
        EXPECT_FALSE(fs::exists(update / "1.17.0" / "update.zip")) << c.what;
        auto s = state();
        // A failure returns the phase to idle, so another attempt is possible, and the state keeps
        // the same text that the command answered.
        EXPECT_EQ(s["phase"], "idle") << c.what;
        EXPECT_EQ(s["error"], r.text) << c.what;
    }
}

TEST_F(UpdateLoopback, CancelStopsTheDownload) {
    // 3 MiB in chunks of 16384 bytes are 192 chunks, which at 20 ms each take almost four seconds.
    // That leaves time to cancel in the middle. The file is no ZIP archive, which does not matter
    // because the download never gets as far as unpacking.
    std::string big = testing::elf_bytes(3 << 20, 'c');
    server.put_file("big.bin", big);
    ASSERT_TRUE(publish("1.17.0", "/big", {{"file", "big.bin"}, {"chunk", 16384}, {"delay_ms", 20}},
                        sha(big))
                    .ok);
    testing::Reply reply;
    // The command returns only when the download is over, so it needs a thread of its own. The
    // reply belongs to that thread until join.
    std::thread download([&] { reply = call_command(d, "download_update_cmd", {}); });
    // The first event still reports 0 bytes; waiting for more makes sure that data is flowing
    // before the download is cancelled.
    ASSERT_TRUE(events->wait_for([](auto& p) { return !p.empty() && p.back()["received"] > 0; }));
    EXPECT_EQ(state()["phase"], "downloading");
    // The second call is turned away at once and does not disturb the running download, which is
    // cancelled afterwards.
    EXPECT_EQ(call_command(d, "download_update_cmd", {}).text, "更新正在下载，请稍候");
    EXPECT_TRUE(call_command(d, "cancel_update_cmd", {}).ok);
    download.join();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "已取消");
    EXPECT_FALSE(fs::exists(update / "1.17.0" / "update.zip.part"));
    auto s = state();
    EXPECT_EQ(s["phase"], "idle");
    EXPECT_EQ(s["error"], "已取消");
}

TEST_F(UpdateLoopback, ProgramOfTheSystemIsLeftToThePackageManager) {
    // The context shares the object that SetUp put in, so a change through this reference reaches
    // the commands registered earlier.
    auto& config = *ctx.find<UpdateConfig>();
    config.program = "/usr/bin/vistelo";
    auto r = call_command(d, "check_update_manifest_cmd", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, kSystemInstalledNote);
    // The refusal comes before any network access, so not even the manifest is fetched.
    EXPECT_EQ(server.requests("/update.json"), 0);
}

}  // namespace
}  // namespace vistelo
