// Which file names count as images, the order they are shown in, and what a folder holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

// The extension of the last path component: the text after its last ".", absent (nullopt-like:
// returns false) when the name has no "." or its only "." is the first character.
bool file_extension(std::string_view path, std::string_view& ext);

// The extension lower-cased for comparison with the tables; empty when it is not valid UTF-8.
std::string lower_extension(std::string_view path);

// In the RAW list of the formats table (image_loader/formats.h).
bool is_raw_extension(std::string_view lower_ext);

// The supported-image test: the extension is one the formats table lists; looks at the name only.
bool is_supported_image(std::string_view path);

// Natural name order: digit runs compare by value (a longer run of equal value first, so "007"
// before "7"), ASCII letters compare without case, everything else by scalar value. False for
// names that compare equal.
bool natural_less(std::string_view a, std::string_view b);

// A byte string whose plain (unsigned, shorter-first) order is the natural order of the names:
// sorting many names by their keys costs a fraction of sorting them with natural_less. Digit
// runs longer than 255 digits all count as 255 long.
std::string natural_sort_key(std::string_view name);

// One image of a folder listing. `modified` is whole seconds since 1970, absent before 1970.
struct FileEntry {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified;
};

// `folder` and `name` joined with one "/" (none added when the folder already ends in one).
std::string join_path(std::string_view folder, std::string_view name);

// The path without its last component ("/a/b.jpg" -> "/a", "/a.jpg" -> "/", "b.jpg" -> "");
// absent for the root and for an empty path. Trailing and repeated separators do not count.
std::optional<std::string> parent_path(std::string_view path);

// The last component ("/a/b/" -> "b"); empty for the root, an empty path or "..".
std::string_view last_component(std::string_view path);

// Paths compared component by component: repeated and trailing separators do not matter,
// letters compare exactly.
bool same_path(std::string_view a, std::string_view b);

// The supported images directly inside `folder` (regular files, links followed; hidden files
// kept; names that are not valid UTF-8 skipped), in natural order of their names, equal names in
// enumeration order. An unreadable folder lists as empty.
std::vector<FileEntry> list_images(std::string_view folder);

// The folder listing of `file_path`'s parent and the index of the file in it (0 when it is not
// there). Absent when the path has no parent.
struct FolderPosition {
    std::vector<FileEntry> entries;
    std::size_t index = 0;
};
std::optional<FolderPosition> list_images_around(std::string_view file_path);

// A walk over one folder's entries in enumeration order, unsorted. A folder that cannot be
// opened yields nothing; once exhausted the walk closes the folder and yields nothing again.
class FolderWalk {
  public:
    explicit FolderWalk(std::string_view folder);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // The next regular file (links followed) that passes the supported-image test.
    std::optional<std::string> next_image_file();
    // The next directory (links followed).
    std::optional<std::string> next_subfolder();

  private:
    enum class Kind { ImageFile, Folder };
    std::optional<std::string> next(Kind kind);

    std::string folder_;
    void* dir_ = nullptr;  // DIR*
};

// How many entries directly in `folder` are supported images (regular files, links followed).
std::uint64_t count_images(std::string_view folder);

// One node of the folder tree.
struct FolderNode {
    std::string path;
    std::string name;
    std::uint64_t image_count = 0;
    std::vector<FolderNode> children;
};

// Folder name order: the last components lower-cased (full Unicode lower-casing) and compared
// as UTF-8 bytes; digits are not read as numbers here.
bool folder_name_less(std::string_view a, std::string_view b);

// `folder` with its sub-folders `depth` levels down, keeping only branches that hold images.
FolderNode folder_tree(std::string_view folder, unsigned depth);

// The first sibling after `folder` (in folder name order) that directly holds images; absent
// when there is none, when `folder` has no parent or is not among its parent's sub-folders.
std::optional<std::string> next_image_folder(std::string_view folder);

}  // namespace vistelo
