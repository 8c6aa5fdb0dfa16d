/*
 * Parses an ELF shared library through its section headers and collects its names, needed
 * libraries, imports and exports. read_elf_dynamic checks the header, loads the section table,
 * then sends the dynamic symbol, dynamic and version-need sections to their readers, which add to
 * one ElfDynamic. Offsets taken from the file go through bounds-checked helpers, and a reader that
 * returns false makes the whole result absent. Asked exports are found through the GNU hash table
 * when there is one, otherwise by scanning the symbols.
 */
#include "platform/elf_dynamic.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

namespace vistelo::platform {

namespace {

// Bounds-checked views into the image.
class Image {
  public:
    explicit Image(std::string_view bytes) : bytes_(bytes) {}

    // Copies the value out instead of casting, because an offset in the file need not be aligned
    // for T. The offset is compared first so that the subtraction cannot wrap.
    template <typename T>
    std::optional<T> at(std::uint64_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // The section's bytes, when it lies inside the image.
    std::optional<std::string_view> section(const ElfW(Shdr) & s) const {
        // Such a section occupies no bytes in the file, so its offset and size are not checked.
        if (s.sh_type == SHT_NOBITS) return std::string_view();
        if (s.sh_offset > bytes_.size() || bytes_.size() - s.sh_offset < s.sh_size)
            return std::nullopt;
        return bytes_.substr(s.sh_offset, s.sh_size);
    }

  private:
    std::string_view bytes_;
};

// A NUL-terminated string at `offset` of a string table.
std::optional<std::string_view> string_at(std::string_view table, std::uint64_t offset) {
    if (offset >= table.size()) return std::nullopt;
    const auto end = table.find('\0', offset);
    if (end == std::string_view::npos) return std::nullopt;
    return table.substr(offset, end - offset);
}

// Item `index` of a table of T. Comparing with the number of whole items avoids a multiplication
// that could overflow; a partial item at the end is out of range.
template <typename T>
std::optional<T> entry(std::string_view table, std::uint64_t index) {
    if (index >= table.size() / sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, table.data() + index * sizeof(T), sizeof(T));
    return value;
}

// (The 64-bit readers of a symbol's type and binding are the 32-bit ones too.)
SymbolKind kind_of(unsigned char info) {
    switch (ELF64_ST_TYPE(info)) {
        case STT_FUNC:
        case STT_GNU_IFUNC: return SymbolKind::function;
        case STT_OBJECT:
        case STT_COMMON:
        case STT_TLS: return SymbolKind::data;
        default: return SymbolKind::other;
    }
}

// ET_DYN also covers position-independent executables. The entry size must match because the
// section headers are read as our own Shdr type.
bool native(const ElfW(Ehdr) & h) {
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char kOrder =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == kClass &&
           h.e_ident[EI_DATA] == kOrder && h.e_type == ET_DYN &&
           h.e_shentsize == sizeof(ElfW(Shdr));
}

struct Sections {
    std::vector<ElfW(Shdr)> all;

    std::optional<std::string_view> linked_strings(const Image& image, const ElfW(Shdr) & s) const {
        if (s.sh_link >= all.size() || all[s.sh_link].sh_type != SHT_STRTAB) return std::nullopt;
        return image.section(all[s.sh_link]);
    }
};

// The symbol named `name` among those the table defines, through the GNU hash section `hash`.
std::optional<ElfW(Sym)> look_up(std::string_view hash, std::string_view table,
                                 std::string_view strings, std::string_view name, bool& broken) {
    constexpr unsigned kBits = sizeof(ElfW(Addr)) * 8;
    // The section holds four 32-bit words, then bloom words of address size, the buckets, and one
    // chain word per symbol from symoffset on. Zero buckets or bloom words would make the
    // remainders below divide by zero.
    const auto buckets = entry<std::uint32_t>(hash, 0), symoffset = entry<std::uint32_t>(hash, 1),
               bloom_size = entry<std::uint32_t>(hash, 2), shift = entry<std::uint32_t>(hash, 3);
    if (!buckets || !symoffset || !bloom_size || !shift || *buckets == 0 || *bloom_size == 0)
        return broken = true, std::nullopt;
    // The GNU hash, meant to wrap at 32 bits. For "a" it is 5381 * 33 + 97 = 177670; with 64-bit
    // words that picks bloom word 2776 % bloom_size, and bit 6 as the first of the two bits.
    std::uint32_t h = 5381;
    for (unsigned char c : name) h = h * 33 + c;
    const std::string_view rest = hash.substr(16);
    const auto word = entry<ElfW(Addr)>(rest, (h / kBits) % *bloom_size);
    if (!word) return broken = true, std::nullopt;
    const ElfW(Addr) mask =
        (ElfW(Addr)(1) << (h % kBits)) | (ElfW(Addr)(1) << ((h >> *shift) % kBits));
    // A clear bit proves the name absent; two set bits may be a coincidence, so the chain decides.
    if ((*word & mask) != mask) return std::nullopt;
    // Clamped because substr throws when the start lies past the end; the bucket read then fails
    // and reports the table as broken.
    const std::string_view after_bloom = rest.substr(
        std::min<std::size_t>(rest.size(), std::size_t(*bloom_size) * sizeof(ElfW(Addr))));
    const auto first = entry<std::uint32_t>(after_bloom, h % *buckets);
    if (!first) return broken = true, std::nullopt;
    // An empty bucket holds 0, normally below symoffset. The test also keeps i - symoffset from
    // wrapping.
    if (*first < *symoffset) return std::nullopt;
    const std::string_view chains =
        after_bloom.substr(std::min<std::size_t>(after_bloom.size(), std::size_t(*buckets) * 4));
    for (std::uint32_t i = *first;; ++i) {
        const auto link = entry<std::uint32_t>(chains, i - *symoffset);
        const auto sym = entry<ElfW(Sym)>(table, i);
        if (!link || !sym) return broken = true, std::nullopt;
        // The lowest bit of a chain word marks the end of the chain, so it is left out of the
        // comparison; equal hashes still need the names compared. A chain with no end mark stops
        // as broken when either table runs out.
        if ((*link | 1) == (h | 1) && string_at(strings, sym->st_name) == name &&
            sym->st_shndx != SHN_UNDEF)
            return sym;
        if (*link & 1) return std::nullopt;
    }
}

bool read_symbols(const Image& image, const Sections& sections, std::size_t index,
                  const SymbolQuery& query, ElfDynamic& out) {
    const auto& s = sections.all[index];
    const auto table = image.section(s);
    const auto strings = sections.linked_strings(image, s);
    if (!table || !strings || s.sh_entsize != sizeof(ElfW(Sym))) return false;
    std::optional<std::string_view> hash;
    // A hash table serves the symbol table its sh_link names. One that lies outside the image
    // leaves `hash` empty, and the scan takes over.
    for (const auto& h : sections.all)
        if (h.sh_type == SHT_GNU_HASH && h.sh_link == index) hash = image.section(h);
    // With asked names and a hash table, exports come from look_up and the scan runs only if
    // imports are wanted; otherwise the scan collects the exports too.
    const bool scan_exports = !query.exports || !hash;
    std::set<std::string_view> asked;
    if (query.exports && scan_exports) asked.insert(query.exports->begin(), query.exports->end());
    if (query.imports || scan_exports) {
        const std::uint64_t count = table->size() / sizeof(ElfW(Sym));
        // Entry 0 is the reserved null symbol. `sym` needs no check because i stays below count.
        for (std::uint64_t i = 1; i < count; ++i) {
            const auto sym = entry<ElfW(Sym)>(*table, i);
            const auto name = string_at(*strings, sym->st_name);
            if (!name) return false;
            const unsigned bind = ELF64_ST_BIND(sym->st_info);
            if (name->empty() || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE))
                continue;
            if (sym->st_shndx == SHN_UNDEF) {
                if (query.imports) out.imports.emplace_back(*name);
            } else if (scan_exports && (!query.exports || asked.count(*name))) {
                // emplace keeps the first kind when a name occurs more than once, as with several
                // versions of a symbol.
                out.exports.emplace(*name, kind_of(sym->st_info));
            }
        }
    }
    if (scan_exports) return true;
    for (const auto& name : *query.exports) {
        bool broken = false;
        const auto sym = look_up(*hash, *table, *strings, name, broken);
        if (broken) return false;
        // STB_LOCAL stands for not found: it fails the test below, so the name is left out of the
        // exports without an error.
        const unsigned bind = sym ? ELF64_ST_BIND(sym->st_info) : STB_LOCAL;
        if (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE)
            out.exports.emplace(name, kind_of(sym->st_info));
    }
    return true;
}

bool read_dynamic(const Image& image, const Sections& sections, const ElfW(Shdr) & s,
                  ElfDynamic& out) {
    const auto table = image.section(s);
    const auto strings = sections.linked_strings(image, s);
    if (!table || !strings) return false;
    for (std::uint64_t i = 0;; ++i) {
        const auto d = entry<ElfW(Dyn)>(*table, i);
        // The list ends at DT_NULL or, without one, at the end of the section; neither is an
        // error.
        if (!d || d->d_tag == DT_NULL) break;
        if (d->d_tag != DT_NEEDED && d->d_tag != DT_SONAME) continue;
        const auto name = string_at(*strings, d->d_un.d_val);
        if (!name) return false;
        if (d->d_tag == DT_NEEDED)
            out.needed.emplace_back(*name);
        else
            out.soname = *name;
    }
    return true;
}

// The version needs: a chain of records, one per library, each followed by its versions.
bool read_version_needs(const Image& image, const Sections& sections, const ElfW(Shdr) & s,
                        ElfDynamic& out) {
    const auto table = image.section(s);
    const auto strings = sections.linked_strings(image, s);
    if (!table || !strings) return false;
    std::uint64_t at = 0;
    // sh_info is the number of records and vn_next the byte distance from this record to the next,
    // 0 at the last. Only the library names are taken; the version entries in between are passed
    // over.
    for (std::uint64_t n = 0; n < s.sh_info; ++n) {
        if (at > table->size() || table->size() - at < sizeof(ElfW(Verneed))) return false;
        ElfW(Verneed) need;
        std::memcpy(&need, table->data() + at, sizeof need);
        const auto file = string_at(*strings, need.vn_file);
        if (!file) return false;
        out.versioned_from.emplace_back(*file);
        if (need.vn_next == 0) break;
        at += need.vn_next;
    }
    return true;
}

}  // namespace

std::optional<ElfDynamic> read_elf_dynamic(std::string_view bytes, const SymbolQuery& query) {
    const Image image(bytes);
    const auto header = image.at<ElfW(Ehdr)>(0);
    if (!header || !native(*header)) return std::nullopt;
    Sections sections;
    // The headers are read before any section's content, since sh_link may point to a later
    // section.
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const auto s =
            image.at<ElfW(Shdr)>(header->e_shoff + std::uint64_t(i) * sizeof(ElfW(Shdr)));
        if (!s) return std::nullopt;
        sections.all.push_back(*s);
    }
    ElfDynamic out;
    bool has_dynamic = false;
    for (std::size_t i = 0; i < sections.all.size(); ++i) {
        const auto& s = sections.all[i];
        bool read = true;
        if (s.sh_type == SHT_DYNSYM) read = read_symbols(image, sections, i, query, out);
        // has_dynamic turns true only on a successful read; a file with no dynamic section is
        // rejected after the loop.
        if (s.sh_type == SHT_DYNAMIC) read = has_dynamic = read_dynamic(image, sections, s, out);
        if (s.sh_type == SHT_GNU_verneed) read = read_version_needs(image, sections, s, out);
        if (!read) return std::nullopt;
    }
    if (!has_dynamic) return std::nullopt;
    return out;
}

std::optional<ElfDynamic> read_elf_dynamic_file(const std::filesystem::path& path,
                                                const SymbolQuery& query) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    void* map = MAP_FAILED;
    // mmap refuses a length of 0, so an empty file is turned away here. The mapping stays valid
    // after the descriptor is closed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    // ElfDynamic holds its own copies of the strings, so the result outlives the mapping.
    auto out = read_elf_dynamic(
        {static_cast<const char*>(map), static_cast<std::size_t>(st.st_size)}, query);
    ::munmap(map, static_cast<std::size_t>(st.st_size));
    return out;
}

}  // namespace vistelo::platform
