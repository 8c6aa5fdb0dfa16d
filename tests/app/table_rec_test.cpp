/*
 * Checks how tables are found from a page picture and the text boxes recognised on it. The ruled
 * cases draw lines on a Page and give it to recognize_tables with boxes; the clustered cases
 * mainly give boxes alone to find_clustered_table, which must find rows and columns from their
 * alignment. The command cases first run recognition with a fake engine, then pass the token it
 * returned to the table command, which answers for the latest run only. The ruled and command
 * cases share the grid kXs by kYs, so a change to it shifts many expected numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/src/encode_image.h"
#include "core/src/image_loader/components.h"
#include "src/commands/commands.h"
#include "src/ocr.h"
#include "src/settings/store.h"
#include "src/table_rec.h"
#include "tests/fakes/fake_text_recognizer.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

// A white (or black) RGBA page on which the tests rule their tables, 2-pixel strokes.
struct Page {
    // The ink is the inverse of the paper, so a white page gets black rules and a black page white
    // ones.
    Page(std::uint32_t w, std::uint32_t h, std::uint8_t paper = 255)
        : image(*ImageBuffer::create(ColorType::Rgba8, w, h)), ink(255 - paper) {
        std::memset(image->data(), paper, image->size_bytes());
        // The fill above also wrote the paper value into alpha. Setting every fourth byte from
        // index 3 back to 255 keeps a black page opaque.
        for (std::size_t i = 3; i < image->size_bytes(); i += 4) image->data()[i] = 255;
    }
    void dot(std::uint32_t x, std::uint32_t y) {
        // Pixels off the page are dropped, so a stroke may run past the edge.
        if (x >= image->width() || y >= image->height()) return;
        std::uint8_t* p = image->row(y) + std::size_t(x) * 4;
        p[0] = p[1] = p[2] = ink;
    }
    void hline(std::uint32_t x0, std::uint32_t x1, std::uint32_t y) {
        // Both ends are included and one pixel is added, so a rule from 20 to 420 covers columns
        // 20 to 421. That fills the corner where it meets a 2-pixel vertical rule at 420.
        for (std::uint32_t x = x0; x <= x1 + 1; ++x) dot(x, y), dot(x, y + 1);
    }
    void vline(std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y <= y1 + 1; ++y) dot(x, y), dot(x + 1, y);
    }
    // Every rule of a grid with lines at `xs` and `ys`.
    void grid(const std::vector<std::uint32_t>& xs, const std::vector<std::uint32_t>& ys) {
        for (auto y : ys) hline(xs.front(), xs.back(), y);
        for (auto x : xs) vline(x, ys.front(), ys.back());
    }
    DecodedImage picture() const { return DecodedImage(image); }

    std::shared_ptr<ImageBuffer> image;
    std::uint8_t ink;
};

// Five and four lines bound 4 columns of 100 pixels and 3 rows of 40.
const std::vector<std::uint32_t> kXs = {20, 120, 220, 320, 420};
const std::vector<std::uint32_t> kYs = {20, 60, 100, 140};

// One text box in the middle of the grid cell (r, c) of lines kXs x kYs.
OcrBox cell_box(std::size_t r, std::size_t c, std::string text) {
    // Cell (1, 2) gives x = 240 and y = 70. The box's centre (270, 80) lies well inside the cell's
    // 220 to 320 by 60 to 100.
    return {std::move(text), kXs[c] + 20.0, kYs[r] + 10.0, 60, 20};
}

std::vector<OcrBox> grid_boxes(std::size_t rows, std::size_t cols) {
    // Boxes come row by row, and each text names its own cell, so a text in the wrong place shows
    // where it came from.
    std::vector<OcrBox> boxes;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            boxes.push_back(cell_box(r, c, "r" + std::to_string(r) + "c" + std::to_string(c)));
    return boxes;
}

// r and c are the zero-based row and column of the cell's top left slot, rs and cs the rows and
// columns it spans.
struct CellWant {
    std::uint64_t r, c, rs, cs;
    std::string text;
};

void expect_cells(const OcrTable& t, const std::vector<CellWant>& want) {
    // The size check must come before the loop, which reads t.cells by index. It leaves only this
    // helper on failure; the calling test runs on.
    ASSERT_EQ(t.cells.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& c = t.cells[i];
        EXPECT_EQ(c.r, want[i].r) << i;
        EXPECT_EQ(c.c, want[i].c) << i;
        EXPECT_EQ(c.rs, want[i].rs) << i;
        EXPECT_EQ(c.cs, want[i].cs) << i;
        EXPECT_EQ(c.text, want[i].text) << i;
    }
}

// ---- ruled tables --------------------------------------------------------------------------

TEST(RuledTables, AFullGridGivesItsRowsColumnsAndCellTexts) {
    for (std::uint8_t paper : {std::uint8_t(255), std::uint8_t(0)}) {  // dark rules, light rules
        Page page(460, 180, paper);
        page.grid(kXs, kYs);
        auto tables = recognize_tables(page.picture(), grid_boxes(3, 4));
        ASSERT_EQ(tables.size(), 1u) << int(paper);
        const auto& t = tables[0];
        EXPECT_EQ(t.kind, "ruled");
        EXPECT_EQ(t.rows, 3u);
        EXPECT_EQ(t.cols, 4u);
        // A rule is placed at the middle of its stroke: columns 20 and 21 give 20.5. The last one
        // lies at 420.5, hence the width of 400.
        EXPECT_NEAR(t.x, 20.5, 0.01);
        EXPECT_NEAR(t.y, 20.5, 0.01);
        EXPECT_NEAR(t.w, 400, 0.01);
        EXPECT_NEAR(t.h, 120, 0.01);
        ASSERT_EQ(t.cells.size(), 12u);
        for (std::size_t i = 0; i < 12; ++i) {
            const auto& c = t.cells[i];
            // Cells are listed row by row: index 6 is row 1, column 2, with its left edge at
            // 220.5.
            EXPECT_EQ(c.r, i / 4);
            EXPECT_EQ(c.c, i % 4);
            EXPECT_EQ(c.text, "r" + std::to_string(i / 4) + "c" + std::to_string(i % 4));
            EXPECT_NEAR(c.x, kXs[i % 4] + 0.5, 0.01);
            EXPECT_NEAR(c.w, 100, 0.01);
            EXPECT_NEAR(c.h, 40, 0.01);
        }
    }
}

TEST(RuledTables, MissingInnerRulesMergeCells) {
    // The rule at y = 100 stops before the last column, so rows 1 and 2 of column 3 are one cell.
    Page merged(460, 180);
    for (auto y : {20u, 60u, 140u}) merged.hline(20, 420, y);
    merged.hline(20, 320, 100);
    merged.vline(20, 20, 140);
    merged.vline(120, 20, 140);
    merged.vline(220, 60, 140);  // absent in row 0: columns 1 and 2 join there
    merged.vline(320, 20, 140);
    merged.vline(420, 20, 140);
    auto boxes = grid_boxes(3, 4);
    // Each merged cell would hold two boxes. Dropping one of each pair leaves a single text per
    // cell, so the expected list shows only the merging.
    std::erase_if(boxes, [](const OcrBox& b) { return b.text == "r0c2" || b.text == "r2c3"; });
    auto tables = recognize_tables(merged.picture(), boxes);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows, 3u);
    EXPECT_EQ(tables[0].cols, 4u);
    // Of the 12 slots two are covered by a neighbour's span, which leaves 10 cells. A merged cell
    // is listed at its top left slot, so row 2 ends with column 2.
    expect_cells(tables[0], {
                                {0, 0, 1, 1, "r0c0"},
                                {0, 1, 1, 2, "r0c1"},
                                {0, 3, 1, 1, "r0c3"},
                                {1, 0, 1, 1, "r1c0"},
                                {1, 1, 1, 1, "r1c1"},
                                {1, 2, 1, 1, "r1c2"},
                                {1, 3, 2, 1, "r1c3"},
                                {2, 0, 1, 1, "r2c0"},
                                {2, 1, 1, 1, "r2c1"},
                                {2, 2, 1, 1, "r2c2"},
                            });
    // Cell 1 runs from the rule at 120 to the one at 320, and cell 6 from y = 60 to y = 140.
    EXPECT_NEAR(tables[0].cells[1].w, 200, 0.01);
    EXPECT_NEAR(tables[0].cells[6].h, 80, 0.01);
}

TEST(RuledTables, AnLShapedMergeStaysAsSingleCells) {
    Page page(300, 200);
    page.hline(20, 220, 20);
    page.hline(20, 220, 180);
    page.vline(20, 20, 180);
    page.vline(220, 20, 180);
    page.vline(120, 100, 180);  // only in the lower row
    page.hline(120, 220, 100);  // only in the right column
    // With those two half rules, a is open to b on its right and to c below. The three form an L,
    // which no row and column span can describe, so all four slots are expected as single cells.
    std::vector<OcrBox> boxes = {{"a", 40, 40, 40, 20},
                                 {"b", 140, 40, 40, 20},
                                 {"c", 40, 130, 40, 20},
                                 {"d", 140, 130, 40, 20}};
    auto tables = recognize_tables(page.picture(), boxes);
    ASSERT_EQ(tables.size(), 1u);
    expect_cells(tables[0],
                 {{0, 0, 1, 1, "a"}, {0, 1, 1, 1, "b"}, {1, 0, 1, 1, "c"}, {1, 1, 1, 1, "d"}});
}

TEST(RuledTables, OuterColumnsComeFromTheEndsOfTheRules) {
    Page page(460, 180);
    for (auto y : kYs) page.hline(20, 420, y);
    for (auto x : {120u, 220u, 320u}) page.vline(x, 20, 140);  // no left and right border
    auto tables = recognize_tables(page.picture(), grid_boxes(3, 4));
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows, 3u);
    EXPECT_EQ(tables[0].cols, 4u);
    // Without a border stroke the edge is where the rules end, not the middle of a stroke: x is 20
    // instead of 20.5, and the width is 421 - 20 = 401 instead of 400.
    EXPECT_NEAR(tables[0].x, 20, 0.01);
    EXPECT_NEAR(tables[0].w, 401, 0.01);  // the rules end at x = 421
    EXPECT_EQ(tables[0].cells.size(), 12u);
    EXPECT_EQ(tables[0].cells[0].text, "r0c0");
}

TEST(RuledTables, ATableInsideACellBelongsToTheOuterTable) {
    Page page(700, 500);
    page.grid({20, 420, 680}, {20, 300, 480});
    page.grid({60, 200, 360}, {60, 140, 220});  // inside the outer cell (0, 0)
    std::vector<OcrBox> boxes = {{"in1", 80, 80, 60, 20},    {"in2", 220, 80, 60, 20},
                                 {"in3", 80, 160, 60, 20},   {"out1", 500, 100, 60, 20},
                                 {"out2", 100, 380, 60, 20}, {"out3", 500, 380, 60, 20}};
    auto tables = recognize_tables(page.picture(), boxes);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows, 2u);
    EXPECT_EQ(tables[0].cols, 2u);
    // The inner grid yields no table of its own, and its three texts join outer cell (0, 0), top
    // to bottom and then left to right.
    expect_cells(tables[0], {{0, 0, 1, 1, "in1\nin2\nin3"},
                             {0, 1, 1, 1, "out1"},
                             {1, 0, 1, 1, "out2"},
                             {1, 1, 1, 1, "out3"}});
}

TEST(RuledTables, BoxesGoToTheCellOfTheirCentreElseTheOneTheyOverlapMost) {
    Page page(460, 180);
    page.grid(kXs, kYs);
    // Worked through: "on the line" covers 10 pixels on each side of the rule and goes to the left
    // cell. "above" has its centre at y = 18, over the table's top at 20.5, and covers 20 pixels
    // of column 0 against 10 of column 1. "nowhere" touches no cell and is left out.
    std::vector<OcrBox> boxes = {
        {"on the line", 110.5, 30, 20, 10},  // centre x 120.5: the rule between (0,0) and (0,1)
        {"above", 100, 10, 30, 16},          // centre above the table, mostly over (0,0)
        {"nowhere", 440, 160, 10, 10},      {"b2", 240, 70, 40, 20}, {"lower", 140, 115, 40, 20},
        {"upper", 140, 104, 40, 8},  // the same cell: top to bottom
    };
    auto tables = recognize_tables(page.picture(), boxes);
    ASSERT_EQ(tables.size(), 1u);
    const auto& cells = tables[0].cells;
    EXPECT_EQ(cells[0].text, "above\non the line");
    EXPECT_EQ(cells[1].text, "");
    EXPECT_EQ(cells[6].text, "b2");
    // Index 9 is row 2, column 1. "lower" comes first in the input, so the text order follows
    // position, not the list.
    EXPECT_EQ(cells[9].text, "upper\nlower");
    for (auto& c : cells) EXPECT_EQ(c.text.find("nowhere"), std::string::npos);
}

TEST(RuledTables, SmallPicturesAndTextlessGridsGiveNothing) {
    // The grid stays at y = 4 and 43 for both heights. Only the picture's height changes, which
    // puts the limit at exactly 48 pixels.
    auto one_row = [](std::uint32_t height) {
        Page page(200, height);
        page.grid({10, 100, 190}, {4, 43});
        return recognize_tables(page.picture(), {{"a", 30, 14, 40, 10}, {"b", 120, 14, 40, 10}});
    };
    EXPECT_TRUE(one_row(47).empty());
    EXPECT_EQ(one_row(48).size(), 1u);

    Page page(460, 180);
    page.grid(kXs, kYs);
    EXPECT_TRUE(recognize_tables(page.picture(), {}).empty());  // no cell can hold text
    Page box(300, 200);
    box.grid({20, 220}, {20, 180});  // one cell: never two with text
    EXPECT_TRUE(
        recognize_tables(box.picture(), {{"a", 40, 40, 40, 20}, {"b", 40, 90, 40, 20}}).empty());
}

TEST(RuledTables, AtMostSixtyColumns) {
    // 61 lines bound 60 columns, the most that is accepted; 62 lines bound 61 columns.
    for (std::uint32_t lines : {61u, 62u}) {
        Page page(20 + lines * 16 + 20, 120);
        std::vector<std::uint32_t> xs;
        for (std::uint32_t i = 0; i < lines; ++i) xs.push_back(20 + i * 16);
        page.grid(xs, {20, 50, 80});
        // The texts lie in cells (0, 0) and (1, 1). Two cells with text are enough for a table, so
        // only the number of columns decides the result.
        auto tables = recognize_tables(page.picture(), {{"a", 25, 30, 6, 8}, {"b", 41, 60, 6, 8}});
        if (lines == 61) {
            ASSERT_EQ(tables.size(), 1u);
            EXPECT_EQ(tables[0].cols, 60u);
        } else {
            EXPECT_TRUE(tables.empty());
        }
    }
}

TEST(RuledTables, TablesAreOrderedTopToBottomThenLeftToRight) {
    Page page(900, 400);
    std::vector<OcrBox> boxes;
    // The right-hand table is drawn first and its boxes come first, so the expected order can only
    // come from sorting by position.
    for (auto [x, y] : {std::pair{500u, 40u}, {20u, 40u}, {20u, 220u}}) {
        page.grid({x, x + 100, x + 200}, {y, y + 40, y + 80});
        for (std::uint32_t c = 0; c < 2; ++c)
            boxes.push_back({"t", x + 20.0 + c * 100, y + 10.0, 40, 20});
    }
    auto tables = recognize_tables(page.picture(), boxes);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_NEAR(tables[0].x, 20.5, 0.01);
    EXPECT_NEAR(tables[0].y, 40.5, 0.01);
    EXPECT_NEAR(tables[1].x, 500.5, 0.01);
    EXPECT_NEAR(tables[2].y, 220.5, 0.01);
}

// ---- clustered tables ----------------------------------------------------------------------

// Rows of boxes 20 high, 40 apart; each row lists its boxes as {x, width, text}.
struct Cell {
    double x, w;
    std::string text;
};
// The height of 20 is fixed here, while the distance between rows comes from the y values in the
// argument. A row may therefore sit closer, as the wrapped line at 62 does.
std::vector<OcrBox> rows_of(const std::vector<std::pair<double, std::vector<Cell>>>& rows) {
    std::vector<OcrBox> boxes;
    for (auto& [y, cells] : rows)
        for (auto& c : cells) boxes.push_back({c.text, c.x, y, c.w, 20});
    return boxes;
}

// Three columns of 100 pixels start at 0, 200 and 400, with empty gutters of 100 between them. The
// boxes are listed row by row, so the default of four rows gives twelve.
std::vector<OcrBox> plain_table(std::size_t rows = 4) {
    std::vector<std::pair<double, std::vector<Cell>>> spec;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string n = std::to_string(r);
        spec.push_back({40.0 * r, {{0, 100, "a" + n}, {200, 100, "b" + n}, {400, 100, "c" + n}}});
    }
    return rows_of(spec);
}

TEST(ClusteredTables, AlignedTextMakesATable) {
    auto t = find_clustered_table(plain_table(), {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->kind, "clustered");
    EXPECT_EQ(t->rows, 4u);
    EXPECT_EQ(t->cols, 3u);
    EXPECT_DOUBLE_EQ(t->x, 0);
    // The table is the hull of its boxes: 400 + 100 wide, and 3 * 40 + 20 = 140 high.
    EXPECT_DOUBLE_EQ(t->w, 500);
    EXPECT_DOUBLE_EQ(t->y, 0);
    EXPECT_DOUBLE_EQ(t->h, 140);
    ASSERT_EQ(t->cells.size(), 12u);
    const auto& c = t->cells[4];  // row 1, column 1: between the gutter centres 150 and 350
    EXPECT_EQ(c.text, "b1");
    EXPECT_DOUBLE_EQ(c.x, 150);
    EXPECT_DOUBLE_EQ(c.w, 200);
    // Rows are divided in the middle of the gap between them as well. Row 0 ends at 20 and row 1
    // starts at 40, so the edge is 30; the next one is 70, which makes the cell 40 high.
    EXPECT_DOUBLE_EQ(c.y, 30);
    EXPECT_DOUBLE_EQ(c.h, 40);

    Page page(600, 200);  // no rules: the clustered table is all there is
    auto tables = recognize_tables(page.picture(), plain_table());
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].kind, "clustered");
}

TEST(ClusteredTables, TooFewBoxesOrRowsGiveNothing) {
    auto five = plain_table();
    // Keeps row 0 and two boxes of row 1.
    five.resize(5);
    EXPECT_FALSE(find_clustered_table(five, {}));
    EXPECT_FALSE(find_clustered_table(plain_table(2), {}));  // six boxes, two rows
    // Boxes inside a ruled table are not free: eight of twelve leave four.
    EXPECT_FALSE(find_clustered_table(plain_table(), {{-5, -5, 510, 65}, {-5, 75, 310, 30}}));
    // This rectangle takes the three boxes of row 0 only. Nine boxes in three rows remain, which
    // still make a table.
    EXPECT_TRUE(find_clustered_table(plain_table(), {{-5, -5, 510, 25}}));
}

TEST(ClusteredTables, AWrappedLineFoldsIntoTheRowAbove) {
    auto boxes = rows_of({
        {0, {{0, 100, "名称"}, {200, 100, "数量"}, {400, 100, "说明"}}},
        {40, {{0, 100, "苹果"}, {200, 100, "3"}, {400, 100, "红色的"}}},
        {62, {{400, 60, "大苹果"}}},  // 2 pixels below its first line
        {100, {{0, 100, "梨"}, {200, 100, "5"}, {400, 100, "黄色"}}},
        {140, {{0, 100, "桃"}, {200, 100, "7"}, {400, 100, "粉色"}}},
    });
    auto t = find_clustered_table(boxes, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows, 4u);
    EXPECT_EQ(t->cols, 3u);
    ASSERT_EQ(t->cells.size(), 12u);
    // Index 5 is row 1, column 2. The wrapped line has a box in that column alone and adds its
    // text there instead of opening a row.
    EXPECT_EQ(t->cells[5].text, "红色的\n大苹果");
    EXPECT_EQ(t->cells[6].text, "梨");
    // The row after the wrapped line is still number 2, so the folded line is not counted.
    EXPECT_EQ(t->cells[6].r, 2u);
    EXPECT_DOUBLE_EQ(t->cells[5].y, 30);
    // The row's bottom edge is (82 + 100) / 2 = 91, and 91 - 30 = 61.
    EXPECT_DOUBLE_EQ(t->cells[5].h, 61);  // down to the middle between 82 and 100
}

TEST(ClusteredTables, AWideHeadingSpansTheColumnsItCovers) {
    for (double width : {480.0, 320.0}) {
        auto boxes = plain_table();
        // Makes room for a heading at y = 0, one row step above the first row.
        for (auto& b : boxes) b.y += 40;
        boxes.insert(boxes.begin(), {"heading", 0, 0, width, 20});
        auto t = find_clustered_table(boxes, {});
        ASSERT_TRUE(t) << width;
        EXPECT_EQ(t->rows, 5u);
        EXPECT_EQ(t->cells[0].text, "heading");
        // In the plain table the columns end at 150, 350 and 500. A heading 480 wide passes 350
        // but not 500 and spans two columns; one 320 wide stops short of 350 and keeps to one.
        EXPECT_EQ(t->cells[0].cs, width == 480 ? 2u : 1u) << width;
    }
}

TEST(ClusteredTables, ABoxStartingInATakenColumnJoinsThatCell) {
    auto boxes = plain_table();
    boxes.push_back({"more", 40, 0, 50, 20});  // a second piece of row 0's first cell
    auto t = find_clustered_table(boxes, {});
    ASSERT_TRUE(t);
    // The extra box is last in the list, yet its text goes to row 0, behind the text already
    // there.
    EXPECT_EQ(t->cells[0].text, "a0\nmore");
}

TEST(ClusteredTables, TwoColumnsOfRunningTextAreNoTable) {
    std::vector<std::pair<double, std::vector<Cell>>> spec;
    // Text 190 wide fills each column almost to the 20-pixel gutter, as two columns of prose do.
    for (int r = 0; r < 6; ++r) spec.push_back({40.0 * r, {{0, 190, "left"}, {210, 190, "right"}}});
    EXPECT_FALSE(find_clustered_table(rows_of(spec), {}));
    // Only the widths change between the two checks: the left boxes now end at 100 while the right
    // ones still start at 210. The positions, the rows and the texts stay as they were.
    for (auto& row : spec) row.second[0].w = 100;  // columns wider than their text: a table
    for (auto& row : spec) row.second[1].w = 60;
    EXPECT_TRUE(find_clustered_table(rows_of(spec), {}));
}

TEST(ClusteredTables, ACandidateMostlyUnderARuledTableIsDropped) {
    std::vector<std::pair<double, std::vector<Cell>>> spec;
    for (int r = 0; r < 4; ++r)
        spec.push_back({40.0 * r, {{0, 40, "a"}, {200, 40, "b"}, {400, 40, "c"}}});
    auto boxes = rows_of(spec);
    // Shows first that the boxes do form a table, so the refusal below can only come from the
    // ruled rectangle.
    ASSERT_TRUE(find_clustered_table(boxes, {}));
    // Over the empty gutter: no box centre inside, but more than 30% of the table's area.
    EXPECT_FALSE(find_clustered_table(boxes, {{45, -10, 150, 160}}));
    // The candidate is 440 x 140 = 61600 square pixels. The rectangle 150 wide covers 150 * 140 =
    // 21000 of them, about 34%; this one covers 14000, about 23%, and the table stays.
    EXPECT_TRUE(find_clustered_table(boxes, {{45, -10, 100, 160}}));
}

TEST(ClusteredTables, CandidatesUnder60WideOr30HighGiveNothing) {
    // The candidate's width is 50 + right_width and its height 2 * row_step + row_height. The
    // first and third cases sit exactly on a limit, which still counts as a table; the others are
    // one pixel below.
    struct Case {
        double right_width, row_step, row_height;
        bool table;
    } cases[] = {
        {10, 40, 20, true},  // 60 x 100
        {9, 40, 20, false},  // 59 wide
        {10, 10, 10, true},  // 30 high
        {10, 10, 9, false},  // 29 high
    };
    for (auto& c : cases) {
        std::vector<OcrBox> boxes;
        for (int r = 0; r < 3; ++r) {
            boxes.push_back({"a", 0, r * c.row_step, 10, c.row_height});
            boxes.push_back({"b", 50, r * c.row_step, c.right_width, c.row_height});
        }
        auto t = find_clustered_table(boxes, {});
        EXPECT_EQ(t.has_value(), c.table) << c.right_width << " " << c.row_height;
    }
}

TEST(TableBoxes, EngineLinesAreCutAtWideGapsAndRuleBarsDropped) {
    // One table row read as one line: "ALPHA BRAVO | CHARLIE" with the rule read as a bar.
    std::vector<RecognizedWord> row = {{"ALPHA", 10, 10, 80, 20},
                                       {"BRAVO", 140, 12, 80, 20},
                                       {"|", 238, 5, 4, 30},
                                       {"CHAR", 260, 10, 50, 20},
                                       {"LIE", 316, 10, 30, 20}};
    auto boxes = ocr_line_pieces(row);
    // ALPHA ends at 90 and BRAVO starts at 140, a gap of 50 between words 20 high, so the line is
    // cut there. CHAR and LIE are only 6 apart and stay one piece. The bar gives no box.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "ALPHA");
    EXPECT_EQ(boxes[1].text, "BRAVO");
    EXPECT_EQ(boxes[2].text, "CHAR LIE");
    EXPECT_DOUBLE_EQ(boxes[2].x, 260);
    // The joined piece runs from 260 to the end of LIE at 316 + 30 = 346.
    EXPECT_DOUBLE_EQ(boxes[2].w, 86);
    EXPECT_DOUBLE_EQ(boxes[1].y, 12);
    EXPECT_TRUE(ocr_line_pieces({{"|", 0, 0, 4, 30}}).empty());
    // Neighbouring Chinese characters are joined without the space that Latin words get.
    EXPECT_EQ(ocr_line_pieces({{"中", 0, 0, 20, 20}, {"文", 24, 0, 20, 20}})[0].text, "中文");
}

// ---- the table command ---------------------------------------------------------------------

class TableCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points component lookup at folders under the temporary home, so the tests do not depend
        // on what is installed on the machine.
        set_component_locations_provider([this] {
            return Locations{home.root() / "app", home.config(), home.data()};
        });
        ctx.put<TextRecognizer>(engine);
        register_all_commands(d);
        ASSERT_TRUE(modify_settings([](AppSettings& s) -> Result<void> {
            s.ocr_enhance = false;
            return ok();
        }));
    }
    // The provider captures this, so it must be removed before the fixture is destroyed.
    void TearDown() override { set_component_locations_provider(nullptr); }

    // A page with the 3 x 4 grid at (ox, oy); the engine answers with one word per cell as if
    // the grid stood at (0, 0) of the part it is given.
    fs::path ruled_page(const std::string& name, std::uint32_t ox = 0, std::uint32_t oy = 0) {
        // The page grows by the offset, so the grid keeps its margins and fills the lower right
        // part of the page.
        Page page(460 + ox, 180 + oy);
        std::vector<std::uint32_t> xs, ys;
        for (auto x : kXs) xs.push_back(x + ox);
        for (auto y : kYs) ys.push_back(y + oy);
        page.grid(xs, ys);
        auto path = home.root() / name;
        EXPECT_TRUE(encode_image(page.picture(), path.string(), 90));
        // Replaces the answer for the previous page; otherwise a test with two pages would get the
        // words of both.
        engine->lines.clear();
        for (auto& b : grid_boxes(3, 4))
            engine->lines.push_back({b.text, {{b.text, b.x, b.y, b.w, b.h}}});
        return path;
    }

    // Takes raw JSON rather than a number, so that a test can also send tokens of the wrong type.
    testing::Reply tables(json token) {
        return testing::call_command(d, "ocr_tables_cmd", {{"tableToken", token}});
    }
    // A null region asks for the whole picture. The result is the token of this run, or 0 after a
    // failure that has already been reported.
    std::uint64_t recognise(const fs::path& path, json region = nullptr) {
        auto r = testing::call_command(d, "ocr_image_cmd",
                                       {{"path", path.string()}, {"region", region}});
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? json::parse(r.text)["table_token"].get<std::uint64_t>() : 0;
    }

    testing::TempHome home;
    std::shared_ptr<fakes::FakeTextRecognizer> engine =
        std::make_shared<fakes::FakeTextRecognizer>();
    Context ctx;
    // Built from ctx, so ctx must be declared before it: members are constructed in order of
    // declaration and destroyed in reverse.
    Dispatcher d{ctx};
};

// First in this file: nothing has been recognised in this process yet.
TEST_F(TableCommand, TokensOfNoRunOrAReplacedRunAreRefused) {
    auto before = tables(1);
    EXPECT_FALSE(before.ok);
    // A token sent before any run gets a different message from one whose run has been replaced,
    // as checked below.
    EXPECT_EQ(before.text, "识别结果已失效，请重新识别");

    auto a = recognise(ruled_page("a.png"));
    auto first = tables(a);
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(tables(a).text, first.text);  // recomputed, the same

    auto b = recognise(ruled_page("b.png"));
    auto stale = tables(a);
    EXPECT_FALSE(stale.ok);
    // The second recognition ends the first one's token at once, though that token worked a moment
    // ago.
    EXPECT_EQ(stale.text, "识别结果已更新，请重新识别");
    EXPECT_TRUE(tables(b).ok);

    // A negative, a fractional, a string and a null token are all refused as arguments, with
    // another message than a well-formed token of an old run.
    for (json bad : {json(-1), json(1.5), json("1"), json(nullptr)}) {
        auto r = tables(bad);
        EXPECT_FALSE(r.ok) << bad;
        // rfind with position 0 can match only at the start, so this tests for a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(r.text.rfind("invalid args `tableToken` for command `ocr_tables_cmd`", 0), 0u)
            << r.text;
    }
    auto none = testing::call_command(d, "ocr_tables_cmd", json::object());
    EXPECT_FALSE(none.ok);
}

TEST_F(TableCommand, RectanglesComeBackInWholeImagePixels) {
    // The grid sits at (460, 180) of a 920 x 360 page and only the lower right quarter is
    // recognised: the engine sees the grid at its own (0, 0).
    auto token = recognise(ruled_page("c.png", 460, 180), json::array({0.5, 0.5, 0.5, 0.5}));
    auto r = tables(token);
    ASSERT_TRUE(r.ok) << r.text;
    // Compares the raw text, since parsing would hide the order of the keys and the form of
    // numbers such as 400.0. The region starts at half of 920 x 360, that is (460, 180), and
    // adding it to the grid's 20.5 gives 480.5 and 200.5.
    EXPECT_EQ(r.text.rfind(R"([{"kind":"ruled","x":480.5,"y":200.5,"w":400.0,"h":120.0,)"
                           R"("rows":3,"cols":4,"cells":[{"r":0,"c":0,"rs":1,"cs":1,)"
                           R"("text":"r0c0","x":480.5,"y":200.5,"w":100.0,"h":40.0},)",
                           0),
              0u)
        << r.text;
    EXPECT_EQ(json::parse(r.text)[0]["cells"].size(), 12u);

    engine->lines.clear();  // a page without rules or text has no tables
    auto plain = home.root() / "plain.png";
    ASSERT_TRUE(encode_image(Page(200, 100).picture(), plain.string(), 90));
    auto nothing = tables(recognise(plain));
    // Finding no table is a successful answer with an empty list, not an error.
    EXPECT_EQ(nothing.text, "[]");
}

TEST(TableGeometry, BoundingBoxesOfMappedRectangles) {
    const double a = M_PI / 6;  // 30 degrees about the origin
    auto rotate = [&](OcrPoint p) {
        return OcrPoint{p.x * std::cos(a) - p.y * std::sin(a),
                        p.x * std::sin(a) + p.y * std::cos(a)};
    };
    // A rectangle without height is a line from (0, 0) to (10, 0). Turned by 30 degrees it ends
    // near (8.66, 5), so its bounding box does have a height.
    auto b = transformed_bbox({0, 0, 10, 0}, rotate);
    EXPECT_NEAR(b.x, 0, 1e-9);
    EXPECT_NEAR(b.y, 0, 1e-9);
    EXPECT_NEAR(b.w, 10 * std::cos(a), 1e-9);
    EXPECT_NEAR(b.h, 10 * std::sin(a), 1e-9);

    int calls = 0;
    auto some_nan = [&](OcrPoint p) {
        // Only the first call gives NaN, so exactly one mapped point is unusable.
        return ++calls == 1 ? OcrPoint{NAN, NAN} : OcrPoint{p.x * 2, p.y * 2};
    };
    auto c = transformed_bbox({1, 1, 2, 3}, some_nan);  // the first corner is left out
    // The rectangle spans 1 to 3 by 1 to 4, doubled to 2 to 6 by 2 to 8. The three corners left
    // still touch all four sides, so the box is complete without the first.
    EXPECT_DOUBLE_EQ(c.x, 2);
    EXPECT_DOUBLE_EQ(c.y, 2);
    EXPECT_DOUBLE_EQ(c.w, 4);
    EXPECT_DOUBLE_EQ(c.h, 6);
}

}  // namespace
}  // namespace vistelo
