/*
 * Draws progress bars, either through the toolkit's gauge or as painted panels. The rounded bar is
 * rendered once: RenderTrack fills the top half of an image, that half is copied below, and
 * RenderFill paints a full bar over the copy. A value change then needs no rendering: SetValue
 * repaints at once, OnPaint calls the virtual DrawBar, and ComputeProgressBlits picks the columns
 * to take from each half. The render functions and the copy table share one geometry derived from
 * the radius, so they must change together.
 */
#include "gui/controls/progress_bars.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "gui/controls/colours.h"

int NormalisedProgressRange(int range) { return range < 1 ? 100 : range; }

// Truncates and sets no bounds: value 50, span 86, range 100 give 43, while a value above the
// range gives more than the span, so callers clamp. The cast comes first because 30,000,000 x 400
// would overflow an int.
int ProgressFillWidth(int value, int span, int range) {
    if (range < 1) range = 100;
    return static_cast<int>(static_cast<int64_t>(value) * span / range);
}

// The height limit leaves RenderFill at least one gradient row, and it divides by that row count;
// the width limit keeps the longest fill, W - 4r + 2, from going negative. Radius 4 needs at least
// 14 x 10 pixels.
bool ProgressBarHasRoundedLook(int width, int height, int radius) {
    return radius >= 1 && height >= 2 * radius + 2 && width >= 4 * radius - 2;
}

// With W = 100, r = 4 and fill = 50 the copies land on columns 0-3, 60-95, 96-99, 3-5, 6-56 and
// 57-59. Column 3 is covered twice, so the fill's left cap has to come after the track's. At the
// largest fill, 86, the second copy has width 0.
void ComputeProgressBlits(int width, int height, int radius, int fill, ProgressBlit (&blits)[6]) {
    const int r = radius, W = width, H = height;
    blits[0] = {{0, 0}, {r, H}, {0, 0}};
    blits[1] = {{3 * r - 2 + fill, 0}, {W - 4 * r + 2 - fill, H}, {r, 0}};
    blits[2] = {{W - r, 0}, {r, H}, {W - r, 0}};
    blits[3] = {{r - 1, 0}, {r - 1, H}, {r - 1, H}};
    blits[4] = {{2 * r - 2, 0}, {fill + 1, H}, {2 * r - 2, H}};
    blits[5] = {{2 * r - 1 + fill, 0}, {r - 1, H}, {W - 2 * r + 1, H}};
}

namespace {

unsigned char ScaledChannel(unsigned char c, float f) {
    const float v = static_cast<float>(c) * f;
    const int truncated = static_cast<int>(v);
    return static_cast<unsigned char>(std::clamp(truncated, 0, 255));
}

wxColour ScaledColour(const wxColour& c, float f) {
    return wxColour(ScaledChannel(c.Red(), f), ScaledChannel(c.Green(), f), ScaledChannel(c.Blue(), f));
}

bool SameRgb(const wxColour& a, const wxColour& b) {
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

void Put(wxImage& image, int x, int y, const wxColour& c) {
    if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) return;
    image.SetRGB(x, y, c.Red(), c.Green(), c.Blue());
}

// Builds one small grid holding all four corners, stretches its middle row and column colours into
// edge strips, then puts the corners over the strips.
void RenderTrack(wxImage& image, int W, int H, int r, const wxColour& bg, const wxColour& pb) {
    image.SetRGB(wxRect(0, 0, W, H), bg.Red(), bg.Green(), bg.Blue());
    const int n = 2 * r + 2;
    std::vector<wxColour> grid(static_cast<size_t>(n) * n, bg);
    auto cell = [&](int i, int j) -> wxColour& { return grid[static_cast<size_t>(i) * n + j]; };
    const wxColour shadow = ScaledColour(bg, 0.5f);
    const wxColour highlight = ScaledColour(pb, 1.25f);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Folds the indexes onto one quarter, so d measures each corner against the same
            // circle of radius r - 1: near 0 on the rim, r or more outside. With r = 4, cell (1,
            // 4) gives 9 + 0 - 9 = 0 and cell (0, 0) gives 16 + 16 - 9 = 23.
            const int ii = i <= r ? i : 2 * r + 1 - i;
            const int jj = j <= r ? j : 2 * r + 1 - j;
            const int d = (ii - r) * (ii - r) + (jj - r) * (jj - r) - (r - 1) * (r - 1);
            // The sum test keeps the shadow to the upper left of the rim. The highlight test below
            // reads the row above, so rows must be filled from the top.
            if (std::abs(d) < r && i + j < 2 * r + 3) {
                cell(i, j) = shadow;
            } else if (i == 2 * r + 1 && (SameRgb(cell(i - 1, j), bg) || SameRgb(cell(i - 1, j), shadow))) {
                cell(i, j) = highlight;
            } else if (d >= r) {
                cell(i, j) = pb;
            }
        }
    BlendColourArray(grid.data(), n, n, 0.6f);
    // Indexes under r count from the near edge, the others from the far edge: with r = 4 and H =
    // 20, i = 3 is row 3 and i = 4 is row 15. Grid row 0 and column 0 are blended but not copied,
    // hence the + 1 below.
    auto yOf = [&](int i) { return i < r ? i : H - 2 * r - 1 + i; };
    auto xOf = [&](int j) { return j < r ? j : W - 2 * r - 1 + j; };
    for (int i = 0; i <= 2 * r; ++i) {
        const wxColour& c = cell(i + 1, r + 1);
        image.SetRGB(wxRect(0, yOf(i), W, 1), c.Red(), c.Green(), c.Blue());
    }
    for (int j = 0; j <= 2 * r; ++j) {
        const wxColour& c = cell(r + 1, j + 1);
        image.SetRGB(wxRect(xOf(j), 0, 1, H - 1), c.Red(), c.Green(), c.Blue());
    }
    for (int i = 0; i <= 2 * r; ++i)
        for (int j = 0; j <= 2 * r; ++j) Put(image, xOf(j), yOf(i), cell(i + 1, j + 1));
}

void RenderFill(wxImage& image, int W, int H, int r, const wxColour& bg, const wxColour& fg) {
    const int fw = W - 2 * r;
    // A quarter of the brightest channel comes off all three: (200, 100, 40) darkens to (150, 50,
    // 0).
    const int m = std::max({fg.Red(), fg.Green(), fg.Blue()}) >> 2;
    const wxColour dark(static_cast<unsigned char>(std::max(fg.Red() - m, 0)),
                        static_cast<unsigned char>(std::max(fg.Green() - m, 0)),
                        static_cast<unsigned char>(std::max(fg.Blue() - m, 0)));
    const int steps = H - 2 * r - 1;  // at least 1 for the sizes accepted
    for (int k = 0; k <= H - 2 * r - 2; ++k) {
        const float t = 1.0f - static_cast<float>(k) / static_cast<float>(steps);
        const wxColour c = BlendColours(fg, dark, t);
        if (fw > 0) image.SetRGB(wxRect(r, H + r + k, fw, 1), c.Red(), c.Green(), c.Blue());
    }
    const int columns = 2 * r, rows = H - 2 * r + 1;
    std::vector<wxColour> grid(static_cast<size_t>(columns) * rows);
    auto distance = [&](int y, int x) {
        const int yy = y < r ? y : 2 * r - 1 - y;
        const int xx = x < r ? x : 2 * r - 1 - x;
        return (yy - (r - 1)) * (yy - (r - 1)) + (xx - (r - 1)) * (xx - (r - 1)) - (r - 2) * (r - 2);
    };
    float t = 1.0f;
    for (int i = 0; i < rows; ++i) {
        // Grid row i lands on image row H + r - 1 + i, so row 1 matches k = 0 above, where t is 1.
        // Stepping only from row 2 keeps the caps' gradient level with the middle strip.
        if (i >= 2) t -= 1.0f / static_cast<float>(steps);
        for (int j = 0; j < columns; ++j) {
            const auto mix = [&](unsigned char d, unsigned char f) {
                const float v = static_cast<float>(d) * (1.0f - t) + static_cast<float>(f) * t;
                return static_cast<unsigned char>(std::clamp(static_cast<int>(v), 0, 255));
            };
            const wxColour c(mix(dark.Red(), fg.Red()), mix(dark.Green(), fg.Green()), mix(dark.Blue(), fg.Blue()));
            bool outside = i == 0 || i == rows - 1 || j == 0 || j == columns - 1;
            if (!outside && i < r) outside = distance(i, j) >= r;
            // Shifts the last rows onto the lower half of the same circle: with H = 20 and r = 4,
            // rows 10 and 11 are tested as 5 and 6.
            if (!outside && i > H - 3 * r + 1) outside = distance(i - (H - 4 * r + 1), j) >= r;
            grid[static_cast<size_t>(i) * columns + j] = outside ? bg : c;
        }
    }
    BlendColourArray(grid.data(), columns, rows, 0.6f);
    for (int i = 1; i <= H - 2 * r - 1; ++i)
        for (int j = 0; j < columns; ++j) {
            const int x = j < r ? j + (r - 1) : j + fw - r;
            Put(image, x, H + r - 1 + i, grid[static_cast<size_t>(i) * columns + j]);
        }
}

}  // namespace

wxImage RenderProgressBarImage(int width, int height, int radius, const wxColour& track, const wxColour& fill,
                               const wxColour& parent) {
    if (!ProgressBarHasRoundedLook(width, height, radius)) return wxImage();
    // Needs no clearing: RenderTrack covers the top half and the copy covers the bottom.
    wxImage image(width, 2 * height, false);
    RenderTrack(image, width, height, radius, track, parent);
    // The bottom half starts as a copy of the track.
    unsigned char* data = image.GetData();
    const size_t half = static_cast<size_t>(width) * height * 3;
    std::copy(data, data + half, data + half);
    RenderFill(image, width, height, radius, track, fill);
    return image;
}

// ---- NativeWxProgressBar ----------------------------------------------------------------

NativeWxProgressBar::NativeWxProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position,
                                         const wxSize& size, long style)
    : wxGauge(parent, id, NormalisedProgressRange(range), position, size, style) {}

void NativeWxProgressBar::SetValue(int v) { wxGauge::SetValue(std::clamp(v, 0, wxGauge::GetRange())); }

// ---- wxCustomProgressBar -------------------------------------------------------------------

wxCustomProgressBar::wxCustomProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position,
                                         const wxSize& size, long style, int radius)
    : cachedSize_(size), radius_(radius), range_(NormalisedProgressRange(range)) {
    // Every pixel is painted by DrawBar: no background erase, no flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxPanel::Create(parent, id, position, size, style, "panel");
    parentColour_ = parent ? parent->GetBackgroundColour() : wxColour(255, 255, 255);
    trackColour_ = GetBackgroundColour();
    fillColour_ = GetForegroundColour();
    Bind(wxEVT_PAINT, &wxCustomProgressBar::OnPaint, this);
}

wxCustomProgressBar::~wxCustomProgressBar() { delete cachedBitmap_; }

// Update delivers the paint before it returns, so the bar moves even while the caller keeps the
// event loop from running.
void wxCustomProgressBar::RepaintNow() {
    Refresh(false);
    Update();
}

// Leaves value_ alone, so it can exceed a smaller new range; DrawFlat and DrawBar cap the fill for
// that case.
void wxCustomProgressBar::SetRange(int n) {
    range_ = NormalisedProgressRange(n);
    RepaintNow();
}

void wxCustomProgressBar::SetValue(int v) {
    if (v == value_) return;
    value_ = std::min(v, range_);
    RepaintNow();
}

void wxCustomProgressBar::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    DrawBar(dc);
}

void wxCustomProgressBar::DrawFlat(wxDC& dc) {
    const wxSize size = GetClientSize();
    const int fill = std::clamp(ProgressFillWidth(value_, size.x, range_), 0, size.x);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(fillColour_));
    if (fill > 0) dc.DrawRectangle(0, 0, fill, size.y);
    dc.SetBrush(wxBrush(trackColour_));
    dc.DrawRectangle(fill, 0, size.x, size.y);
}

void wxCustomProgressBar::DrawBar(wxDC& dc) {
    const wxSize size = GetClientSize();
    const wxColour background = GetBackgroundColour();
    const wxColour foreground = GetForegroundColour();
    // The null test forces the first build; afterwards the bitmap is reused until the size or a
    // window colour changes.
    if (!cachedBitmap_ || size != cachedSize_ || background != trackColour_ || foreground != fillColour_) {
        trackColour_ = background;
        fillColour_ = foreground;
        cachedSize_ = size;
        delete cachedBitmap_;
        cachedBitmap_ = nullptr;
        if (ProgressBarHasRoundedLook(size.x, size.y, radius_)) {
            const wxImage image =
                RenderProgressBarImage(size.x, size.y, radius_, trackColour_, fillColour_, parentColour_);
            cachedBitmap_ = new wxBitmap(image);
        }
        ++rebuildCount_;
    }
    if (!cachedBitmap_) {
        DrawFlat(dc);
        return;
    }
    const int W = size.x, H = size.y, r = radius_;
    // With W = 100 and r = 4 the span is 86, so value 50 of 100 gives 43, which covers 50 columns
    // once the fill's caps are added.
    const int fill = std::min(ProgressFillWidth(value_, W - 4 * r + 2, range_), W - 4 * r + 2);
    wxMemoryDC source(*cachedBitmap_);
    // Negative values end here too. Over a span of 86, 2 of 100 gives 1 and shows the empty track;
    // 3 gives 2 and draws the first fill.
    if (fill < 2) {
        dc.Blit(0, 0, W, H, &source, 0, 0, wxCOPY);
        return;
    }
    ComputeProgressBlits(W, H, r, fill, blits_);
    for (const ProgressBlit& blit : blits_)
        if (blit.size.x > 0)
            dc.Blit(blit.destination.x, blit.destination.y, blit.size.x, blit.size.y, &source, blit.source.x,
                    blit.source.y, wxCOPY);
}

// ---- wxSpecialProgressBar ---------------------------------------------------------------------

wxSpecialProgressBar::wxSpecialProgressBar(wxWindow* parent, wxWindowID id, int range, const wxPoint& position,
                                           const wxSize& size, long style, int radius, uint32_t trackValue,
                                           uint32_t fillValue)
    : wxCustomProgressBar(parent, id, range, position, size, style, radius) {
    trackColour_ = ColourFromARGB(trackValue, parentColour_);
    fillColour_ = ColourFromARGB(fillValue, parentColour_);
    // A bar that would not stand out from its track or the page takes the
    // page's text colour; a track that does not stand out from the page gets
    // an outline in the bar's colour, so an empty bar still shows.
    const wxColour pageText = parent ? parent->GetForegroundColour() : wxColour(0, 0, 0);
    fillColour_ = LegibleColour(LegibleColour(fillColour_, trackColour_, pageText), parentColour_, pageText);
    outlined_ = ContrastRatio(trackColour_, parentColour_) < 3.0;
}

// Must not go through the base DrawBar, which would overwrite trackColour_ and fillColour_ with
// the window's own colours. The outline is drawn last so that the fill and track do not cover it.
void wxSpecialProgressBar::DrawBar(wxDC& dc) {
    DrawFlat(dc);
    if (!outlined_) return;
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(fillColour_, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
}
