// Listing the images of one folder and finding a file in that listing.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "base/text.h"
#include "core/src/file_scanner.h"

namespace vistelo {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle open_dir(std::string_view folder) {
    if (folder.empty()) return nullptr;
    int fd = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = fdopendir(fd);
    if (!d) ::close(fd);
    return DirHandle(d);
}

bool is_dot_entry(const char* n) {
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// A listed image with what the search for one file needs: whether its own name may be a link.
struct Listed {
    FileEntry entry;
    bool maybe_link;
};

// A name that passed the name test, waiting for its metadata.
struct Candidate {
    std::string name;
    unsigned char type;
    bool kept = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};

void query(int dfd, Candidate* first, Candidate* last) {
    for (Candidate* c = first; c != last; ++c) {
        struct stat st;
        if (fstatat(dfd, c->name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        c->kept = true;
        c->size = static_cast<std::uint64_t>(st.st_size);
        c->mtime = st.st_mtim.tv_sec;
    }
}

// The metadata queries of a large folder are spread over a few threads: they are independent,
// and on a warm cache their cost is the system calls themselves.
void query_all(int dfd, std::vector<Candidate>& cands) {
    constexpr std::size_t kPerThread = 4096;
    std::size_t threads =
        std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()),
                               (cands.size() + kPerThread - 1) / kPerThread});
    if (threads <= 1) {
        query(dfd, cands.data(), cands.data() + cands.size());
        return;
    }
    std::vector<std::thread> pool;
    std::size_t n = cands.size();
    for (std::size_t k = 1; k < threads; ++k)
        pool.emplace_back(query, dfd, cands.data() + k * n / threads,
                          cands.data() + (k + 1) * n / threads);
    query(dfd, cands.data(), cands.data() + n / threads);
    for (auto& t : pool) t.join();
}

std::vector<Listed> list_detailed(std::string_view folder) {
    std::vector<Listed> out;
    DirHandle d = open_dir(folder);
    if (!d) return out;
    std::vector<Candidate> cands;
    while (dirent* e = readdir(d.get())) {
        const char* name = e->d_name;
        if (is_dot_entry(name) || e->d_type == DT_DIR) continue;
        std::string_view n(name);
        // The name test is free; only candidates cost a metadata query.
        if (!is_supported_image(n) || !is_valid_utf8(n)) continue;
        cands.push_back(Candidate{std::string(n), e->d_type});
    }
    query_all(dirfd(d.get()), cands);

    // Sorting by precomputed keys, with the enumeration position breaking ties, is the natural
    // order with equal names kept in enumeration order.
    std::vector<std::pair<std::string, std::uint32_t>> keyed;
    keyed.reserve(cands.size());
    for (std::uint32_t i = 0; i < cands.size(); ++i)
        if (cands[i].kept) keyed.emplace_back(natural_sort_key(cands[i].name), i);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order;
    order.reserve(keyed.size());
    for (auto& k : keyed) order.push_back(k.second);
    out.reserve(order.size());
    for (std::uint32_t i : order) {
        Candidate& c = cands[i];
        Listed l{FileEntry{join_path(folder, c.name), std::move(c.name), c.size, {}},
                 c.type != DT_REG};
        if (c.mtime >= 0) l.entry.modified = static_cast<std::uint64_t>(c.mtime);
        out.push_back(std::move(l));
    }
    return out;
}

std::optional<std::string> canonical(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    free(r);
    return out;
}

}  // namespace

std::vector<FileEntry> list_images(std::string_view folder) {
    auto listed = list_detailed(folder);
    std::vector<FileEntry> out;
    out.reserve(listed.size());
    for (auto& l : listed) out.push_back(std::move(l.entry));
    return out;
}

std::optional<FolderPosition> list_images_around(std::string_view file_path) {
    auto parent = parent_path(file_path);
    if (!parent) return std::nullopt;
    auto listed = list_detailed(*parent);

    FolderPosition pos;
    std::string received(file_path);
    std::string target = canonical(received).value_or(received);
    // Entries whose own name is no link resolve to the resolved folder plus their name, which
    // saves resolving every path of a large folder one by one.
    auto folder = canonical(*parent);
    bool found = false;
    for (std::size_t i = 0; i < listed.size() && !found; ++i) {
        const Listed& l = listed[i];
        std::string resolved = folder && !l.maybe_link
                                   ? join_path(*folder, l.entry.name)
                                   : canonical(l.entry.path).value_or(l.entry.path);
        if (same_path(resolved, target)) {
            pos.index = i;
            found = true;
        }
    }
    // File names are case-sensitive here, so the last try is the exact text as received.
    for (std::size_t i = 0; i < listed.size() && !found; ++i) {
        if (listed[i].entry.path == received) {
            pos.index = i;
            found = true;
        }
    }
    pos.entries.reserve(listed.size());
    for (auto& l : listed) pos.entries.push_back(std::move(l.entry));
    return pos;
}

FolderWalk::FolderWalk(std::string_view folder) : folder_(folder) {
    dir_ = open_dir(folder).release();
}

FolderWalk::~FolderWalk() {
    if (dir_) closedir(static_cast<DIR*>(dir_));
}

std::optional<std::string> FolderWalk::next(Kind kind) {
    while (dir_) {
        DIR* d = static_cast<DIR*>(dir_);
        dirent* e = readdir(d);
        if (!e) {
            closedir(d);
            dir_ = nullptr;
            break;
        }
        const char* name = e->d_name;
        if (is_dot_entry(name)) continue;
        std::string_view n(name);
        if (!is_valid_utf8(n)) continue;
        if (kind == Kind::ImageFile) {
            if (e->d_type == DT_DIR || !is_supported_image(n)) continue;
        } else if (e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) {
            continue;
        }
        bool known = (kind == Kind::ImageFile && e->d_type == DT_REG) ||
                     (kind == Kind::Folder && e->d_type == DT_DIR);
        if (!known) {
            struct stat st;
            if (fstatat(dirfd(d), name, &st, 0) != 0) continue;
            if (kind == Kind::ImageFile ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
        }
        return join_path(folder_, n);
    }
    return std::nullopt;
}

std::optional<std::string> FolderWalk::next_image_file() { return next(Kind::ImageFile); }
std::optional<std::string> FolderWalk::next_subfolder() { return next(Kind::Folder); }

std::uint64_t count_images(std::string_view folder) {
    FolderWalk walk(folder);
    std::uint64_t n = 0;
    while (walk.next_image_file()) ++n;
    return n;
}

}  // namespace vistelo
