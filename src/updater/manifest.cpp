// The update manifest: its strict reading, its checks, and the state commands' view of it.
#include <unistd.h>

#include "base/text.h"
#include "platform/known_folders.h"
#include "src/args.h"
#include "src/context.h"
#include "src/updater/update_state.h"
#include "src/version_check.h"

namespace vistelo {

namespace {

// The position of a name in this list is its bit in DuplicateFinder's seen_, so the list has room
// for at most 32 names. A field that read_manifest_record reads but that is absent here would
// still be read, yet naming it twice would go unnoticed.
constexpr const char* kFields[] = {"schema",   "version",           "url",   "sha256",
                                   "size",     "component_version", "notes", "pub_date",
                                   "page_url", "platform"};

// The parser's message without its "[json.exception...] " tag.
std::string reader_text(const std::exception& e) {
    std::string_view m = e.what();
    if (!m.empty() && m.front() == '[') {
        auto close = m.find("] ");
        if (close != std::string_view::npos) m.remove_prefix(close + 2);
    }
    return std::string(m);
}

// Notes the first known field named twice at the top level of the document; a parsed value
// keeps only one of them, so this has to be seen while the text is read.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::string duplicate;

    // The value handlers return true because false would end the parse; only keys and nesting
    // matter here.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Arrays add to the depth as well, so in [{"url": 1}] the key sits at depth 2 and is not taken
    // for a top-level field.
    bool start_object(std::size_t) override { return ++depth_, true; }
    bool start_array(std::size_t) override { return ++depth_, true; }
    bool end_object() override { return --depth_, true; }
    bool end_array() override { return --depth_, true; }
    bool key(string_t& k) override {
        if (depth_ != 1) return true;
        for (std::size_t i = 0; i < std::size(kFields); ++i) {
            if (k != kFields[i]) continue;
            // "url" has index 2 and so the bit value 4: the first one sets it, the second finds it
            // set, keeps the name and stops the parse by returning false.
            if (seen_ & (1u << i)) {
                duplicate = k;
                return false;
            }
            seen_ |= 1u << i;
        }
        return true;
    }
    // Bad syntax just ends this pass; read_manifest_record meets it again in its second parse and
    // reports it there.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    int depth_ = 0;
    std::uint32_t seen_ = 0;
};

// A missing optional key leaves `out` at the default it came with. A key that is present is
// converted whatever `required` says, so an optional field of the wrong type still fails the whole
// record.
template <class T>
Result<void> read_field(const nlohmann::json& doc, const char* key, bool required, T& out) {
    auto it = doc.find(key);
    if (it == doc.end()) {
        if (required) return fail(format_text("missing field `{}`", key));
        return ok();
    }
    auto value = ArgConvert<T>::from(*it);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return ok();
}

// The 32 bytes of a SHA-256 make 64 digits, in either case. White space is refused, so callers
// trim first.
bool is_sha256_hex(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace

// The result points into the caller's buffer and is valid only as long as that is; text of nothing
// but white space gives an empty view.
std::string_view trim_ascii(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

nlohmann::ordered_json to_json(const UpdateManifest& m) {
    return {{"schema", m.schema},     {"version", m.version},
            {"url", m.url},           {"sha256", m.sha256},
            {"size", m.size},         {"component_version", m.component_version},
            {"notes", m.notes},       {"pub_date", m.pub_date},
            {"page_url", m.page_url}, {"platform", m.platform}};
}

Result<UpdateManifest> read_manifest_record(std::string_view text) {
    DuplicateFinder finder;
    // The return value is not needed: false means either a duplicate, which the finder holds, or
    // bad syntax, which the next parse finds again. A duplicate that comes before a syntax error
    // is therefore the one reported.
    nlohmann::json::sax_parse(text, &finder);
    if (!finder.duplicate.empty())
        return fail(format_text("duplicate field `{}`", finder.duplicate));
    // With exceptions turned off, bad text gives a discarded value, which is no object and is
    // refused like an array or a number.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return fail(invalid_type(doc, "struct UpdateManifest"));
    UpdateManifest m;
    TRY_VOID(read_field(doc, "schema", false, m.schema));
    TRY_VOID(read_field(doc, "version", true, m.version));
    TRY_VOID(read_field(doc, "url", true, m.url));
    TRY_VOID(read_field(doc, "sha256", true, m.sha256));
    TRY_VOID(read_field(doc, "size", false, m.size));
    TRY_VOID(read_field(doc, "component_version", false, m.component_version));
    TRY_VOID(read_field(doc, "notes", false, m.notes));
    TRY_VOID(read_field(doc, "pub_date", false, m.pub_date));
    TRY_VOID(read_field(doc, "page_url", false, m.page_url));
    TRY_VOID(read_field(doc, "platform", false, m.platform));
    return m;
}

Result<std::optional<UpdateManifest>> evaluate_manifest(std::uint16_t status, std::string_view body,
                                                        std::string_view current) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(format_text("更新清单格式错误: {}", reader_text(e)));
    }
    // The service answers "no package for automatic updates" with a document of its own, with
    // whatever status.
    if (doc.is_object()) {
        // Only a boolean false counts as the error document. This comes before the record is read,
        // which would otherwise answer with a missing field and hide the service's own message.
        auto okay = doc.find("ok");
        if (okay != doc.end() && okay->is_boolean() && !okay->get<bool>()) {
            auto error = doc.find("error");
            if (error != doc.end() && error->is_string()) return fail(error->get<std::string>());
            return fail("网站没有可自动更新的绿色包");
        }
    }
    auto manifest = read_manifest_record(body);
    if (!manifest) return fail(format_text("更新清单字段缺失: {}", manifest.error()));
    const UpdateManifest& m = *manifest;
    // The status is looked at only after the record: a 404 with an HTML page reports a format
    // error, a 404 with a complete manifest reports "HTTP 404".
    if (status != 200) return fail(format_text("HTTP {}", status));
    if (!parse_version(m.version)) return fail(format_text("更新清单版本号无效: {}", m.version));
    if (m.url.size() <= 7 || !m.url.starts_with("https://"))
        return fail("更新清单下载地址不是 https");
    // Only the check trims. The record keeps the text as it was sent, in its own case, so
    // comparing it with the lower-case digits of sha256_file_hex has to allow for both.
    if (!is_sha256_hex(trim_ascii(m.sha256))) return fail("更新清单 SHA-256 格式无效");
    if (!m.platform.empty() && m.platform != kUpdatePlatform)
        return fail(format_text("更新清单平台不匹配: {}", m.platform));
    // An absent size stays 0 and passes, so this binds only a size that was announced.
    if (m.size > kMaxPackageBytes) return fail("更新包大小异常");
    // An empty optional is a success that means "nothing to install", not an error.
    if (!is_newer_version(m.version, current)) return std::optional<UpdateManifest>();
    // `m` refers into `manifest`, so the move has to come after its last use.
    return std::optional<UpdateManifest>(std::move(*manifest));
}

UpdateConfig default_update_config() {
    UpdateConfig c;
    c.manifest_url = "https://update.vistelo.app/update.json";
    c.download.connect_timeout_ms = 15000;
    c.download.receive_timeout_ms = 30000;
    // Tests send every update request to a server of their own, or to nowhere, with its CA; the
    // certificate and host checks stay on.
    if (auto to = platform::env_var("VISTELO_TEST_UPDATE_CONNECT_TO"))
        c.http.connect_to = c.download.connect_to = {*to};
    if (auto ca = platform::env_var("VISTELO_TEST_UPDATE_CA"))
        c.http.ca_file = c.download.ca_file = *ca;
    // When the path of the executable cannot be found, both stay empty.
    if (auto exe = platform::exe_path()) c.program = c.helper = *exe;
    c.pid = getpid();
    c.version = VISTELO_VERSION;
    return c;
}

// The first call without a registered configuration builds one and stores it, so the test
// variables are read at that moment.
const UpdateConfig& update_config(Context& ctx) {
    if (auto* c = ctx.find<UpdateConfig>()) return *c;
    return ctx.put(std::make_shared<UpdateConfig>(default_update_config()));
}

// The state holds a mutex and an atomic and can be neither copied nor moved, so it is built in
// place inside the context.
UpdateState& update_state(Context& ctx) {
    if (auto* s = ctx.find<UpdateState>()) return *s;
    return ctx.emplace<UpdateState>();
}

nlohmann::ordered_json update_state_json(UpdateState& state) {
    // One lock covers all the reads, so phase, progress and error belong to the same moment. The
    // mutex is not recursive: the caller must not hold it already.
    std::lock_guard lock(state.mutex);
    std::error_code ec;
    // The staged file is looked up on disk at each call, so one deleted since then reads as not
    // ready. A failing lookup counts the same and does not throw.
    const bool ready = state.ready_exe && std::filesystem::exists(*state.ready_exe, ec);
    // A running download wins over a staged file: the phase is then "downloading" while `ready`
    // may still be true.
    const char* phase = state.downloading ? "downloading" : ready ? "ready" : "idle";
    nlohmann::ordered_json out;
    out["phase"] = phase;
    out["version"] = state.manifest ? nlohmann::ordered_json(state.manifest->version) : nullptr;
    out["downloading"] = state.downloading;
    out["ready"] = ready;
    out["received"] = state.received;
    out["total"] = state.total;
    out["error"] =
        state.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(state.error);
    return out;
}

// The closing slash keeps a path such as "/optional/vistelo" from matching;
// "/usr/local/bin/vistelo" does match.
bool installed_by_system(const std::filesystem::path& program) {
    const std::string& p = program.native();
    return p.starts_with("/usr/") || p.starts_with("/opt/");
}

}  // namespace vistelo
