// The gallery pages of the two-state controls, the progress bars and the
// text views, and the scrolling-text dialog of a markdown file.
#pragma once

#include <wx/frame.h>
#include <wx/string.h>

// Each builds its window, shows it, prints its controls and answers false
// when there is nothing to show. `say` prints one line of the gallery's
// protocol.
using GallerySay = void (*)(const char* format, ...);
bool BuildTogglesPage(wxFrame*& frame, GallerySay say);
bool BuildTextPage(wxFrame*& frame, GallerySay say);
bool ShowMessageFile(const wxString& path, GallerySay say);
