// The records the main window keeps for what is on the shown page: one
// PageButtonEntry per button, one PageElementEntry per static element, and
// the TextStyle read from a text view's Details.
//
// An entry owns a shared handle to its description record (and, for an
// element, its prepared picture) but never its window: windows belong to the
// toolkit's window tree and are hidden and handed to the toolkit's delayed
// destruction when a page goes. Copying an entry therefore shares the window
// and the description; the page arrays copy entries when the exit page is
// swapped in and when elements are retained between sub-dialogs.
//
// GUI thread only, like the windows they point at.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/window.h>

#include "foundation/containers.h"
#include "gui/controls/custom_control.h"
#include "installer/core/dialog_model.h"

// Window-id ranges of the page (the first id of each kind).
inline constexpr int32_t kFirstDialogButtonId = 100;
inline constexpr int32_t kFirstSubDialogButtonId = 150;
inline constexpr int32_t kFirstFieldControlId = 200;
inline constexpr int32_t kFirstDialogElementId = 300;
inline constexpr int32_t kFirstSubDialogElementId = 350;
inline constexpr int32_t kFirstExitButtonId = 500;
inline constexpr int32_t kFirstExitElementId = 600;

// How many ids the button and field-control ranges hold before they would
// run into the next range: a page part with more buttons or field controls
// than this gets the rest refused with a warning, so that a control never
// answers to another control's or to a fixed command's id.
inline constexpr int32_t kMaxButtonsPerRange = 50;
inline constexpr int32_t kMaxFieldControls = 100;
// The exit page's element range (600 and up) is bounded the same way.
inline constexpr int32_t kMaxElementsPerRange = 50;

// One button of the shown page.
struct PageButtonEntry {
    int32_t id = 0;                  // window id
    wxWindow* window = nullptr;      // the created control; not owned
    int32_t flags = 0;               // ButtonFlags copied from the description
    int32_t x = 0;                   // computed position and size in pixels
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t hAlign = kAlignNone;     // AlignCode (23 right)
    int32_t vAlign = kAlignNone;     // AlignCode (24 bottom)
    char label[200] = {};            // '&' marks the mnemonic letter after it
    char condition[512] = {};        // show condition; empty: always shown
    char enableCondition[512] = {};  // empty: no condition
    char action[2048] = {};          // ";"-separated button actions
    int32_t dialogShift = 0;
    SharedHandle<ButtonDescription> description;
};

// One static element of the shown page.
struct PageElementEntry {
    wxBitmap bitmap;                 // prepared picture of an Image or SlideShow; empty otherwise
    int32_t id = 0;                  // window id; every element uses one, with or without window
    int32_t type = 0;                // StaticElementType
    int32_t x = 0;                   // computed position and size in pixels
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    wxWindow* window = nullptr;      // not owned; Image and SlideShow get theirs when first shown
    char name[200] = {};             // the element's Name
    char condition[512] = {};        // empty: always shown
    int32_t hAlign = kAlignNone;     // AlignCode (20 left, 22 centre, 23 right)
    int32_t vAlign = kAlignNone;     // AlignCode (21 top, 22 centre, 24 bottom)
    SharedHandle<StaticElementDescription> description;
};

// The text-view options of an element's Details (key=value pairs).
struct TextStyle {
    // Alignment codes of hAlign and tAlign.
    enum Align : uint8_t { kNone = 0, kLeft = 1, kRight = 2, kCenter = 3, kJustify = 4 };

    bool isMarkdown = false;   // key "ZyndoMarkdown" present
    uint8_t hAlign = kNone;    // headings
    uint8_t tAlign = kNone;    // paragraphs
    int32_t fontSize = 0;      // points; 0: the default
};

// The windows of a page being replaced go (RetireWindow), except those a
// copy of the exit page shares (`exitPage`, may be null): they stay, hidden,
// for the next time the exit page shows.
template <class Entry>
void retirePageWindows(const DynArray<Entry>& page, const DynArray<Entry>* exitPage) {
    for (const Entry& entry : page) {
        bool exitPageWindow = false;
        if (exitPage && entry.window)
            for (const Entry& exitEntry : *exitPage) exitPageWindow = exitPageWindow || exitEntry.window == entry.window;
        if (exitPageWindow) {
            entry.window->Hide();
        } else {
            RetireWindow(entry.window);
        }
    }
}
