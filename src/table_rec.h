// Tables in the last recognition run: ruled tables found from the lines drawn in the prepared
// picture (with merged cells), and at most one clustered table built from the alignment of the
// text boxes outside them. Everything here is in prepared-picture pixels and pure: the caller
// holds the recognition cache while it runs and maps the rectangles back itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/decoded_image.h"
#include "src/ocr.h"

namespace vistelo {

inline constexpr const char* kOcrResultGoneText = "识别结果已失效，请重新识别";
inline constexpr const char* kOcrResultReplacedText = "识别结果已更新，请重新识别";

struct OcrCell {
    std::uint64_t r = 0, c = 0;    // grid position of the top-left corner
    std::uint64_t rs = 1, cs = 1;  // rows and columns spanned
    std::string text;              // lines of a multi-line cell joined by "\n"
    double x = 0, y = 0, w = 0, h = 0;
};

struct OcrTable {
    std::string kind;  // "ruled" or "clustered"
    double x = 0, y = 0, w = 0, h = 0;
    std::uint64_t rows = 0, cols = 0;
    std::vector<OcrCell> cells;  // by row, then column; never overlapping
};

struct TableRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// `image`: the prepared 8-bit RGBA picture; `boxes`: the recognised lines in it. Tables ordered
// by top edge, then left edge.
std::vector<OcrTable> recognize_tables(const DecodedImage& image, const std::vector<OcrBox>& boxes);

// The clustered detector: boxes whose centre lies in none of the `ruled` rectangles (every ruled
// grid accepted, nested ones included) may form one table.
std::optional<OcrTable> find_clustered_table(const std::vector<OcrBox>& boxes,
                                             const std::vector<TableRect>& ruled);

// The bounding box of a rectangle's four corners carried through `map`; NaN coordinates are left
// out of the extremes.
TableRect transformed_bbox(const TableRect& r, const std::function<OcrPoint(OcrPoint)>& map);

// Appends a line to a cell's text: trimmed of white space, skipped when empty, "\n" between.
void append_cell_text(std::string& cell, std::string_view text);

// The reply form: keys in record order, rectangles as floating-point numbers.
nlohmann::ordered_json ocr_tables_json(const std::vector<OcrTable>& tables);

}  // namespace vistelo
