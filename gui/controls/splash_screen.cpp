#include "gui/controls/splash_screen.h"

#include <wx/dcbuffer.h>

SplashScreen::SplashScreen(const wxBitmap& bitmap, const wxSize& size, long style) {
    // Painted whole from a buffer: no background erase, so no flicker when
    // the window is uncovered.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxFrame::Create(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, size, style, "frame");
    bitmap_ = bitmap;
    Centre(wxBOTH);
    Bind(wxEVT_PAINT, &SplashScreen::OnPaint, this);
}

SplashScreen::~SplashScreen() { bitmap_ = wxNullBitmap; }

void SplashScreen::OnPaint(wxPaintEvent&) {
    wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
    if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0, false);
}
