// A table without drawn lines: rows from text boxes at the same height, columns from white
// gutters that run through many rows, wrapped lines folded back into the row they belong to.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "src/table_rec.h"

namespace vistelo {

namespace {

// A run of boxes on one line of text. A band's index in bands_ also indexes row_cells_ and the
// result of fold_continuations, so the order from top to bottom must not change once make_bands is
// done.
struct Band {
    double top = 0, bottom = 0;
    std::vector<const OcrBox*> boxes;
};

struct Gap {
    double start = 0, end = 0;
    std::size_t band = 0;
};

// A vertical white strip merged from gaps of several bands. `bands` holds each band once, so its
// size is the number of lines that support the strip.
struct Gutter {
    double start = 0, end = 0;
    std::vector<std::size_t> bands;
};

// Takes a copy, so the caller's order survives. `v` must not be empty; for an even count the upper
// middle value is returned, so {3, 5, 8, 9} gives 8.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double centre_x(const OcrBox& b) { return b.x + b.w / 2; }
double centre_y(const OcrBox& b) { return b.y + b.h / 2; }

// How much of the shorter of two intervals the other covers.
double interval_ratio(double a0, double a1, double b0, double b1) {
    // The divisor is at least 1, so an interval without length cannot divide by zero.
    const double overlap = std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    return overlap / std::max(std::min(a1 - a0, b1 - b0), 1.0);
}

bool spans(const OcrCell& c, std::size_t col) { return col >= c.c && col < c.c + c.cs; }

// Works for a single run: the steps append to bands_ and cells_ without clearing them. make_bands
// groups the boxes, make_columns sets the scale and the column bounds, make_cells fills the grid,
// fold_continuations merges wrapped lines, and run turns the result into a table. Each step reads
// what the earlier ones stored, so their order is fixed.
class Detector {
  public:
    explicit Detector(std::vector<const OcrBox*> free) : free_(std::move(free)) {}

    std::optional<OcrTable> run(const std::vector<TableRect>& ruled);

  private:
    // The widest free box whose centre lies in [x0, x1] x [y0, y1], or 0.
    double widest(double x0, double x1, double y0, double y1) const {
        double w = 0;
        for (const OcrBox* b : free_) {
            const double cx = centre_x(*b), cy = centre_y(*b);
            if (cx >= x0 && cx <= x1 && cy >= y0 && cy <= y1) w = std::max(w, b->w);
        }
        return w;
    }
    double widest_in(const OcrCell& c) const { return widest(c.x, c.x + c.w, c.y, c.y + c.h); }

    bool make_bands();
    bool make_columns();
    bool make_cells();
    std::vector<std::size_t> fold_continuations();
    // The first cell of band `band`'s list whose column span holds `col`, or none.
    const OcrCell* find_span_containing(std::size_t band, std::size_t col) const {
        for (std::size_t i : row_cells_[band])
            if (spans(cells_[i], col)) return &cells_[i];
        return nullptr;
    }

    // Pointers to the caller's boxes, which must outlive the detector.
    std::vector<const OcrBox*> free_;
    std::vector<Band> bands_;
    // m_ is the median box height and g_ the narrowest gap that may separate columns; both scale
    // the later thresholds to the size of the text.
    double m_ = 0, g_ = 0;
    std::size_t full_ = 0;
    // Column bounds and band bounds in ascending order, each with one entry more than there are
    // columns or bands.
    std::vector<double> B_, R_;
    std::vector<OcrCell> cells_;
    // For each band, the indices of its cells in cells_. Folding leaves these lists as they are.
    std::vector<std::vector<std::size_t>> row_cells_;
};

// Sorting by centre lets each box be compared with the last band alone. A band grows with its
// boxes: with 100 to 120 so far, a box from 108 to 130 overlaps by 12 of 20, which is 0.6, so it
// joins and the band then reaches 130.
bool Detector::make_bands() {
    std::vector<const OcrBox*> order = free_;
    std::stable_sort(order.begin(), order.end(),
                     [](const OcrBox* a, const OcrBox* b) { return centre_y(*a) < centre_y(*b); });
    for (const OcrBox* b : order) {
        const double top = b->y, bottom = b->y + std::max(b->h, 1.0);
        if (!bands_.empty()) {
            Band& last = bands_.back();
            if (interval_ratio(last.top, last.bottom, top, bottom) >= 0.5) {
                last.top = std::min(last.top, top);
                last.bottom = std::max(last.bottom, bottom);
                last.boxes.push_back(b);
                continue;
            }
        }
        bands_.push_back({top, bottom, {b}});
    }
    return bands_.size() >= 3;
}

bool Detector::make_columns() {
    std::vector<double> heights;
    for (const OcrBox* b : free_) heights.push_back(std::max(b->h, 1.0));
    m_ = median(heights);
    // With a median height of 20 a gap must be at least 18 wide; the floor of 8 keeps ordinary
    // word spacing in tiny text from counting.
    g_ = std::max(0.9 * m_, 8.0);

    std::vector<Gap> gaps;
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        auto& boxes = bands_[i].boxes;
        std::stable_sort(boxes.begin(), boxes.end(),
                         [](const OcrBox* a, const OcrBox* b) { return a->x < b->x; });
        for (std::size_t k = 1; k < boxes.size(); ++k) {
            const double start = boxes[k - 1]->x + boxes[k - 1]->w, end = boxes[k]->x;
            if (end - start >= g_) gaps.push_back({start, end, i});
        }
    }
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const Gap& a, const Gap& b) { return a.start < b.start; });
    std::vector<Gutter> gutters;
    for (auto& gap : gaps) {
        // A gap joins the first gutter it overlaps by 0.4 of the shorter one, and the gutter
        // widens to hold both. Small shifts between lines thus still add up to one strip.
        auto it = std::find_if(gutters.begin(), gutters.end(), [&](const Gutter& gu) {
            return interval_ratio(gu.start, gu.end, gap.start, gap.end) >= 0.4;
        });
        if (it == gutters.end()) {
            gutters.push_back({gap.start, gap.end, {gap.band}});
            continue;
        }
        it->start = std::min(it->start, gap.start);
        it->end = std::max(it->end, gap.end);
        if (std::find(it->bands.begin(), it->bands.end(), gap.band) == it->bands.end())
            it->bands.push_back(gap.band);
    }

    full_ = std::count_if(bands_.begin(), bands_.end(),
                          [](const Band& b) { return b.boxes.size() >= 2; });
    if (full_ < 2) return false;
    // Half of the bands with two or more boxes must show the gutter, and at least two of them:
    // with 5 such bands, 3 are needed.
    const std::size_t need =
        std::max<std::size_t>(static_cast<std::size_t>(std::ceil(0.5 * double(full_))), 2);
    std::vector<double> centres;
    for (auto& gu : gutters)
        if (gu.bands.size() >= need) centres.push_back((gu.start + gu.end) / 2);
    std::sort(centres.begin(), centres.end());
    std::vector<double> kept;
    for (double c : centres)
        if (kept.empty() || c - kept.back() >= 0.5 * g_) kept.push_back(c);

    // The outer bounds come from the boxes themselves. Centres within 0.4 of g_ of either edge are
    // dropped, as they would leave a sliver for a column.
    double left = INFINITY, right = -INFINITY;
    for (const OcrBox* b : free_) left = std::min(left, b->x), right = std::max(right, b->x + b->w);
    B_ = {left};
    for (double c : kept)
        if (c > left + 0.4 * g_ && c < right - 0.4 * g_) B_.push_back(c);
    B_.push_back(right);
    const std::size_t n = B_.size() - 1;
    return n >= 2 && n <= 60;
}

bool Detector::make_cells() {
    const std::size_t n = B_.size() - 1;
    // Neighbouring bands meet halfway between the bottom of one and the top of the next, so the
    // cells cover the height without holes.
    R_ = {bands_.front().top};
    for (std::size_t j = 1; j < bands_.size(); ++j)
        R_.push_back((bands_[j - 1].bottom + bands_[j].top) / 2);
    R_.push_back(bands_.back().bottom);

    row_cells_.assign(bands_.size(), {});
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        std::vector<std::optional<std::size_t>> taken(n);
        for (const OcrBox* b : bands_[i].boxes) {  // already sorted by x
            // The column is the last one whose left bound lies at most 4 pixels right of the box's
            // start: a box at 97 still belongs to the column that begins at 100.
            std::size_t a = 0;
            for (std::size_t k = 0; k < n; ++k)
                if (b->x >= B_[k] - 4) a = k;
            // A second box starting in an occupied column becomes another line of that cell. As
            // the boxes come from left to right, the text keeps that order.
            if (taken[a]) {
                append_cell_text(cells_[*taken[a]].text, b->text);
                continue;
            }
            // Tries to span further columns when the box almost reaches their right bound. With
            // bounds 0, 100, 200, 300 and g_ 18, a box from 10 to 195 passes 189.2 and takes two
            // columns; its width of 185 also exceeds 0.85 of 200. A box from 40 to 195 is only 155
            // wide and falls back to one.
            std::size_t e = a;
            while (e + 1 < n && b->x + b->w >= B_[e + 2] - 0.6 * g_) ++e;
            if (e > a && b->w < 0.85 * (B_[e + 1] - B_[a])) e = a;
            while (e > a && std::any_of(taken.begin() + a, taken.begin() + e + 1,
                                        [](auto& t) { return t.has_value(); }))
                --e;
            OcrCell cell;
            cell.r = i, cell.c = a, cell.rs = 1, cell.cs = e - a + 1;
            cell.text = std::string(trim_unicode_space(b->text));
            cell.x = B_[a], cell.y = R_[i];
            cell.w = B_[e + 1] - B_[a], cell.h = R_[i + 1] - R_[i];
            // Records the index the cell is about to get, so this and the row list must be updated
            // before the cell is pushed. Covered columns are marked too, which sends later boxes
            // starting there into this cell.
            for (std::size_t k = a; k <= e; ++k) taken[k] = cells_.size();
            row_cells_[i].push_back(cells_.size());
            cells_.push_back(std::move(cell));
        }
    }
    const auto with_text = std::count_if(cells_.begin(), cells_.end(),
                                         [](const OcrCell& c) { return !c.text.empty(); });
    return with_text >= 4;
}

// For every band, the band it was folded into (itself when kept).
std::vector<std::size_t> Detector::fold_continuations() {
    const std::size_t n = B_.size() - 1, count = bands_.size();
    std::vector<double> gaps;
    for (std::size_t j = 1; j < count; ++j) gaps.push_back(bands_[j].top - bands_[j - 1].bottom);

    // A wrapped line sits closer below its first line than the rows sit to one another.
    double t = 0;
    // A gap above 0.8 of the median height never sets the threshold, however clearly the gaps fall
    // into two groups.
    const double u = 0.8 * m_;
    bool from_jump = false;
    if (gaps.size() >= 2) {
        auto s = gaps;
        std::sort(s.begin(), s.end());
        // Looks for the widest jump between sorted gaps and puts the threshold in its middle. With
        // a median height of 20 and gaps 4, 5, 18, 20 the jump is 13, at least the required 5, and
        // the threshold becomes 11.5: gaps of 4 and 5 may be wraps, 18 and 20 part rows.
        std::size_t q = 0;
        for (std::size_t k = 1; k + 1 < s.size(); ++k)
            if (s[k + 1] - s[k] > s[q + 1] - s[q]) q = k;
        if (s[q + 1] - s[q] >= 0.25 * m_ && s[q] <= u) {
            t = std::min((s[q] + s[q + 1]) / 2, u);
            from_jump = true;
        }
    }
    if (!from_jump && !gaps.empty()) {
        // Without a clear jump, one gap at most half the median still hints at wrapping. For gaps
        // 3, 6, 7 and a height of 20 the threshold is 3.75, so only the 3 qualifies.
        const double med = median(gaps);
        const double smallest = *std::min_element(gaps.begin(), gaps.end());
        if (med > 0 && smallest <= med / 2) t = std::min(1.25 * smallest, u);
    }

    std::vector<double> per_row;
    for (auto& list : row_cells_) per_row.push_back(double(list.size()));
    const double cells_median = median(per_row);

    // A column whose cells are mostly narrower than the column: its text wraps.
    std::optional<std::size_t> wrap;
    // Takes the leftmost column that qualifies. Only cells of a single column count, and there
    // must be enough of them: with full_ at 5, at least 3 cells, three quarters of them narrow.
    for (std::size_t k = 0; k < n && !wrap; ++k) {
        std::size_t q = 0, narrow = 0;
        for (auto& c : cells_)
            if (c.cs == 1 && c.c == k) {
                ++q;
                if (widest_in(c) < 0.7 * c.w) ++narrow;
            }
        if (q > 1 && double(q) >= 0.6 * double(full_) && double(narrow) >= 0.75 * double(q))
            wrap = k;
    }

    std::vector<std::size_t> target(count);
    for (std::size_t j = 0; j < count; ++j) target[j] = j;
    for (std::size_t j = 1; j < count; ++j) {
        // Bands are visited downwards, so `p` is already final and is itself a kept band. A third
        // line therefore lands in the row of the first, not in the folded second.
        const std::size_t p = target[j - 1];
        const auto& mine = row_cells_[j];
        // A cell of the row above is full when its widest line fills it.
        auto full = [&](const OcrCell& c) {
            // Measures from the top of the kept band to the bottom of the band just above, so
            // lines already folded into the row count as well; the cell's own height covers only
            // its first band.
            return widest(c.x, c.x + c.w, bands_[p].top, bands_[j - 1].bottom) >= 0.65 * c.w;
        };
        // A band with as many cells as columns is a complete row and stays one.
        if (mine.empty() || mine.size() >= n) continue;
        if (std::any_of(mine.begin(), mine.end(), [&](std::size_t i) { return cells_[i].cs != 1; }))
            continue;
        if (!(gaps[j - 1] < t)) continue;
        bool wrap_ok = true;
        if (wrap)
            for (std::size_t i : mine) {
                // A short line in the wrapping column needs a full line above, since text wraps
                // only when it runs out of room. In a column 200 wide, a line of 120 is below 150,
                // so the row above must hold a box of at least 130.
                const OcrCell& c = cells_[i];
                if (c.cs != 1 || c.c != *wrap || !(widest_in(c) < 0.75 * c.w)) continue;
                const OcrCell* above = find_span_containing(j - 1, *wrap);
                if (!above || !full(*above)) wrap_ok = false;
            }
        if (!wrap_ok) continue;
        bool partnered = true, partners_full = true;
        for (std::size_t i : mine) {
            // Each cell needs one above it in the band directly before; text in a column that was
            // empty there starts a new row.
            const OcrCell* partner = find_span_containing(j - 1, cells_[i].c);
            if (!partner) {
                partnered = false;
                break;
            }
            partners_full = partners_full && full(*partner);
        }
        if (!partnered) continue;
        // Without a wrapping column the small gap alone is not enough: the band must also have
        // fewer cells than the median band, or every cell above it must be full.
        const bool fewer = double(mine.size()) < std::max(cells_median, 1.0);
        if (!wrap && !fewer && !partners_full) continue;
        for (std::size_t i : mine) {
            const OcrCell& c = cells_[i];
            // The text goes to the kept band's cell. One exists there, because each folded band
            // had a partner above for all of its cells.
            for (std::size_t k : row_cells_[p])
                if (spans(cells_[k], c.c)) {
                    append_cell_text(cells_[k].text, c.text);
                    break;
                }
        }
        target[j] = p;
    }
    return target;
}

std::optional<OcrTable> Detector::run(const std::vector<TableRect>& ruled) {
    if (free_.size() < 6 || !make_bands() || !make_columns() || !make_cells()) return std::nullopt;
    const std::size_t n = B_.size() - 1;
    const auto target = fold_continuations();

    std::vector<std::size_t> row_of(bands_.size());
    std::vector<double> bounds = {bands_.front().top};
    std::size_t rows = 0;
    for (std::size_t j = 0; j < bands_.size(); ++j) {
        // A folded band points to an earlier one, whose row number is already set. Only kept bands
        // add a bound, so targets 0, 0, 2 give rows 0, 0, 1 and three bounds.
        if (target[j] != j) {
            row_of[j] = row_of[target[j]];
            continue;
        }
        if (j > 0) bounds.push_back((bands_[j - 1].bottom + bands_[j].top) / 2);
        row_of[j] = rows++;
    }
    bounds.push_back(bands_.back().bottom);
    if (rows < 2) return std::nullopt;

    std::vector<OcrCell> cells;
    for (std::size_t j = 0; j < bands_.size(); ++j) {
        if (target[j] != j) continue;
        for (std::size_t i : row_cells_[j]) {
            OcrCell c = cells_[i];
            // The band number gives way to the row number, and the cell grows to the height of the
            // whole row, including its folded lines. The width checks below rely on this.
            c.r = row_of[j];
            c.y = bounds[c.r];
            c.h = bounds[c.r + 1] - c.y;
            cells.push_back(std::move(c));
        }
    }

    // Columns that no remaining cell covers are removed and the others close up: if only 0 and 2
    // are used, 2 becomes 1. The spans stay right because every column under a cell is marked.
    std::vector<std::optional<std::size_t>> renumber(n);
    for (auto& c : cells)
        for (std::size_t k = c.c; k < c.c + c.cs; ++k) renumber[k] = 0;
    std::size_t cols = 0;
    for (auto& r : renumber)
        if (r) r = cols++;
    if (cols < 2) return std::nullopt;
    for (auto& c : cells) c.c = *renumber[c.c];

    std::vector<std::size_t> per_row(rows);
    for (auto& c : cells) ++per_row[c.r];
    const auto wide_rows =
        std::count_if(per_row.begin(), per_row.end(), [](std::size_t k) { return k >= 2; });
    // At least half of the rows need two cells or more: 3 of 5 pass, 2 of 5 do not.
    if (2 * std::size_t(wide_rows) < rows) return std::nullopt;

    // Two columns filled edge to edge by their lines are running text set in two columns.
    if (cols == 2) {
        std::vector<double> ratios;
        for (auto& c : cells)
            if (c.w > 0) ratios.push_back(widest_in(c) / std::max(c.w, 1.0));
        if (!ratios.empty() && median(ratios) > 0.88) return std::nullopt;
    }
    std::stable_sort(cells.begin(), cells.end(), [](const OcrCell& a, const OcrCell& b) {
        return a.r != b.r ? a.r < b.r : a.c < b.c;
    });

    OcrTable t;
    t.kind = "clustered";
    t.x = B_.front(), t.w = B_.back() - B_.front();
    t.y = bounds.front(), t.h = bounds.back() - bounds.front();
    if (t.w < 60 || t.h < 30) return std::nullopt;
    t.rows = rows, t.cols = cols;
    t.cells = std::move(cells);

    const double area = std::max(t.h, 0.0) * std::max(t.w, 0.0);
    // Boxes inside ruled tables were left out, but the bounds of the rest can still surround such
    // a table. Each rectangle is tested by itself: for a table of 400 by 300, an overlap of 200 by
    // 200 exceeds the 36000 allowed and the table is dropped.
    for (auto& r : ruled) {
        const double ow = std::min(t.x + t.w, r.x + r.w) - std::max(t.x, r.x);
        const double oh = std::min(t.y + t.h, r.y + r.h) - std::max(t.y, r.y);
        if (ow > 0 && oh > 0 && ow * oh > 0.3 * area) return std::nullopt;
    }
    return t;
}

}  // namespace

std::optional<OcrTable> find_clustered_table(const std::vector<OcrBox>& boxes,
                                             const std::vector<TableRect>& ruled) {
    // Points into `boxes`, which stays alive for the whole call; the cells receive their own
    // copies of the text.
    std::vector<const OcrBox*> free;
    for (auto& b : boxes) {
        const double cx = centre_x(b), cy = centre_y(b);
        const bool inside = std::any_of(ruled.begin(), ruled.end(), [&](const TableRect& r) {
            // One pixel of tolerance on each side keeps a box centred on the drawn border out of
            // the clustered table.
            return cx >= r.x - 1 && cx <= r.x + r.w + 1 && cy >= r.y - 1 && cy <= r.y + r.h + 1;
        });
        if (!inside) free.push_back(&b);
    }
    return Detector(std::move(free)).run(ruled);
}

}  // namespace vistelo
