/*
 * Checks how folders are scanned for images: which names count, how they sort, and what listings,
 * walks and folder trees return. The first tests pass literal strings and create no files; later
 * ones mostly build a small tree under a TempHome and compare whole results. The expectations
 * build on each other, since natural order settles the positions expected from list_images, and
 * those give the indexes expected from list_images_around. Folder trees follow another order,
 * bytes after lower-casing, so folder10 precedes folder2 there although img2.png precedes
 * img10.png in a listing.
 */
#include "core/src/file_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

// Keeps the order of the list, so a single comparison of the result checks both which files were
// kept and how they were sorted.
std::vector<std::string> names_of(const std::vector<FileEntry>& list) {
    std::vector<std::string> out;
    for (auto& e : list) out.push_back(e.name);
    return out;
}

// No file is created here, so the answers rest on the text alone. Only the part after the last dot
// of the last component counts: a.b.jpeg passes, photo.jpg.txt and /dir.jpg/readme do not. A name
// whose only dot comes first, such as .png, has no extension.
TEST(SupportedImage, LooksAtTheExtensionOnly) {
    struct Case {
        const char* path;
        bool image;
    } cases[] = {
        {"photo.JPG", true},
        {"scan.Tif", true},
        {"shot.CR3", true},
        {"/a/b/x.svgz", true},
        {"/a/b/x.3fr", true},
        {"x.jxl", true},
        {"a.b.jpeg", true},
        {"photo.jpg.txt", false},
        {"README", false},
        {".png", false},
        {"img.", false},
        {"/dir.jpg/readme", false},
        {"x.jpgx", false},
        {"x.\xE2\x84\xAA"
         "dc",
         true},  // KELVIN SIGN lower-cases to k
        {"x.\xFF"
         "jpg",
         false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_supported_image(c.path), c.image) << c.path;
}

TEST(NaturalOrder, OrdersPairsAsPeopleRead) {
    // Each pair is strictly ordered: first before second, never the other way round.
    const std::pair<std::string, std::string> ordered[] = {
        {"img1.png", "img2.png"},
        {"img2.png", "img10.png"},
        {"img007.jpg", "img07.jpg"},
        {"img07.jpg", "img7.jpg"},
        {"a", "a1"},
        {"a1", "ab"},
        {"a.jpg", "Z.jpg"},
        {"file1", "file_1"},
        {"file_1", "filea"},
        {"x9", "x10"},
        {"99", "100"},
        {"a2b3", "a2b12"},
        {"IMG_0001", "img_0002"},
        {"中文1.jpg", "中文2.jpg"},
        {"中文2.jpg", "中文10.jpg"},
        {"z.jpg", "中文.jpg"},
        {"一.jpg", "二.jpg"},  // U+4E00 before U+4E8C
        {"photo.jpg", "photo.jpg.bak"},
        {"18446744073709551616", "18446744073709551617"},  // beyond 64 bits
        // Two runs above 2^128 - 1 are equal numbers; the longer one comes first.
        {std::string(50, '9'), std::string(45, '9')},
    };
    // Both directions are tested because a comparison that answered true for a pair and its
    // reverse would break std::sort. Digit runs compare by value, so img2 precedes img10 as 2 <
    // 10; when the values tie, as in img007 and img07, the run with more leading zeros goes first.
    for (const auto& [a, b] : ordered) {
        EXPECT_TRUE(natural_less(a, b)) << a << " < " << b;
        EXPECT_FALSE(natural_less(b, a)) << b << " !< " << a;
    }
    // Neither name may be less than the other. In the last pair both runs exceed 2^128 - 1 and
    // have 45 digits, so they tie although their digits differ, and the trailing "a" is the same.
    const std::pair<std::string, std::string> equal[] = {
        {"a.jpg", "A.jpg"},
        {"", ""},
        {"same", "same"},
        {std::string(45, '9') + "a", std::string(45, '8') + "a"}};
    for (const auto& [a, b] : equal) {
        EXPECT_FALSE(natural_less(a, b)) << a;
        EXPECT_FALSE(natural_less(b, a)) << b;
    }
}

// The sort key must order exactly as natural_less does, ties included.
TEST(NaturalOrder, SortKeyAgreesWithTheComparison) {
    // Hand-picked edge cases: empty text, names differing in case or leading zeros, and numbers
    // around the 128-bit limit. The two long literals are 2^128 - 1 and 2^128, the last value that
    // fits and the first that does not.
    std::vector<std::string> names = {"",
                                      "a",
                                      "A",
                                      "a1",
                                      "a01",
                                      "a001",
                                      "ab",
                                      "_",
                                      "1_",
                                      "a.jpg",
                                      "A.JPG",
                                      "中文",
                                      "中文2",
                                      "é",
                                      "E",
                                      std::string(40, '9'),
                                      std::string(41, '9'),
                                      std::string(39, '9') + "8",
                                      "340282366920938463463374607431768211455",
                                      "340282366920938463463374607431768211456",
                                      "0",
                                      "00",
                                      "/",
                                      "~"};
    // A small alphabet makes ties and shared prefixes frequent. The "00" piece adds extra leading
    // zeros, and the two multi-byte letters mix non-ASCII text with digits.
    const std::string alphabet[] = {"a", "A",  "b", "0", "1", "9", "_",
                                    ".", "中", "é", " ", "/", "~", "00"};
    // The fixed seed gives the same names on each run, so a failing pair can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        std::string n;
        // Draws 0 to 6 pieces, so empty names and duplicates can turn up as well.
        for (int len = static_cast<int>(rng() % 7); len > 0; --len)
            n += alphabet[rng() % std::size(alphabet)];
        names.push_back(n);
    }
    // Visits each pair in both orders, and each name against itself. A tie in natural_less must
    // therefore be a tie between the keys too: if only one side saw a difference, one of the two
    // directions would fail.
    for (const auto& a : names)
        for (const auto& b : names) {
            // The keys are compared with plain <, which is what lets a sort compute a key once per
            // name instead of parsing digits in each comparison.
            bool by_key = natural_sort_key(a) < natural_sort_key(b);
            ASSERT_EQ(by_key, natural_less(a, b)) << "'" << a << "' vs '" << b << "'";
        }
}

// An empty parent and no parent are different answers: b.jpg has the parent "", while "/", "//"
// and "" have none. Trailing and doubled separators do not add a level, so /a/b/ and /a//b both
// give /a.
TEST(PathHelpers, ParentLastComponentAndComparison) {
    struct Parent {
        const char* path;
        const char* parent;  // nullptr: none
    } parents[] = {{"/a/b.jpg", "/a"}, {"/a.jpg", "/"}, {"b.jpg", ""}, {"/a/b/", "/a"},
                   {"/a//b", "/a"},    {"/", nullptr},  {"", nullptr}, {"//", nullptr}};
    for (const auto& c : parents) {
        auto p = parent_path(c.path);
        if (!c.parent) {
            EXPECT_FALSE(p) << c.path;
        } else {
            // Must stop the test here on failure, because the next line dereferences p.
            ASSERT_TRUE(p) << c.path;
            EXPECT_EQ(*p, c.parent) << c.path;
        }
    }
    EXPECT_EQ(last_component("/a/b/"), "b");
    EXPECT_EQ(last_component("/"), "");
    // A final ".." is not a name, so it gives the same empty text as the root.
    EXPECT_EQ(last_component("/a/.."), "");
    EXPECT_EQ(join_path("/a", "b"), "/a/b");
    EXPECT_EQ(join_path("/", "b"), "/b");
    // Extra separators are ignored, but letter case, a leading slash and the number of components
    // all count.
    EXPECT_TRUE(same_path("/a//b/", "/a/b"));
    EXPECT_FALSE(same_path("/a/B", "/a/b"));
    EXPECT_FALSE(same_path("a/b", "/a/b"));
    EXPECT_FALSE(same_path("/a/b/c", "/a/b"));
}

TEST(Listing, KeepsImagesInNaturalOrderWithTheirFacts) {
    TempHome home;
    fs::path dir = home.root() / "pics";
    // The five-byte content is what the size check on img1.png relies on further down.
    for (auto n :
         {"img10.png", "img2.png", "img1.png", "IMG3.png", ".hidden.jpg", "notes.txt", "img."})
        write_file(dir / n, "12345");
    // A folder with an image extension, and below a link to it: both must stay out because the
    // entry has to be a file once links are followed.
    fs::create_directories(dir / "folder.jpg");
    write_file(dir / "sub" / "deep.jpg", "x");
    write_file(home.root() / "outside.png", "1234567");
    fs::create_symlink(home.root() / "outside.png", dir / "link.png");
    fs::create_symlink(dir / "folder.jpg", dir / "dirlink.jpg");
    fs::create_symlink(dir / "missing.png", dir / "dangling.png");
    // The byte 0xFF never occurs in valid UTF-8, so this file is left out despite its .jpg
    // extension.
    write_file(dir / std::string("bad\xFF.jpg"), "x");  // cannot travel in JSON

    auto list = list_images(dir.string());
    EXPECT_EQ(names_of(list), (std::vector<std::string>{".hidden.jpg", "img1.png", "img2.png",
                                                        "IMG3.png", "img10.png", "link.png"}));
    // Index 1 is img1.png, since .hidden.jpg sorts ahead of it.
    const FileEntry& first = list[1];
    EXPECT_EQ(first.path, (dir / "img1.png").string());
    EXPECT_EQ(first.size, 5u);
    // stat gives an independent reading of the modification time, compared in whole seconds.
    struct stat st;
    ASSERT_EQ(stat(first.path.c_str(), &st), 0);
    EXPECT_EQ(first.modified, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    // link.png sorts last, and its target outside.png holds seven bytes. The link's own size would
    // be the length of its target path.
    EXPECT_EQ(list.back().size, 7u) << "a link is listed with its target's facts";

    // A folder given with a trailing separator gets no second one.
    EXPECT_EQ(list_images(dir.string() + "/")[1].path, (dir / "img1.png").string());
}

TEST(Listing, TimesBeforeAndAtTheEpoch) {
    TempHome home;
    fs::path dir = home.root();
    write_file(dir / "old.jpg", "x");
    write_file(dir / "zero.jpg", "x");
    // utimensat takes the access time first and the modification time second; both are set to ten
    // seconds before 1970 here.
    timespec before[2] = {{-10, 0}, {-10, 0}};
    timespec zero[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "old.jpg").c_str(), before, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "zero.jpg").c_str(), zero, 0), 0);
    auto list = list_images(dir.string());
    ASSERT_EQ(list.size(), 2u);
    // old.jpg sorts before zero.jpg. A time before the epoch must not appear as a number of
    // seconds, whereas the epoch itself is the valid value 0.
    EXPECT_FALSE(list[0].modified);
    EXPECT_EQ(list[1].modified, 0u);
}

// a.jpg and A.jpg tie in natural order, so only a stable sort leaves them as enumerated. This
// needs a case-sensitive file system: elsewhere the second write would replace the first and only
// two files would remain.
TEST(Listing, EqualNamesKeepEnumerationOrder) {
    TempHome home;
    fs::path dir = home.root() / "case";
    write_file(dir / "a.jpg", "1");
    write_file(dir / "A.jpg", "22");
    write_file(dir / "b.jpg", "333");
    auto list = list_images(dir.string());
    ASSERT_EQ(list.size(), 3u);
    // Whatever order the folder gives the two, the listing keeps it and b comes last.
    std::vector<std::string> enumerated;
    // Reads the folder again to learn its order, relying on an unchanged folder being enumerated
    // the same way twice.
    for (auto& e : fs::directory_iterator(dir)) {
        auto n = e.path().filename().string();
        if (n != "b.jpg") enumerated.push_back(n);
    }
    EXPECT_EQ(list[0].name, enumerated[0]);
    EXPECT_EQ(list[1].name, enumerated[1]);
    EXPECT_EQ(list[2].name, "b.jpg");
}

TEST(Listing, MissingOrUnreadableFolderListsEmpty) {
    TempHome home;
    EXPECT_TRUE(list_images((home.root() / "nope").string()).empty());
    EXPECT_TRUE(list_images("").empty());
    write_file(home.root() / "file.jpg", "x");
    EXPECT_TRUE(list_images((home.root() / "file.jpg").string()).empty());
    // Root ignores permission bits and could read the locked folder, so this part runs for
    // ordinary users only.
    if (geteuid() != 0) {
        fs::create_directories(home.root() / "locked");
        write_file(home.root() / "locked" / "a.jpg", "x");
        fs::permissions(home.root() / "locked", fs::perms::none);
        EXPECT_TRUE(list_images((home.root() / "locked").string()).empty());
        // Gives the rights back, because without them even the owner could not empty the folder.
        fs::permissions(home.root() / "locked", fs::perms::owner_all);
    }
}

// Five entries are listed: a, b, c, d and z_link. Index 0 serves both for a.jpg and for a file
// that is not found, so the index alone does not tell a caller which of the two happened.
TEST(ListingAround, FindsTheFileByItsResolvedPath) {
    TempHome home;
    fs::path dir = home.root() / "d";
    for (auto n : {"a.jpg", "b.jpg", "c.jpg", "d.JPG"}) write_file(dir / n, "x");
    fs::create_symlink(dir, home.root() / "alias");
    fs::create_symlink(dir / "a.jpg", dir / "z_link.jpg");

    struct Case {
        std::string path;
        std::size_t index;
    } cases[] = {
        {(dir / "c.jpg").string(), 2},
        {(dir / "d.JPG").string(), 3},
        {dir.string() + "//b.jpg", 1},                    // repeated separators do not matter
        {(home.root() / "alias" / "b.jpg").string(), 1},  // through a linked folder
        {(dir / "z_link.jpg").string(), 0},               // a link resolves to its target, a.jpg
        {(dir / "B.jpg").string(), 0},                    // names are case-sensitive: not found
        {(dir / "missing.jpg").string(), 0},
        {(dir / "notes.txt").string(), 0},
    };
    for (const auto& c : cases) {
        auto pos = list_images_around(c.path);
        ASSERT_TRUE(pos) << c.path;
        EXPECT_EQ(pos->entries.size(), 5u) << c.path;
        EXPECT_EQ(pos->index, c.index) << c.path;
    }
    // A missing folder still yields a value, with no entries and index 0. Only a path without a
    // parent, such as "/" or "", yields none.
    auto empty = list_images_around((home.root() / "nothing" / "x.jpg").string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->index, 0u);
    EXPECT_FALSE(list_images_around("/"));
    EXPECT_FALSE(list_images_around(""));
}

// The folder sub.png has an image extension but must come from next_subfolder, not
// next_image_file. The link to it counts as a subfolder under its own path.
TEST(FolderWalk, YieldsImagesAndFoldersThenNothing) {
    TempHome home;
    fs::path dir = home.root() / "w";
    write_file(dir / "a.jpg", "x");
    write_file(dir / "b.txt", "x");
    fs::create_directories(dir / "sub.png");
    fs::create_symlink(dir / "sub.png", dir / "linked");

    FolderWalk files(dir.string());
    auto f = files.next_image_file();
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, (dir / "a.jpg").string());
    // Asked twice, to check that a finished walk stays finished.
    EXPECT_FALSE(files.next_image_file());
    EXPECT_FALSE(files.next_image_file());

    // Uses a fresh walk, since the first one has already run through the folder.
    FolderWalk folders(dir.string());
    std::vector<std::string> found;
    while (auto p = folders.next_subfolder()) found.push_back(*p);
    // Enumeration order is not specified, so the paths are sorted before comparing.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{(dir / "linked").string(), (dir / "sub.png").string()}));

    FolderWalk none((home.root() / "nope").string());
    EXPECT_FALSE(none.next_image_file());
    EXPECT_EQ(count_images(dir.string()), 1u);
}

TEST(FolderTree, KeepsBranchesWithImagesThreeLevelsDown) {
    TempHome home;
    fs::path root = home.root() / "photos";
    write_file(root / "2023" / "a.jpg", "x");
    write_file(root / "2024" / "b.png", "x");
    write_file(root / "2024" / "c.png", "x");
    write_file(root / "Misc" / "d.gif", "x");
    fs::create_directories(root / "Empty");
    write_file(root / "Empty" / "notes.txt", "x");
    write_file(root / "holder" / "inner" / "e.jpg", "x");    // kept through its child
    write_file(root / "deep" / "l2" / "l3" / "f.jpg", "x");  // great-grandchild with images
    // l4 lies four levels below the root, one more than the depth of 3 asked for, so the whole
    // deeper branch disappears.
    write_file(root / "deeper" / "l2" / "l3" / "l4" / "g.jpg", "x");  // too deep to count
    write_file(root / "folder10" / "h.jpg", "x");
    write_file(root / "folder2" / "i.jpg", "x");
    write_file(root / "Apple" / "j.jpg", "x");
    write_file(root / "banana" / "k.jpg", "x");

    FolderNode tree = folder_tree(root.string(), 3);
    EXPECT_EQ(tree.path, root.string());
    EXPECT_EQ(tree.name, "photos");
    // Counts cover a folder's own files only: the images further down do not add to the root.
    EXPECT_EQ(tree.image_count, 0u);
    std::vector<std::string> names;
    for (auto& c : tree.children) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"2023", "2024", "Apple", "banana", "deep",
                                               "folder10", "folder2", "holder", "Misc"}));
    // Pass only a name from the list checked above, because the iterator is dereferenced without a
    // test against end().
    auto child = [&](const std::string& n) -> const FolderNode& {
        return *std::find_if(tree.children.begin(), tree.children.end(),
                             [&](auto& c) { return c.name == n; });
    };
    EXPECT_EQ(child("2024").image_count, 2u);
    EXPECT_EQ(child("2024").path, (root / "2024").string());
    EXPECT_EQ(child("holder").image_count, 0u);
    ASSERT_EQ(child("holder").children.size(), 1u);
    EXPECT_EQ(child("holder").children[0].image_count, 1u);
    // at() throws when a level is missing, which fails the test instead of reading past the end.
    const FolderNode& l3 = child("deep").children.at(0).children.at(0);
    EXPECT_EQ(l3.name, "l3");
    EXPECT_EQ(l3.image_count, 1u);
    EXPECT_TRUE(l3.children.empty());

    FolderNode missing = folder_tree((home.root() / "nope").string(), 3);
    EXPECT_EQ(missing.image_count, 0u);
    EXPECT_TRUE(missing.children.empty());
    EXPECT_EQ(missing.name, "nope");
    // The root has no last component, so its name is empty.
    EXPECT_EQ(folder_tree("/", 0).name, "");
}

// Digits are compared as characters, so folder10 precedes folder2 because '1' < '2'. Lower-casing
// reaches beyond ASCII: ÄRGER and ärger tie in both directions.
TEST(FolderNameOrder, LowerCasesFullyAndComparesBytes) {
    EXPECT_TRUE(folder_name_less("/x/folder10", "/x/folder2"));
    EXPECT_TRUE(folder_name_less("/x/Apple", "/y/banana"));
    EXPECT_TRUE(folder_name_less("/x/ab", "/x/abc"));
    EXPECT_FALSE(folder_name_less("/x/ÄRGER", "/x/ärger"));
    EXPECT_FALSE(folder_name_less("/x/ärger", "/x/ÄRGER"));
    EXPECT_TRUE(folder_name_less("/x/zebra", "/x/Äpfel")) << "non-ASCII bytes sort after ASCII";
}

// From A the search passes B, whose only image sits in a subfolder, and stops at C. The starting
// folder needs no images itself, as the case for B shows. D.jpg would follow C, but being a file
// it is no answer.
TEST(NextImageFolder, FindsTheNextSiblingWithImages) {
    TempHome home;
    fs::path p = home.root() / "parent";
    write_file(p / "A" / "1.jpg", "x");
    fs::create_directories(p / "B");
    write_file(p / "B" / "sub" / "2.jpg", "x");  // images below B do not count for B
    write_file(p / "C" / "3.jpg", "x");
    write_file(p / "D.jpg", "x");  // a file, not a sibling folder

    struct Case {
        std::string cur;
        std::optional<std::string> next;
    } cases[] = {
        {(p / "A").string(), (p / "C").string()},
        {(p / "A").string() + "/", (p / "C").string()},
        {(p / "B").string(), (p / "C").string()},
        {(p / "C").string(), std::nullopt},  // no wrap-around
        {(p / "a").string(), std::nullopt},  // not among the siblings as written
        {(p / "nope").string(), std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(next_image_folder(c.cur), c.next) << c.cur;
}

}  // namespace
}  // namespace vistelo
