/*
 * Computes the SHA-256 of a file and unpacks an update ZIP into a new executable and a staging
 * folder of component files. Unpacking goes in two passes: the first walks the archive's
 * directory, sorts the entries and refuses the package before any of its files is written; the
 * second writes the chosen entries through one common routine that holds each to its announced
 * size. The executable is written and checked on disk before the component files follow. libzip
 * and libcrypto are reached through tables of function pointers, and the table for libzip must
 * have loaded before any helper uses it.
 */
#include "src/updater/package.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/shared_library.h"
#include "base/text.h"

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// Reading and writing go through buffers of fixed size, so memory use does not grow with the file.
constexpr std::size_t kHashChunk = 1 << 20;
constexpr std::size_t kWriteBuffer = 256 * 1024;
// Folder entries and ignored files count too: 64 entries pass, 65 do not.
constexpr zip_int64_t kMaxEntries = 64;
// 48 MiB for one component file and 64 MiB for all of them together, measured on the sizes the
// archive announces; unpack then holds each entry to its announced size.
constexpr std::uint64_t kMaxComponentFile = 50'331'648;
constexpr std::uint64_t kMaxComponentTotal = 67'108'864;
constexpr std::string_view kComponentPrefix = "plugin/ffmpeg/";

// Owns one descriptor and closes it on every return path. Copying is forbidden because two owners
// would close the same number twice, the second time perhaps another file's.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// errno has to be read before another call can change it, so this belongs directly after the call
// that failed.
std::string errno_text() { return std::strerror(errno); }

bool ends_with(std::string_view s, std::string_view e) {
    return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

// decltype takes each signature from zip.h without using the function itself, so the compiler
// checks the calls while nothing has to be linked.
struct ZipCalls {
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_compression_method_supported) compression_method_supported = nullptr;
    decltype(&zip_file_get_external_attributes) file_get_external_attributes = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_strerror) strerror = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_file_strerror) file_strerror = nullptr;
    decltype(&zip_open) open = nullptr;
    decltype(&zip_error_init_with_code) error_init_with_code = nullptr;
    decltype(&zip_error_strerror) error_strerror = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
    decltype(&zip_get_num_entries) get_num_entries = nullptr;
    decltype(&zip_stat_init) stat_init = nullptr;
    decltype(&zip_stat_index) stat_index = nullptr;
};

// libzip and libcrypto are opened when an update is unpacked or checked: linked, they were
// loaded by every start of the viewer.
const Result<ZipCalls>& zip_library() {
    // The first symbol that cannot be bound fails the whole table, so a table that loaded has no
    // null pointers in it.
    return SharedLibrary::table<ZipCalls>(
        "libzip.so.4", [](SharedLibrary& l, ZipCalls& z) -> Result<void> {
            TRY_VOID(l.bind(z.discard, "zip_discard"));
            TRY_VOID(l.bind(z.compression_method_supported, "zip_compression_method_supported"));
            TRY_VOID(l.bind(z.file_get_external_attributes, "zip_file_get_external_attributes"));
            TRY_VOID(l.bind(z.fopen_index, "zip_fopen_index"));
            TRY_VOID(l.bind(z.strerror, "zip_strerror"));
            TRY_VOID(l.bind(z.fclose, "zip_fclose"));
            TRY_VOID(l.bind(z.fread, "zip_fread"));
            TRY_VOID(l.bind(z.file_strerror, "zip_file_strerror"));
            TRY_VOID(l.bind(z.open, "zip_open"));
            TRY_VOID(l.bind(z.error_init_with_code, "zip_error_init_with_code"));
            TRY_VOID(l.bind(z.error_strerror, "zip_error_strerror"));
            TRY_VOID(l.bind(z.error_fini, "zip_error_fini"));
            TRY_VOID(l.bind(z.get_num_entries, "zip_get_num_entries"));
            TRY_VOID(l.bind(z.stat_init, "zip_stat_init"));
            TRY_VOID(l.bind(z.stat_index, "zip_stat_index"));
            return ok();
        });
}

// The unpacking helpers run only after extract_update_package has opened the library.
const ZipCalls& zip_calls() { return *zip_library(); }

struct DigestCalls {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
};

// Works like zip_library; here sha256_file_hex is the one user and checks the result itself.
const Result<DigestCalls>& digest_library() {
    return SharedLibrary::table<DigestCalls>(
        "libcrypto.so.3", [](SharedLibrary& l, DigestCalls& d) -> Result<void> {
            TRY_VOID(l.bind(d.md_ctx_new, "EVP_MD_CTX_new"));
            TRY_VOID(l.bind(d.md_ctx_free, "EVP_MD_CTX_free"));
            TRY_VOID(l.bind(d.digest_init, "EVP_DigestInit_ex"));
            TRY_VOID(l.bind(d.digest_update, "EVP_DigestUpdate"));
            TRY_VOID(l.bind(d.digest_final, "EVP_DigestFinal_ex"));
            TRY_VOID(l.bind(d.sha256, "EVP_sha256"));
            return ok();
        });
}

struct ZipCloser {
    // Discarding closes the archive without writing anything back, which suits one opened only for
    // reading.
    void operator()(zip_t* z) const { zip_calls().discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct Entry {
    zip_uint64_t index = 0;
    std::string name;  // normalised, in its own case
    // The size the archive announces; unpack treats it as both the upper limit and the exact
    // length.
    std::uint64_t size = 0;
    bool executable = false;  // marked executable in its Unix attributes
};

std::string method_text(std::int32_t method) { return format_text("Unsupported({})", method); }

// Encryption, compression method and (for the caller) size of one entry.
Result<void> check_readable(const zip_stat_t& st) {
    // An entry without encryption information passes this test, while one without a known
    // compression method is refused below.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail("不支持加密的更新包");
    // The 0 asks about decompression. The answer depends on how the installed libzip was built, so
    // it is asked at run time.
    if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
        !zip_calls().compression_method_supported(st.comp_method, 0))
        return fail(format_text("不支持的压缩方式：{}", method_text(st.comp_method)));
    return ok();
}

// A failed lookup, or an entry not marked as made on Unix, counts as not executable.
bool unix_executable(zip_t* z, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_calls().file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
        return false;
    if (opsys != ZIP_OPSYS_UNIX) return false;
    // Unix archivers keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular
    // file with execute bits, so true; 0100644 gives false. Folders and symbolic links are ruled
    // out by S_ISREG.
    const mode_t mode = attributes >> 16;
    return S_ISREG(mode) && (mode & 0111) != 0;
}

// Unpacks one entry into `target` (created or truncated, with `mode`) and checks that exactly
// the announced number of bytes came out: never more are written, so a lying entry cannot fill
// the disk.
Result<void> unpack(zip_t* z, const Entry& e, const fs::path& target, mode_t mode,
                    const char* create_error, const char* inflate_error, const char* write_error,
                    const char* short_error) {
    zip_file_t* file = zip_calls().fopen_index(z, e.index, 0);
    if (!file) return fail(format_text("读取更新包失败: {}", zip_calls().strerror(z)));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_calls().fclose);
    Fd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (out.fd < 0) return fail(format_text(create_error, errno_text()));
    // open applies the mode only to a file it creates, and reduces it by the umask; fchmod sets it
    // exactly, for an existing file too.
    if (fchmod(out.fd, mode) != 0) return fail(format_text(create_error, errno_text()));
    std::vector<char> buffer(kWriteBuffer);
    std::uint64_t written = 0;
    for (;;) {
        // Reading goes on until 0 instead of stopping at e.size, so that surplus data is noticed.
        zip_int64_t n = zip_calls().fread(file, buffer.data(), buffer.size());
        if (n < 0) return fail(format_text(inflate_error, zip_calls().file_strerror(file)));
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        // The count is tested before the block is written. With 300,000 bytes announced and blocks
        // of 262,144 and 50,000, the second makes 312,144 and fails while only the first is on
        // disk.
        if (written > e.size) return fail(short_error);
        // write may take only part of the block, so the rest is offered again; an interrupting
        // signal is no error.
        for (zip_int64_t done = 0; done < n;) {
            ssize_t w = write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(format_text(write_error, errno_text()));
            }
            done += w;
        }
    }
    // Forces the data to disk before success is reported, and brings out write errors that the
    // system would otherwise show only later.
    if (fsync(out.fd) != 0) return fail(format_text(write_error, errno_text()));
    // Too much data was caught in the loop, so what remains to be caught here is an entry that
    // ended early.
    if (written != e.size) return fail(short_error);
    return ok();
}

}  // namespace

Result<std::string> sha256_file_hex(const fs::path& path) {
    // The file is opened before the library, so a missing file is reported as such even where
    // libcrypto cannot be loaded.
    Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return fail(format_text("打开文件失败: {}", errno_text()));
    const Result<DigestCalls>& library = digest_library();
    if (!library) return fail(format_text("读取文件失败: {}", library.error()));
    const DigestCalls& crypto = *library;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(crypto.md_ctx_new(), crypto.md_ctx_free);
    if (!md || crypto.digest_init(md.get(), crypto.sha256(), nullptr) != 1)
        return fail("读取文件失败: SHA-256 unavailable");
    std::vector<unsigned char> chunk(kHashChunk);
    for (;;) {
        ssize_t n = read(in.fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(format_text("读取文件失败: {}", errno_text()));
        }
        // An empty file ends the loop at once and gives the hash of no data, not an error.
        if (n == 0) break;
        crypto.digest_update(md.get(), chunk.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    crypto.digest_final(md.get(), digest, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half first: the byte 0xAF gives 10 and 15, so "af". The 32 bytes of the digest become
    // 64 digits.
    for (unsigned int i = 0; i < len; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::optional<std::string> safe_entry_name(std::string_view name) {
    std::string n(name);
    // This has to come before the split: "..\x" would otherwise pass as one harmless part.
    for (char& c : n)
        if (c == '\\') c = '/';
    if (n.empty() || n.front() == '/') return std::nullopt;
    std::string_view rest = n;
    // Just one closing slash is set aside for the check, so "dir/" passes and is returned with it,
    // while "dir//" leaves an empty part and is refused.
    if (ends_with(rest, "/")) rest.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = rest.find('/', start);
        std::string_view part = rest.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // "a/../b", "./a" and "a//b" all end here; "a..b" passes, since only a whole part is
        // compared.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return n;
}

Result<void> check_elf_executable(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return fail(format_text("读取新版本文件失败: {}", errno_text()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // The lower limit also means that the 20 header bytes read below are there.
    if (size < kMinExeBytes || size > kMaxExeBytes)
        return fail(format_text("新版本 exe 大小异常：{} 字节", size));
    Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return fail(format_text("打开新版本文件失败: {}", errno_text()));
    // 20 bytes reach just far enough: 16 of identification, then the file type at 16 and the
    // machine at 18, two bytes each.
    unsigned char head[EI_NIDENT + 4] = {};
    if (read(in.fd, head, sizeof head) != static_cast<ssize_t>(sizeof head))
        return fail(format_text("读取新版本文件失败: {}", errno_text()));
    // The machine this build runs on: the new executable must start here.
    const std::uint16_t type = static_cast<std::uint16_t>(head[16] | head[17] << 8);
    // Low byte first: 0x3E, 0x00 gives 62, which is EM_X86_64. The little-endian reading holds
    // because the test below also demands ELFDATA2LSB.
    const std::uint16_t machine = static_cast<std::uint16_t>(head[18] | head[19] << 8);
#if defined(__x86_64__)
    constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint16_t kMachine = EM_AARCH64;
#else
    // On other architectures no file that names a real machine passes.
    constexpr std::uint16_t kMachine = EM_NONE;
#endif
    // ET_DYN is accepted next to ET_EXEC because position-independent executables carry that type.
    const bool elf = std::memcmp(head, ELFMAG, SELFMAG) == 0 && head[EI_CLASS] == ELFCLASS64 &&
                     head[EI_DATA] == ELFDATA2LSB && (type == ET_EXEC || type == ET_DYN) &&
                     machine == kMachine;
    if (!elf) return fail("新版本不是 ELF 可执行文件");
    return ok();
}

Result<bool> extract_update_package(const fs::path& staging, const fs::path& package,
                                    const fs::path& exe_path) {
    std::error_code ec;
    // Done before anything is checked, so that component files from an earlier package do not
    // remain to be taken for this one's.
    fs::remove_all(staging, ec);
    {
        // Opening the file once by hand gives the system's reason when it is missing or
        // unreadable; later failures then concern the library or the ZIP itself. The block closes
        // it again before libzip opens it.
        Fd probe(open(package.c_str(), O_RDONLY | O_CLOEXEC));
        if (probe.fd < 0) return fail(format_text("打开更新包失败: {}", errno_text()));
    }
    if (const Result<ZipCalls>& library = zip_library(); !library)
        return fail(format_text("打开更新包失败: {}", library.error()));
    int code = 0;
    ZipPtr zip(zip_calls().open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip) {
        zip_error_t err;
        zip_calls().error_init_with_code(&err, code);
        // zip_open leaves only a code, so an error object is built to get its text. The text is
        // copied before error_fini because it may belong to that object.
        std::string text = zip_calls().error_strerror(&err);
        zip_calls().error_fini(&err);
        return fail(format_text("更新包不是有效的 zip: {}", text));
    }
    const zip_int64_t count = zip_calls().get_num_entries(zip.get(), 0);
    if (count < 0 || count > kMaxEntries) return fail("更新包条目数异常");

    std::optional<Entry> exe;
    std::vector<Entry> component;
    std::uint64_t component_total = 0;
    // This pass only sorts and checks. A bad last entry therefore refuses the package before the
    // executable is touched.
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_calls().stat_init(&st);
        if (zip_calls().stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return fail(format_text("读取更新包失败: {}", zip_calls().strerror(zip.get())));
        std::string_view raw = st.name;
        // Folder entries are skipped before their names are checked, as they are never unpacked;
        // the folders that are needed are made from the file names.
        if (ends_with(raw, "/") || ends_with(raw, "\\")) continue;
        auto name = safe_entry_name(raw);
        if (!name) return fail("更新包包含非法路径");
        // Comparisons use the lower-case name while the entry keeps its own. "vistelo" and
        // "VISTELO" thus count as two executables and refuse the package.
        const std::string lower = ascii_lower(*name);
        Entry e{static_cast<zip_uint64_t>(i), *name, st.size,
                unix_executable(zip.get(), static_cast<zip_uint64_t>(i))};
        // The whole path is compared, so only a top-level entry can be the executable.
        if (lower == kExeName) {
            if (exe) return fail("更新包内 exe 数量不是 1");
            TRY_VOID(check_readable(st));
            exe = e;
            continue;
        }
        if (lower.size() > kComponentPrefix.size() && lower.starts_with(kComponentPrefix)) {
            const std::string_view last = std::string_view(lower).substr(lower.rfind('/') + 1);
            // Covers plain and versioned libraries: "libx.so" by its ending, "libx.so.61" by the
            // ".so." inside.
            const bool library =
                ends_with(last, ".so") || last.find(".so.") != std::string_view::npos;
            // The least length of 4 refuses a file called just ".so".
            const bool allowed = last == kComponentExeName ||
                                 (last.size() >= 4 && (library || ends_with(last, ".json")));
            if (!allowed) {
                if (e.executable || ends_with(last, ".exe"))
                    return fail(format_text("更新包内包含额外 exe：{}", *name));
                return fail(format_text("更新包组件目录包含异常文件：{}", *name));
            }
            TRY_VOID(check_readable(st));
            if (st.size > kMaxComponentFile)
                return fail(format_text("更新包组件文件过大：{}", *name));
            // The sum is tested after each addition, so it cannot overflow: 48 MiB plus 16 MiB is
            // exactly the limit and passes, one byte more fails.
            component_total += st.size;
            if (component_total > kMaxComponentTotal) return fail("更新包组件总量异常");
            component.push_back(e);
            continue;
        }
        // Other files, such as a plain text file, are passed over and not unpacked; only a further
        // program refuses the package.
        if (e.executable || ends_with(lower, ".exe"))
            return fail(format_text("更新包内包含额外 exe：{}", *name));
    }
    if (!exe) return fail("更新包内没有 vistelo");
    // Tests the announced size before anything is written; check_elf_executable measures the file
    // on disk afterwards.
    if (exe->size < kMinExeBytes || exe->size > kMaxExeBytes)
        return fail(format_text("更新包内 exe 大小异常：{} 字节", exe->size));
    TRY_VOID(unpack(zip.get(), *exe, exe_path, 0755, "创建新版本文件失败: {}", "解压新版本失败: {}",
                    "写入新版本失败: {}", "更新包内 exe 数据不完整"));
    TRY_VOID(check_elf_executable(exe_path));

    // The staging folder was removed at the start and is not made again here.
    if (component.empty()) return false;
    fs::create_directories(staging, ec);
    if (ec) return fail(format_text("创建组件暂存目录失败: {}", ec.message()));
    for (const Entry& e : component) {
        // Cutting by length works for any case, as the prefix was matched in lower case:
        // "Plugin/FFmpeg/lib/a.so" gives "lib/a.so". safe_entry_name has ruled out a leading
        // slash, with which the path operator would drop `staging`.
        const std::string rest = e.name.substr(kComponentPrefix.size());
        const fs::path target = staging / rest;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(format_text("创建组件目录失败: {}", ec.message()));
        // The component's program gets 0755 even from an archive without Unix attributes;
        // libraries and JSON files get it only when marked executable.
        const bool program =
            ascii_lower(target.filename().string()) == kComponentExeName || e.executable;
        // A failure here comes after exe_path was written, so an error does not mean that no new
        // executable exists.
        TRY_VOID(unpack(zip.get(), e, target, program ? 0755 : 0644, "写入解码组件失败: {}",
                        "解压解码组件失败: {}", "写入解码组件失败: {}", "更新包内组件数据不完整"));
    }
    return true;
}

}  // namespace vistelo
