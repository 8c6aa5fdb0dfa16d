/*
 * Finds tables drawn with ruled lines in a picture and fills their cells with recognised text.
 * recognize_tables turns the picture into an ink mask, runs one stroke detector over it and over a
 * transposed copy, and groups the strokes that cross. grid_table makes each group into rows,
 * columns and merged cells, or rejects it. A further search over the text boxes may add one table,
 * and the result is sorted from top to bottom. Strokes, boxes and cells share the picture's pixel
 * coordinates, so the boxes must be given in them.
 */
#include "src/table_rec.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "base/text.h"

namespace vistelo {

namespace {

constexpr std::uint32_t kMinSide = 48;
constexpr double kLineSlack = 4;  // pixels a rule may stand off its grid line
// At most 61 lines, thus 60 rows by 60 columns or 3,600 positions, which bounds the nested loops
// in grid_table.
constexpr std::size_t kMaxGridLines = 61;

// 0 for ink, 255 for paper. A pixel is ink when it stands out from its neighbourhood by more
// than 14 grey levels, darker on a light picture and lighter on a dark one.
std::vector<std::uint8_t> ink_mask(const DecodedImage& image) {
    // The picture must have at least one pixel, as the mean below divides by the pixel count;
    // recognize_tables turns small pictures away before this call.
    const std::uint32_t W = image->width(), H = image->height();
    std::vector<std::uint8_t> grey(std::size_t(W) * H);
    std::uint64_t total = 0;
    for (std::uint32_t y = 0; y < H; ++y) {
        const std::uint8_t* p = image->row(y);
        for (std::uint32_t x = 0; x < W; ++x, p += 4) {
            // Pixels are four bytes wide and the fourth is ignored. For 200, 100, 50 the grey is
            // 59.8 + 58.7 + 5.7 = 124.2, stored as 124.
            const float v = (0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2];
            const long g = std::clamp(std::lround(v), 0L, 255L);
            grey[std::size_t(y) * W + x] = static_cast<std::uint8_t>(g);
            total += static_cast<std::uint64_t>(g);
        }
    }
    const std::uint64_t mean = total / (std::uint64_t(W) * H);

    // A table of running sums with an extra row and column of zeros in front, so windows touching
    // the top or left edge need no special case. It makes the cost of a window's sum independent
    // of its size.
    const std::size_t stride = std::size_t(W) + 1;
    std::vector<std::uint64_t> sums(stride * (std::size_t(H) + 1), 0);
    for (std::uint32_t y = 0; y < H; ++y) {
        std::uint64_t row = 0;
        for (std::uint32_t x = 0; x < W; ++x) {
            row += grey[std::size_t(y) * W + x];
            // Holds the sum of all grey values from the top left corner to this pixel, both
            // included.
            sums[(y + 1) * stride + x + 1] = sums[y * stride + x + 1] + row;
        }
    }

    // The window reaches this far to each side. A short side of 1200 gives 10; one of 480 would
    // give 4 and is raised to 6.
    const auto r =
        static_cast<std::uint32_t>(std::clamp(std::round(std::min(W, H) / 120.0), 6.0, 24.0));
    std::vector<std::uint8_t> mask(grey.size(), 255);
    for (std::uint32_t y = 0; y < H; ++y) {
        // Subtracting the smaller of y and r stops at 0 without wrapping: y = 3 with r = 6 gives
        // 0.
        const std::uint32_t y0 = y - std::min(y, r), y1 = std::min(y + r, H - 1);
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint32_t x0 = x - std::min(x, r), x1 = std::min(x + r, W - 1);
            // Whole rectangle, minus the part above, minus the part to the left, plus the corner
            // taken off twice. The value may pass below zero midway; unsigned arithmetic wraps and
            // the last term brings it back.
            const std::uint64_t sum = sums[(y1 + 1) * stride + x1 + 1] -
                                      sums[y0 * stride + x1 + 1] - sums[(y1 + 1) * stride + x0] +
                                      sums[y0 * stride + x0];
            // Divides by the pixels really inside the window, which are fewer near the edges.
            const std::uint64_t local =
                sum / (std::uint64_t(x1 - x0 + 1) * std::uint64_t(y1 - y0 + 1));
            const std::uint64_t g = grey[std::size_t(y) * W + x];
            // The margin is added rather than subtracted, because local - 14 would wrap for a dark
            // neighbourhood. On a light picture with a local mean of 200, 185 is ink and 186 is
            // not.
            const bool ink = mean < 110 ? g > local + 14 : g + 14 < local;
            if (ink) mask[std::size_t(y) * W + x] = 0;
        }
    }
    return mask;
}

// Ink positions on one scan line with both ends included, so the length is end - start + 1.
struct Run {
    std::uint32_t start = 0, end = 0;
};

// A stroke still being followed: start and end are its reach along the scan lines, first and last
// the lines on which it was seen.
struct OpenSegment {
    std::uint32_t start = 0, end = 0, first = 0, last = 0;
};

// A finished stroke. pos lies across it, so it is a y for horizontal strokes and an x for vertical
// ones; start and end lie along it.
struct Segment {
    double pos = 0, start = 0, end = 0;
};

// Straight strokes along the scan lines of `mask` (`lines` lines of `length` positions, line i
// at mask[i * length]): runs of at least `min_len` ink pixels that continue from line to line,
// one missed line allowed, kept when thin (at most `max_thick` and 18% of their length).
std::vector<Segment> detect_segments(const std::vector<std::uint8_t>& mask, std::uint32_t lines,
                                     std::uint32_t length, std::uint32_t min_len,
                                     std::uint32_t max_thick) {
    std::vector<OpenSegment> open, finished, still;
    std::vector<Run> runs;
    std::vector<bool> claimed;
    for (std::uint32_t i = 0; i < lines; ++i) {
        still.clear();
        for (auto& s : open) (std::uint64_t(s.last) + 2 < i ? finished : still).push_back(s);
        open.swap(still);

        runs.clear();
        const std::uint8_t* line = mask.data() + std::size_t(i) * length;
        for (std::uint32_t p = 0; p < length;) {
            if (line[p] != 0) {
                ++p;
                continue;
            }
            std::uint32_t q = p;
            while (q + 1 < length && line[q + 1] == 0) ++q;
            if (q - p + 1 >= min_len) runs.push_back({p, q});
            p = q + 1;
        }

        // A run belongs to one stroke at most, and each open stroke takes at most one run per
        // line.
        claimed.assign(runs.size(), false);
        for (auto& s : open) {
            for (std::size_t k = 0; k < runs.size(); ++k) {
                if (claimed[k]) continue;
                const auto& run = runs[k];
                const std::int64_t overlap =
                    std::max<std::int64_t>(0, std::int64_t(std::min(s.end, run.end)) -
                                                  std::int64_t(std::max(s.start, run.start)) + 1);
                const std::int64_t shorter =
                    std::int64_t(std::min(s.end - s.start, run.end - run.start)) + 1;
                // The overlap is measured against the shorter of the two. A stroke over 100 to 199
                // and a run over 150 to 229 share 50 of 80 positions, 0.625, and stay apart; a run
                // over 120 to 219 shares 80 of 100 and continues the stroke.
                if (double(overlap) / double(std::max<std::int64_t>(shorter, 1)) < 0.7) continue;
                // The reach grows to cover both, so a slightly slanted rule, which moves along
                // from line to line, ends up as one stroke.
                s.start = std::min(s.start, run.start);
                s.end = std::max(s.end, run.end);
                s.last = i;
                claimed[k] = true;
                break;
            }
        }
        // Unclaimed runs become strokes only after the matching, so two runs of the same line
        // cannot be joined with each other.
        for (std::size_t k = 0; k < runs.size(); ++k)
            if (!claimed[k]) open.push_back({runs[k].start, runs[k].end, i, i});
    }
    // Strokes that reach the last lines were never closed in the loop and are collected here.
    finished.insert(finished.end(), open.begin(), open.end());

    std::vector<Segment> out;
    for (auto& s : finished) {
        const double thick = double(s.last) - s.first + 1, len = double(s.end) - s.start + 1;
        // The share of the length matters for short strokes: a length of 20 allows 3.6, so three
        // lines pass and four do not.
        if (thick <= max_thick && thick <= 0.18 * len)
            out.push_back({(double(s.first) + s.last) / 2, double(s.start), double(s.end)});
    }
    return out;
}

// Union-find with path halving.
struct Sets {
    explicit Sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    std::size_t find(std::size_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = find(a), b = find(b);
        // The smaller root becomes the parent, so the root of a set is its lowest index.
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    std::vector<std::size_t> parent;
};

// Sorted positions merged where they lie within 4 pixels of the running cluster's mean.
std::vector<double> cluster_positions(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::vector<double> out;
    double sum = 0;
    std::size_t count = 0;
    for (double p : v) {
        // Measured from the mean so far, not from the last position. For 10, 12, 15, 20 the first
        // three merge, as 15 is 4 from the mean 11, and 20 starts a new cluster: the result is
        // 12.33 and 20.
        if (count > 0 && p - sum / double(count) > kLineSlack) {
            out.push_back(sum / double(count));
            sum = 0, count = 0;
        }
        sum += p;
        ++count;
    }
    if (count > 0) out.push_back(sum / double(count));
    return out;
}

// A grid line at `p` is drawn along [a, b] when the segments near it cover 60% of it.
bool line_present(const std::vector<Segment>& segs, double p, double a, double b) {
    const double need = 0.6 * (b - a);
    // An empty or reversed stretch counts as not drawn; otherwise a need of zero would be met by
    // no segments at all.
    if (need <= 0) return false;
    double covered = 0;
    for (auto& s : segs)
        if (std::abs(s.pos - p) <= kLineSlack)
            covered += std::max(0.0, std::min(s.end, b) - std::max(s.start, a));
    return covered >= need;
}

bool contains(const TableRect& r, double x, double y, double pad) {
    return x >= r.x - pad && x <= r.x + r.w + pad && y >= r.y - pad && y <= r.y + r.h + pad;
}

double intersection(const OcrCell& c, const OcrBox& b) {
    const double w = std::min(c.x + c.w, b.x + b.w) - std::max(c.x, b.x);
    const double h = std::min(c.y + c.h, b.y + b.h) - std::max(c.y, b.y);
    // Rectangles that only touch have a width or height of 0 and do not count as overlapping.
    return w > 0 && h > 0 ? w * h : 0;
}

// Each box goes to the cell holding its centre (the first in reading order), else to the cell it
// overlaps most; the cell's text is its boxes top to bottom, left to right.
void fill_cells(std::vector<OcrCell>& cells, const std::vector<OcrBox>& boxes) {
    // Holds pointers into boxes, which must stay unchanged until the texts have been joined.
    std::vector<std::vector<const OcrBox*>> held(cells.size());
    for (auto& b : boxes) {
        const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
        std::optional<std::size_t> home;
        for (std::size_t i = 0; i < cells.size() && !home; ++i)
            if (contains({cells[i].x, cells[i].y, cells[i].w, cells[i].h}, cx, cy, 1)) home = i;
        if (!home) {
            // Starting from 0 means that a box overlapping no cell finds no home, and its text is
            // left out of the table.
            double best = 0;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const double a = intersection(cells[i], b);
                if (a > best) best = a, home = i;
            }
        }
        if (home) held[*home].push_back(&b);
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto& list = held[i];
        // x decides only between boxes whose y is exactly equal.
        std::stable_sort(list.begin(), list.end(), [](const OcrBox* a, const OcrBox* b) {
            return a->y != b->y ? a->y < b->y : a->x < b->x;
        });
        for (const OcrBox* b : list) append_cell_text(cells[i].text, b->text);
    }
}

// One candidate's segments made into a table, or nothing when they do not form an accepted grid.
std::optional<OcrTable> grid_table(const std::vector<Segment>& hs, const std::vector<Segment>& vs,
                                   const std::vector<OcrBox>& boxes) {
    std::vector<double> hpos, vpos;
    double hmin = INFINITY, hmax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    for (auto& s : hs)
        hpos.push_back(s.pos), hmin = std::min(hmin, s.start), hmax = std::max(hmax, s.end);
    for (auto& s : vs)
        vpos.push_back(s.pos), vmin = std::min(vmin, s.start), vmax = std::max(vmax, s.end);
    // The vertical rules give the column borders and the horizontal rules the row borders, hence
    // the crossed names.
    auto xs = cluster_positions(vpos), ys = cluster_positions(hpos);
    // A table without outer borders takes its edges from the ends of the rules that cross it.
    auto close_edges = [](std::vector<double>& lines, double lo, double hi) {
        // Adds an edge only when the rules reach more than the slack beyond the outermost line.
        // Lines at 100 and 200 crossed by rules from 20 to 300 become 20, 100, 200, 300; rules
        // starting at 97 add nothing on the left.
        if (lines.empty() || lines.front() > lo + kLineSlack) lines.insert(lines.begin(), lo);
        if (lines.empty() || hi - kLineSlack > lines.back()) lines.push_back(hi);
    };
    close_edges(xs, hmin, hmax);
    close_edges(ys, vmin, vmax);
    // Fewer than two lines in a direction enclose no cell.
    if (xs.size() < 2 || xs.size() > kMaxGridLines || ys.size() < 2 || ys.size() > kMaxGridLines)
        return std::nullopt;
    const std::size_t rows = ys.size() - 1, cols = xs.size() - 1;

    // wall[r][k]: the vertical line k is drawn in row r; floor[k][c]: the horizontal line k in
    // column c.
    std::vector<std::vector<bool>> wall(rows, std::vector<bool>(cols + 1));
    std::vector<std::vector<bool>> floor(rows + 1, std::vector<bool>(cols));
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t k = 0; k <= cols; ++k)
            wall[r][k] = line_present(vs, xs[k], ys[r], ys[r + 1]);
    for (std::size_t k = 0; k <= rows; ++k)
        for (std::size_t c = 0; c < cols; ++c)
            floor[k][c] = line_present(hs, ys[k], xs[c], xs[c + 1]);
    // Counts only the pieces between neighbouring positions, as the outer border may be missing. A
    // 3 by 3 grid has 12 such pieces and needs 6 of them drawn. A single cell has none and skips
    // the test.
    std::size_t interior = 0, drawn = 0;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t k = 1; k < cols; ++k) ++interior, drawn += wall[r][k];
    for (std::size_t k = 1; k < rows; ++k)
        for (std::size_t c = 0; c < cols; ++c) ++interior, drawn += floor[k][c];
    if (interior > 0 && double(drawn) < 0.5 * double(interior)) return std::nullopt;

    Sets joined(rows * cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            // Neighbours with no line drawn between them are one cell. The bounds tests keep the
            // outer border out of this, so an undrawn edge merges nothing.
            if (c + 1 < cols && !wall[r][c + 1]) joined.join(r * cols + c, r * cols + c + 1);
            if (r + 1 < rows && !floor[r + 1][c]) joined.join(r * cols + c, (r + 1) * cols + c);
        }
    // The bounding box of a merged region in rows and columns, with the number of positions it
    // holds. The start values let the first position set all four sides.
    struct Extent {
        std::size_t r0 = SIZE_MAX, c0 = SIZE_MAX, r1 = 0, c1 = 0, count = 0;
    };
    // One entry per position, but only those at the roots of the sets are filled.
    std::vector<Extent> extent(rows * cols);
    for (std::size_t i = 0; i < rows * cols; ++i) {
        auto& e = extent[joined.find(i)];
        const std::size_t r = i / cols, c = i % cols;
        e.r0 = std::min(e.r0, r), e.c0 = std::min(e.c0, c);
        e.r1 = std::max(e.r1, r), e.c1 = std::max(e.c1, c);
        ++e.count;
    }
    std::vector<OcrCell> cells;
    auto add_cell = [&](std::size_t r, std::size_t c, std::size_t rs, std::size_t cs) {
        OcrCell cell;
        cell.r = r, cell.c = c, cell.rs = rs, cell.cs = cs;
        cell.x = xs[c], cell.y = ys[r];
        // The far side is read from the line after the last spanned position; c + cs is at most
        // cols, so that line exists.
        cell.w = xs[c + cs] - cell.x, cell.h = ys[r + rs] - cell.y;
        cells.push_back(std::move(cell));
    };
    for (std::size_t i = 0; i < rows * cols; ++i) {
        if (joined.find(i) != i) continue;
        const auto& e = extent[i];
        const std::size_t rs = e.r1 - e.r0 + 1, cs = e.c1 - e.c0 + 1;
        // A region that fills its bounding box is a rectangle: four positions in a 2 by 2 box make
        // one cell. Three positions in that box are an L and are split up below.
        if (e.count == rs * cs) {
            add_cell(e.r0, e.c0, rs, cs);
            continue;
        }
        // A merged region that is not a rectangle (an L shape) stays as its single positions.
        for (std::size_t j = 0; j < rows * cols; ++j)
            if (joined.find(j) == i) add_cell(j / cols, j % cols, 1, 1);
    }
    // The single positions of a split region were added together and may be out of reading order.
    // This must come before fill_cells, which gives a box to the first cell that holds its centre.
    std::sort(cells.begin(), cells.end(), [](const OcrCell& a, const OcrCell& b) {
        return a.r != b.r ? a.r < b.r : a.c < b.c;
    });
    fill_cells(cells, boxes);

    const auto with_text =
        std::count_if(cells.begin(), cells.end(), [](const OcrCell& c) { return !c.text.empty(); });
    const double w = xs.back() - xs.front(), h = ys.back() - ys.front();
    // A table needs text in two cells at least, so a plain frame around text, being one cell, is
    // refused. It must also be at least 60 pixels wide and 30 high.
    if (with_text < 2 || w < 60 || h < 30) return std::nullopt;
    OcrTable t;
    t.kind = "ruled";
    t.x = xs.front(), t.y = ys.front(), t.w = w, t.h = h;
    t.rows = rows, t.cols = cols;
    t.cells = std::move(cells);
    return t;
}

// Heights below 1 count as 1, and an even number of boxes gives the upper middle one: 10, 12, 14,
// 20 gives 14. Without boxes the 0 leaves the choice of the stroke length to the other limits.
double median_height(const std::vector<OcrBox>& boxes) {
    if (boxes.empty()) return 0;
    std::vector<double> hs;
    for (auto& b : boxes) hs.push_back(std::max(b.h, 1.0));
    std::sort(hs.begin(), hs.end());
    return hs[hs.size() / 2];
}

}  // namespace

void append_cell_text(std::string& cell, std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    // Blank text leaves the cell untouched, so no empty line appears and the cell still counts as
    // having no text.
    if (t.empty()) return;
    if (!cell.empty()) cell += '\n';
    cell += t;
}

std::vector<OcrTable> recognize_tables(const DecodedImage& image,
                                       const std::vector<OcrBox>& boxes) {
    const std::uint32_t W = image->width(), H = image->height();
    if (W < kMinSide || H < kMinSide) return {};
    const auto mask = ink_mask(image);

    const double side = std::min(W, H);
    const double m = median_height(boxes);
    // A rule has to be longer than the usual text is high, so that letter strokes do not pass for
    // rules. With a short side of 800 and a median height of 24 the candidates are 16, 32.4 and
    // 20, which gives 32 pixels. The upper limit keeps the cast within 32 bits.
    const double min_len = std::clamp(std::max({0.02 * side, 1.35 * m, 20.0}), 0.0, 4294967295.0);
    const auto L = static_cast<std::uint32_t>(min_len);
    // The greatest thickness of a rule: 4 pixels for a short side of 800, 10 for one of 1800.
    const auto T = static_cast<std::uint32_t>(std::max(side / 180, 4.0));

    // The mask with rows and columns exchanged: column x of the picture becomes scan line x, so
    // detect_segments finds vertical strokes as well. That is why W and H change places in its
    // second call.
    std::vector<std::uint8_t> columns(mask.size());
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x)
            columns[std::size_t(x) * H + y] = mask[std::size_t(y) * W + x];
    const auto hs = detect_segments(mask, H, W, L, T);
    const auto vs = detect_segments(columns, W, H, L, T);

    // Horizontal strokes take the first indices and vertical ones follow, so vertical stroke j is
    // member hs.size() + j.
    Sets groups(hs.size() + vs.size());
    for (std::size_t i = 0; i < hs.size(); ++i)
        for (std::size_t j = 0; j < vs.size(); ++j) {
            const auto &h = hs[i], &v = vs[j];
            // Each stroke must reach the other's position, give or take the slack, so rules that
            // stop a few pixels short of a corner still connect. Strokes linked through others
            // share a group, while separate tables stay apart.
            if (h.start - kLineSlack <= v.pos && v.pos <= h.end + kLineSlack &&
                v.start - kLineSlack <= h.pos && h.pos <= v.end + kLineSlack)
                groups.join(i, hs.size() + j);
        }
    // Sets are visited by their first member, so the order found follows the picture's lines.
    std::vector<OcrTable> tables;
    std::vector<TableRect> ruled;
    std::vector<bool> seen(hs.size() + vs.size());
    for (std::size_t i = 0; i < hs.size() + vs.size(); ++i) {
        const std::size_t root = groups.find(i);
        if (seen[root]) continue;
        seen[root] = true;
        std::vector<Segment> ch, cv;
        for (std::size_t j = 0; j < hs.size(); ++j)
            if (groups.find(j) == root) ch.push_back(hs[j]);
        for (std::size_t j = 0; j < vs.size(); ++j)
            if (groups.find(hs.size() + j) == root) cv.push_back(vs[j]);
        // Two strokes in each direction are needed before a grid is tried, which drops underlines
        // and lone crosses.
        if (ch.size() < 2 || cv.size() < 2) continue;
        if (auto t = grid_table(ch, cv, boxes)) {
            // Keeps the rectangle of every accepted grid, including those erased below; the later
            // search gets the full list.
            ruled.push_back({t->x, t->y, t->w, t->h});
            tables.push_back(std::move(*t));
        }
    }

    // A grid drawn inside a cell of a larger grid is part of that table's content.
    std::erase_if(tables, [&](const OcrTable& t) {
        const double area = t.w * t.h;
        // The table's own rectangle is in the list too; asking for 5% more area keeps a table from
        // erasing itself, and two grids of nearly equal size from erasing each other.
        return std::any_of(ruled.begin(), ruled.end(), [&](const TableRect& r) {
            return std::max(r.w, 0.0) * std::max(r.h, 0.0) > 1.05 * area &&
                   t.x >= r.x - kLineSlack && t.y >= r.y - kLineSlack &&
                   t.x + t.w <= r.x + r.w + kLineSlack && t.y + t.h <= r.y + r.h + kLineSlack;
        });
    });

    // Added before the sort, so that this table takes its place among the ruled ones.
    if (auto c = find_clustered_table(boxes, ruled)) tables.push_back(std::move(*c));
    std::stable_sort(tables.begin(), tables.end(), [](const OcrTable& a, const OcrTable& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return tables;
}

// Maps the four corners and takes the upright box around them, since a turned rectangle has its
// extremes at its corners. Under (x, y) to (-y, x), a box at 0, 0 of 10 by 20 becomes one at -20,
// 0 of 20 by 10.
TableRect transformed_bbox(const TableRect& r, const std::function<OcrPoint(OcrPoint)>& map) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (OcrPoint p : {OcrPoint{r.x, r.y}, OcrPoint{r.x + r.w, r.y}, OcrPoint{r.x, r.y + r.h},
                       OcrPoint{r.x + r.w, r.y + r.h}}) {
        const OcrPoint q = map(p);
        // A coordinate that is not a number is left out for its own axis only; the corner's other
        // coordinate still counts.
        if (!std::isnan(q.x)) x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        if (!std::isnan(q.y)) y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

nlohmann::ordered_json ocr_tables_json(const std::vector<OcrTable>& tables) {
    using oj = nlohmann::ordered_json;
    // Made an array explicitly, so that no tables gives [] and not null. The ordered type keeps
    // the keys in the order written here.
    oj out = oj::array();
    for (auto& t : tables) {
        oj cells = oj::array();
        for (auto& c : t.cells)
            cells.push_back(oj{{"r", c.r},
                               {"c", c.c},
                               {"rs", c.rs},
                               {"cs", c.cs},
                               {"text", c.text},
                               {"x", c.x},
                               {"y", c.y},
                               {"w", c.w},
                               {"h", c.h}});
        out.push_back(oj{{"kind", t.kind},
                         {"x", t.x},
                         {"y", t.y},
                         {"w", t.w},
                         {"h", t.h},
                         {"rows", t.rows},
                         {"cols", t.cols},
                         {"cells", std::move(cells)}});
    }
    return out;
}

}  // namespace vistelo
