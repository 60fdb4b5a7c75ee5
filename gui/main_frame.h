// MainFrame: the installer's single top-level window. It holds the panel on
// which the current page is built, the arrays that describe what is on the
// page (buttons, static elements, fields, control routes, the task list, the
// exit-confirmation page and the page stashed while that is shown), the
// progress timer, the language menu, the window icon and the task-state
// icons, and it binds every event the page needs.
//
// Created by WxGUI::createMainFrame; lives until the controller has finished,
// an exit was requested or a close was confirmed. GUI thread only. The arrays
// own their entries' description handles and bitmaps, never the windows: a
// window belongs to the toolkit's window tree and is hidden and handed to
// the toolkit's delayed destruction when its page goes.
//
// The page parts are built in their own files: buttons, fields and the page
// state in page_buttons.cpp, static elements and text views in
// page_elements.cpp, the field factory in fields/.
#pragma once

#include <cstdint>

#include <wx/frame.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "foundation/containers.h"
#include "gui/page_entries.h"

class DialogField;
class Installer;
class ProgressBarInterface;
class WxGUI;
class wxImage;
class wxMenu;
class wxPanel;
class wxScrolledWindow;

// Fixed command ids of the main window.
enum MainFrameCommandId : int32_t {
    ID_DEFAULT_BUTTON = 400,      // Enter accelerator
    ID_SHOW_MNEMONICS = 401,      // Alt accelerator (key code 307)
    ID_PROGRESS_TIMER = 403,      // progressTimer
    ID_ACTIVATE_WINDOW = 405,     // posted by startUI
    ID_NEXT_DIALOG = 406,         // posted by startUI (auto-next) and confirmCancel
    ID_LANGUAGE_MENU_FIRST = 1000,  // + n: item n of the language menu
};

// The progress timer's period in milliseconds.
inline constexpr int32_t kProgressTimerPeriod = 1000;
// The idle handler re-evaluates the page at most this often (microseconds).
inline constexpr long kIdleUpdatePeriod = 1001000;

// One row of the task list.
struct TaskRow {
    char name[200] = {};    // the task name
    char label[512] = {};   // the shown label
    int32_t state = 0;      // TaskState 0..4; the row's image index
};

// A control created by a field, whose events go to that field's OnAction.
struct ControlRoute {
    int32_t id = 0;
    DialogField* field = nullptr;
};

class MainFrame : public wxFrame {
public:
    // The frame for `gui` (which must hold an Installer), hidden until
    // ID_ACTIVATE_WINDOW.
    MainFrame(WxGUI* gui, const wxString& title, const wxSize& size, long style);
    // Frees the task-state images and every array; tells the WxGUI.
    ~MainFrame() override;
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    // ---- Main window (main_frame.cpp) ---------------------------------------
    // Gives the focus to the pressed button, else the default button, else
    // the first usable button; only when the frame is active or `force`.
    // Records the default button's id on the way.
    void focusDefaultControl(bool force);
    // Puts the panel's children in reading order (readingOrder), so that Tab
    // and Shift+Tab meet the controls as a reader does.
    void orderTabsByReadingOrder();
    // Moves the focus to the next (previous) control of the page that takes
    // it from the keyboard, round at the ends; a radio group is one stop.
    // True when the focus moved.
    bool moveFocus(bool forward);
    // The window of the first element named `name` (any case): dialog
    // elements, then sub-dialog elements (an entry without window passes the
    // search on), then the retained elements (the first match answers, null
    // included). Null when nothing matches.
    wxWindow* findControlByName(const char* name);
    static wxWindow* findControlIn(const DynArray<PageElementEntry>& dialog, const DynArray<PageElementEntry>& subDialog,
                                   const DynArray<PageElementEntry>& retained, const char* name);
    // The size of `text` (UTF-8) in the panel's font; (0, 0) for null.
    wxSize measureText(const char* text);
    // Red in bits 0-7, green 8-15, blue 16-23; opaque.
    static wxColour colourFromRGB(int64_t value);
    // The text colour of a task-list row in `state`: the theme's inactive or
    // active text, without a theme the system's grey or window text; the
    // inactive one for a disabled task (4).
    wxColour taskRowColour(int32_t state) const;
    // (Re)loads the five task-state images; all or none.
    void loadTaskStateIcons();
    // Binds the three drag handlers to `window`, so pressing on it moves the
    // frame.
    void bindDragHandlers(wxWindow* window);
    // The entry of button `id` in the dialog buttons, then the sub-dialog
    // buttons; null when none.
    PageButtonEntry* findButton(int32_t id);
    // The frame's client size, remembered process-wide: a 0 x 0 size answers
    // the last positive one, or the current dialog's unscaled size.
    wxSize pageSize();

    // Event handlers.
    void onActivate(wxCommandEvent& event);
    void onNextDialog(wxCommandEvent& event);
    void onTimer(wxTimerEvent& event);
    void onIdle(wxIdleEvent& event);
    void onShow(wxShowEvent& event);
    void onButtonCommand(wxCommandEvent& event);
    void onShowMnemonics(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onNavigation(wxNavigationKeyEvent& event);
    void onLanguage(wxCommandEvent& event);
    void onControlEvent(wxCommandEvent& event);
    void onCharHook(wxKeyEvent& event);
    void onDragStart(wxMouseEvent& event);
    void onDragMove(wxMouseEvent& event);
    void onDragEnd(wxMouseEvent& event);
    // Thread events, handed on by the application object.
    void onThreadProgress(wxCommandEvent& event);
    void onThreadLogText(wxCommandEvent& event);
    void onThreadStatusText(wxCommandEvent& event);
    void onThreadProgressTitle(wxCommandEvent& event);

    // ---- Buttons, fields and page state (page_buttons.cpp) ------------------
    // Creates one button from `description` on the panel with id `nextId`
    // (advanced by one) and fills `entry`.
    void createButton(PageButtonEntry& entry, const SharedHandle<ButtonDescription>& description, int32_t& nextId);
    // Font, label, position and size of a button (DisplayScale applied).
    void buttonGeometry(const ButtonDescription& description, wxFont& font, wxString& label, wxPoint& position,
                        wxSize& size);
    // After a language switch: label, font and geometry again.
    void updateButtonLabel(PageButtonEntry& entry);
    // The accelerator table of a themed page (mnemonics, Enter, Alt).
    void buildMnemonicAccelerators();
    // A new field for `description`, created on the panel at (x, y); null for
    // a FieldType without class. Built in fields/.
    DialogField* createField(const SharedHandle<FieldDescription>& description, int32_t x, int32_t& y, int32_t& nextId,
                             int32_t index, bool visible);
    // True when the button's action asks for a cancel (Cancel, or the
    // exit confirmation of a themed page).
    static bool isCancelButton(const PageButtonEntry& entry);
    // True while a cancel can be had: no installing operation or busy page
    // is at work (they refuse it), and the installing run has not completed
    // (nothing may take a finished run back) unless leaving loses nothing,
    // where Cancel closes the window.
    bool isCancelLive();
    // The page's Cancel button when it is shown and enabled; null otherwise.
    PageButtonEntry* liveCancelButton();
    // INSTALLER_STATE of the page: 4 when a field is invalid, else the
    // current state with 4 turned into 0. Sets the validation variables.
    int32_t pageState();
    // Moves the page into the saved arrays and hides it.
    void stashPage();
    // Destroys the controls of every field of `fields`, deletes the fields
    // and empties the array.
    static void destroyFields(DynArray<DialogField*>& fields);

    // ---- Static elements and text views (page_elements.cpp) -----------------
    void createControl(PageElementEntry& entry, const SharedHandle<StaticElementDescription>& description,
                       int32_t& nextId);
    void elementGeometry(const StaticElementDescription& description, PageElementEntry& entry);
    void createImageWindow(PageElementEntry& entry);
    wxWindow* createTextElement(const StaticElementDescription& description, int32_t id, const wxPoint& position,
                                const wxSize& size);
    wxWindow* createRichTextView(const StaticElementDescription& description, int32_t id, const wxPoint& position,
                                 const wxSize& size);
    wxWindow* createHtmlView(const StaticElementDescription& description, int32_t id, const wxPoint& position,
                             const wxSize& size);
    wxWindow* createTextView(const StaticElementDescription& description, int32_t id, const wxPoint& position,
                             const wxSize& size);
    // The text of a Text element, its size, alignment style and emphasis
    // (bit 0 bold, bit 1 italics); false when the element has no text.
    bool prepareStaticText(const StaticElementDescription& description, const wxSize& size, wxString& text,
                           wxSize& textSize, long& style, int32_t& emphasis);
    static TextStyle parseTextStyle(const char* details);
    // Fills taskList from the current dialog's tasks; the number of rows.
    int32_t fillTaskList();
    void updateTextElement(PageElementEntry& entry);
    void alignFieldPosition(const DialogField& field, int32_t& x, int32_t& y);

    // ---- Pages taller than the window (page_fit.cpp) ------------------------
    // When the shown field windows reach below the top of the button row
    // (the highest button or element counted from the bottom edge), moves
    // the fields' windows and the elements that end above that row into
    // pageArea, a scrolled window from the page's top to the row, and shows
    // it, scrolled to `keptScroll` (scroll units) or where it was.
    // Otherwise moves them back onto the panel and hides pageArea. Windows
    // keep their page coordinates.
    void fitPageContent(int32_t keptScroll = 0);
    // Scrolls pageArea to its top, so that page coordinates are the area's
    // own again for a re-layout; the scroll position it had (scroll units).
    int32_t scrollPageToTop();
    // "GUI area x y w h virtualHeight" in the debug log while pageArea shows.
    void logPageArea();
    // The window a static element's window goes on: pageArea while it holds
    // the page and the element ends above it, else the panel.
    wxWindow* elementParent(const PageElementEntry& entry);

    // ---- Data model ---------------------------------------------------------
    int32_t defaultButtonId = kFirstDialogButtonId;
    int32_t textHeight = 0;
    bool navigateForward = true;
    bool mnemonicsShown = false;
    bool textInputFocused = false;
    wxWindow* pressedButton = nullptr;
    WxGUI* gui = nullptr;
    Installer* installer = nullptr;
    wxIcon* appIcon = nullptr;
    wxPanel* panel = nullptr;
    wxScrolledWindow* pageArea = nullptr;  // child of panel; shown only for a page taller than its room
    wxImage* taskStateImages = nullptr;  // five, in state order; null when loading failed
    wxMenu* languageMenu = nullptr;
    wxTimer* progressTimer = nullptr;
    DynArray<TaskRow> taskList;
    DynArray<DialogField*> dialogFields;
    DynArray<DialogField*> subDialogFields;
    DynArray<ControlRoute> controlRoutes;
    DynArray<PageElementEntry> dialogControls;
    DynArray<PageElementEntry> subDialogControls;
    DynArray<PageElementEntry> retainedControls;
    DynArray<PageButtonEntry> dialogButtons;
    DynArray<PageButtonEntry> subDialogButtons;
    ProgressBarInterface* overallProgress = nullptr;
    DynArray<PageElementEntry> exitPageControls;
    DynArray<PageButtonEntry> exitPageButtons;
    DynArray<DialogField*> savedDialogFields;
    DynArray<DialogField*> savedSubDialogFields;
    DynArray<ControlRoute> savedControlRoutes;
    DynArray<PageElementEntry> savedDialogControls;
    DynArray<PageElementEntry> savedSubDialogControls;
    DynArray<PageButtonEntry> savedDialogButtons;
    DynArray<PageButtonEntry> savedSubDialogButtons;
    bool dragging = false;
    int32_t dragOffsetX = 0;
    int32_t dragOffsetY = 0;

private:
    // Runs the button command of `entry` (action, then shift or refresh).
    void runButton(PageButtonEntry& entry);
    // A command (`kHeldNextDialog` or a button id) that arrives inside
    // processEvents' yield: true when it must not run now. Inside a yield
    // made while a page is being worked on it is dropped. Inside the timer's
    // yield the page is at rest and the click or key is the user's: the
    // first one is held and runs once the yield has returned.
    bool heldByYield(int32_t command);

    static constexpr int32_t kHeldNextDialog = -1;
    static constexpr int32_t kNothingHeld = -2;
    bool timerYield = false;
    int32_t heldCommand = kNothingHeld;
};
