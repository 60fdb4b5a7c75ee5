// The splash window shown while the installer reads its payload: a
// top-level frame without decorations of exactly the picture's size, centred
// on its display, that paints the picture and nothing else. Created hidden;
// the graphical UI shows, raises and destroys it. GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>

class SplashScreen : public wxFrame {
public:
    // A frame of `size` with `style` (0: no title bar, border or buttons),
    // centred, not yet shown. The bitmap is shared, not copied.
    SplashScreen(const wxBitmap& bitmap, const wxSize& size, long style);
    ~SplashScreen() override;

    const wxBitmap& GetBitmap() const { return bitmap_; }

private:
    void OnPaint(wxPaintEvent& event);

    wxBitmap bitmap_;
};
