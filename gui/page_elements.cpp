// The page's static elements: texts, pictures, slide shows, lines, progress
// bars, the installation log, the task list, group boxes, rectangles and the
// three text views (rich text, HTML, plain), with the elements carried over
// between sub-dialogs and the language refresh of texts.
#include <algorithm>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/scrolwin.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/installation_controller.h"
#include "foundation/text_utils.h"
#include "gui/controls/custom_control.h"
#include "gui/controls/fonts.h"
#include "gui/controls/image_ops.h"
#include "gui/controls/progress_bars.h"
#include "gui/dialog_field.h"
#include "gui/html_window.h"
#include "gui/main_frame.h"
#include "gui/page_layout.h"
#include "gui/page_pictures.h"
#include "gui/rich_text_target.h"
#include "gui/rich_text_translator.h"
#include "gui/rtf_callback.h"
#include "gui/wx_gui.h"
#include "installer/core/installer.h"
#include "text/html_translator.h"
#include "text/markdown.h"
#include "text/plain_text_translator.h"
#include "text/rtf_renderer.h"

namespace {

// Description texts are UTF-8; a text that is not (an old description in a
// single-byte encoding) is shown byte for byte rather than not at all.
wxString toWx(const char* text) {
    // Null and empty input both give an empty string, so optional text slots can be passed in
    // without a check.
    if (!text || !*text) return wxString();
    wxString result = wxString::FromUTF8(text);
    // FromUTF8 gives an empty string when the bytes are not valid UTF-8. The input is known to be
    // non-empty here, so an empty result means the conversion failed. ISO 8859-1 maps each byte to
    // one character: "caf" followed by byte 0xE9 fails as UTF-8 and comes out as "café".
    if (result.empty()) result = wxString(text, wxConvISO8859_1);
    return result;
}

// The markdown options every page view parses with.
MarkdownParserOptions viewParserOptions() {
    MarkdownParserOptions options;
    options.flags = 1;
    options.mode = 1;
    options.tabWidth = 4;
    options.joinChar = ' ';
    return options;
}

// The content of a text view: the payload file its text names, as a string
// that ends at the file's first NUL. False when it cannot be read.
bool readViewText(Installer& installer, const StaticElementDescription& description, std::string& text) {
    if (!description.text || !*description.text) return false;
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    installer.GetAliasData(err, description.text, size, data);
    // A negative size is refused as well as an error or a missing buffer, because it would put the
    // end of the search range before its beginning.
    if (err || !data || size < 0) return false;
    const char* begin = data.get();
    // The search is bounded by size, so the buffer needs no terminator: without a NUL the whole
    // file is taken, while the five bytes "ab", NUL, "cd" give "ab". A file of size 0 counts as
    // read and yields an empty text, which still gets a view, unlike a file that cannot be read.
    const char* end = std::find(begin, begin + size, '\0');
    text.assign(begin, end);
    return true;
}

// A missing or empty condition allows the element; otherwise a non-zero result does. The three
// text views ask this before they read their payload, so a refused view costs no file access.
bool conditionAllows(Installer& installer, const char* condition) {
    if (!condition || !*condition) return true;
    return installer.getVariableManager()->evaluateCondition(condition) != 0;
}

// A window's id when the frame still knows it; -1 otherwise.
int32_t windowId(const PageElementEntry& entry) { return entry.window ? entry.window->GetId() : -1; }

}  // namespace

// ---- WxGUI ---------------------------------------------------------------------------

void WxGUI::buildPageControls(int32_t d, int32_t s, DynArray<PageElementEntry>& array) {
    // This pass has to come before the windows are retired, because the dynamic_cast inspects the
    // window objects themselves. Entries without a window, such as pictures not yet shown, are
    // passed over.
    for (PageElementEntry& entry : array) {
        // The overall bar goes with its page: nobody may set it afterwards.
        if (entry.window && mainFrame && mainFrame->overallProgress &&
            dynamic_cast<ProgressBarInterface*>(entry.window) == mainFrame->overallProgress) {
            // The GUI and the frame each hold a pointer to the bar. The GUI's copy is dropped only
            // if it refers to this same bar, and it must be compared before the frame's pointer is
            // cleared on the next line.
            if (overallProgress == mainFrame->overallProgress) overallProgress = nullptr;
            mainFrame->overallProgress = nullptr;
        }
    }
    // The entries are the record of the old page's windows, so the windows are handed over for
    // retirement before the array is cleared. Without a frame or an installer the method then
    // stops, leaving an empty array.
    retirePageWindows(array, mainFrame ? &mainFrame->exitPageControls : nullptr);
    array.clear();
    Installer* installer = getInstaller();
    if (!mainFrame || !installer) return;

    // A negative s builds the dialog's own elements: the list is asked for with -1 and nothing is
    // carried over.
    if (s < 0) {
        int32_t nextId = kFirstDialogElementId;
        const int32_t count = installer->getStaticElementCount(d, -1);
        for (int32_t k = 0; k < count; ++k) {
            SharedHandle<StaticElementDescription> description = installer->getStaticElement(d, k, -1);
            // An index without a description is skipped and uses up no window id, since
            // createControl is what advances nextId.
            if (!description) continue;
            PageElementEntry entry;
            mainFrame->createControl(entry, description, nextId);
            array.append(std::move(entry));
        }
        return;
    }

    // Sub-dialog elements have their own starting id. Retained windows keep the ids they were
    // created with, so counting starts past the highest of them: a retained window with id n
    // pushes nextId to at least n + 1, which keeps a new control from sharing its id.
    int32_t nextId = kFirstSubDialogElementId;
    for (const PageElementEntry& entry : mainFrame->retainedControls) {
        array.append(entry);
        if (entry.window) nextId = std::max(nextId, windowId(entry) + 1);
    }
    // The carried-over entries occupy the front of the array, and their count is fixed before new
    // ones are appended. The name search below therefore stays within the retained entries, and
    // two new elements with the same name are both created.
    const int32_t retainedCount = array.count();
    mainFrame->retainedControls.clear();

    const int32_t count = installer->getStaticElementCount(d, s);
    for (int32_t k = 0; k < count; ++k) {
        SharedHandle<StaticElementDescription> description = installer->getStaticElement(d, k, s);
        if (!description) continue;
        bool taken = false;
        for (int32_t r = 0; r < retainedCount; ++r) {
            PageElementEntry& retained = array[r];
            // Names are compared without regard to case. The loop does not stop at the first
            // match, so each retained entry of that name is updated.
            if (!wxString(retained.name).IsSameAs(wxString(description->name), false)) continue;
            // A reused entry takes the condition and geometry of the new description but keeps its
            // window, id, bitmap and original description. Because the entry may already have a
            // window, elementGeometry also moves and resizes it on the page.
            copyTextSlot(retained.condition, description->condition);
            mainFrame->elementGeometry(*description, retained);
            taken = true;
        }
        if (taken) continue;
        PageElementEntry entry;
        mainFrame->createControl(entry, description, nextId);
        array.append(std::move(entry));
    }
}

// Appends copies of the records in their order and keeps what target already holds. Window
// pointers are copied as they are, so afterwards both arrays refer to the same windows.
void WxGUI::appendControlRecords(DynArray<PageElementEntry>& target, const DynArray<PageElementEntry>& source) {
    for (const PageElementEntry& entry : source) target.append(entry);
}

// ---- MainFrame: elements ---------------------------------------------------------------

void MainFrame::createControl(PageElementEntry& entry, const SharedHandle<StaticElementDescription>& description,
                              int32_t& nextId) {
    // Fills the entry from the description, then builds the window for its type. The id is
    // consumed even if no window results, and the entry holds on to the description so that
    // updateTextElement can expand the text again later.
    const StaticElementDescription& element = *description;
    copyTextSlot(entry.name, element.name);
    copyTextSlot(entry.condition, element.condition);
    entry.type = element.type;
    entry.description = description;
    entry.id = nextId++;
    // The rectangle is needed before the switch, which passes it to the constructors. The entry
    // has no window yet, so this call only stores numbers.
    elementGeometry(element, entry);

    const wxPoint position(entry.x, entry.y);
    const wxSize size(entry.w, entry.h);
    const ElementLayout& layout = element.layout;
    const bool themed = installer->hasColourTheme();
    const UIConfiguration* configuration = installer->getUIConfiguration();

    // Stays null for pictures and slide shows, which only store a bitmap here and get their window
    // from createImageWindow, for texts and views whose helper returns null, and for types the
    // switch does not know. Such entries are still valid page elements.
    wxWindow* window = nullptr;
    switch (element.type) {
        case kStaticText:
            window = createTextElement(element, entry.id, position, size);
            break;
        case kStaticImage:
            entry.bitmap = pagePicture(*installer, element.text, entry.w, entry.h, layout.colours[0]);
            break;
        case kStaticHLine:
            window = new wxStaticLine(panel, entry.id, position, size, wxLI_HORIZONTAL, "staticLine");
            break;
        case kStaticRichEditText:
            window = createRichTextView(element, entry.id, position, size);
            break;
        case kStaticProgress: {
            // The same object is held through two pointers: window for what all elements have in
            // common, bar for the progress interface. buildPageControls later goes from the first
            // to the second with a dynamic_cast.
            ProgressBarInterface* bar = nullptr;
            if (themed) {
                const int radius = scaleLength(4, DisplayScale);
                if (configuration && configuration->ProgressBarVersion == 1) {
                    auto* special = new wxSpecialProgressBar(panel, entry.id, 100, position, size, 0, radius,
                                                             colourValue(layout.colours[0]),
                                                             colourValue(layout.colours[1]));
                    window = special;
                    bar = special;
                } else {
                    auto* custom = new wxCustomProgressBar(panel, entry.id, 100, position, size, 0, radius);
                    window = custom;
                    bar = custom;
                }
            } else {
                auto* gauge = new NativeWxProgressBar(panel, entry.id, 100, position, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
                window = gauge;
                bar = gauge;
            }
            // The name must match exactly, case included, for the bar to become the frame's
            // overall bar. The pointer does not own the bar, which is why buildPageControls clears
            // it before the page's windows are retired.
            if (std::strcmp(element.name, "Overall") == 0) overallProgress = bar;
            break;
        }
        case kStaticList: {
            auto* log = new wxTextCtrl(panel, entry.id, wxString(), position, size,
                                       wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_STATIC,
                                       wxDefaultValidator, "text");
            wxFont font = log->GetFont();
            // The log is set one point smaller than the control's own font, so 9 points become 8.
            // A size of 1 or less is left alone, because the subtraction would end at zero or
            // below.
            if (font.IsOk() && font.GetPointSize() > 1) {
                font.SetPointSize(font.GetPointSize() - 1);
                log->SetFont(font);
            }
            window = log;
            break;
        }
        case kStaticTaskLB: {
            auto* list = new wxListCtrl(panel, entry.id, position, size,
                                        wxLC_REPORT | wxLC_ALIGN_LEFT | wxLC_NO_HEADER | wxBORDER_NONE,
                                        wxDefaultValidator, "listCtrl");
            window = list;
            // The list only shows: focus passes on in the direction the user
            // was moving, and the mouse does nothing. The generic list draws
            // and takes input in a child window, so the child is bound too.
            const auto passFocus = [this, list](wxFocusEvent& event) {
                // Navigate can bring the focus straight back to this list when no other control
                // accepts it, which would call the handler again from inside itself. The static
                // flag outlasts the call and breaks that recursion.
                static bool passing = false;
                event.Skip();
                if (passing) return;  // nothing else can take the focus
                passing = true;
                list->Navigate(navigateForward ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
                passing = false;
            };
            // A handler that does not call Skip ends the processing of the event, so the empty
            // body is enough to suppress selection, hover effects and wheel scrolling.
            const auto swallow = [](wxMouseEvent&) {};
            // This helper may capture by reference because it runs only within this block. The
            // handlers it binds live as long as the list does, which is why passFocus captures its
            // pointers by value.
            const auto bindInput = [&](wxWindow* target) {
                target->Bind(wxEVT_SET_FOCUS, passFocus);
                for (const auto& type :
                     {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                      wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK, wxEVT_MOTION,
                      wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL})
                    target->Bind(type, swallow);
            };
            bindInput(list);
            for (wxWindow* child : list->GetChildren()) bindInput(child);
            if (isColourSet(layout.colours[0])) list->SetBackgroundColour(colourFromRGB(layout.colours[0]));

            // The rows are collected before anything is inserted, since the insertion loop below
            // reads the texts and states from taskList.
            const int32_t rows = fillTaskList();
            int32_t iconWidth = 0, iconHeight = 0;
            parseIconSize(element.details, iconWidth, iconHeight);
            if (taskStateImages) {
                // The colour the icons are prepared against has to match what lies behind them:
                // the element's own background if there is a theme and the colour is set, the
                // panel's otherwise.
                const wxColour background = themed && isColourSet(layout.colours[0]) ? colourFromRGB(layout.colours[0])
                                                                               : panel->GetBackgroundColour();
                wxImageList* images = CreateImageList(taskStateImages, background, iconWidth, iconHeight);
                // AssignImageList passes ownership to the list control, which deletes the images
                // with itself. They must not be deleted here or shared with another control.
                if (images) list->AssignImageList(images, wxIMAGE_LIST_SMALL);
            }
            // A report list shows its items through columns, so the column comes before the rows.
            // It is one pixel narrower than the element, 299 for a width of 300, and the lower
            // bound keeps a width of 0 from becoming -1, which wxWidgets reads as a special value.
            list->InsertColumn(0, wxString(), wxLIST_FORMAT_LEFT, std::max(entry.w - 1, 0));
            for (int32_t r = 0; r < rows && r < taskList.count(); ++r) {
                const TaskRow& row = taskList[r];
                wxListItem item;
                item.SetId(r);
                item.SetColumn(0);
                item.SetText(toWx(row.label));
                // The task state doubles as the index into the image list, so the order of the
                // pictures in taskStateImages must follow the numbering of the states.
                // fillTaskList checks the range beforehand.
                item.SetImage(row.state);
                item.SetAlign(wxLIST_FORMAT_CENTRE);
                item.SetTextColour(taskRowColour(row.state));
                list->InsertItem(item);
            }
            list->Show();
            list->Update();
            list->Refresh();
            break;
        }
        case kStaticBorder:
            window = new wxStaticBox(panel, entry.id, wxString(), position, size, 0, "groupBox");
            break;
        case kStaticSlideShow: {
            // The number of slides comes from the element's text, while the picture's alias is
            // built from its name and the chosen index. A negative index means there is no slide
            // to show, and the entry stays without a bitmap.
            const int32_t index = nextSlideIndex(slideCount(element.text));
            if (index >= 0) {
                const std::string alias = slideAlias(element.name, index);
                entry.bitmap = pagePicture(*installer, alias.c_str(), entry.w, entry.h, layout.colours[0]);
            }
            break;
        }
        case kStaticHtmlEditText:
            window = createHtmlView(element, entry.id, position, size);
            break;
        case kStaticPlainEditText:
            window = createTextView(element, entry.id, position, size);
            break;
        case kStaticRect: {
            const uint32_t colours[2] = {colourValue(layout.colours[0]), colourValue(layout.colours[1])};
            window = new wxCustomRect(panel, entry.id, position, size, colours);
            break;
        }
        default:
            break;
    }
    entry.window = window;
    // Without a window there is nothing to hide or colour, but the caller still appends the entry,
    // so its name, condition and bitmap remain available.
    if (!window) return;

    // New windows start hidden, including a rich text view that showed itself at the end of its
    // rendering. Creating a page therefore does not make its elements visible.
    window->Hide();
    if (themed) {
        const int32_t type = element.type;
        // The three text views and the task list are left out because they colour their own text:
        // the views while rendering or building their content, the list row by row according to
        // the task state.
        if (isColourSet(layout.colours[1]) && type != kStaticRichEditText && type != kStaticTaskLB &&
            type != kStaticHtmlEditText && type != kStaticPlainEditText)
            window->SetForegroundColour(colourFromRGB(layout.colours[1]));
        // The task list is excluded because it received its background above, before its rows were
        // inserted.
        if (isColourSet(layout.colours[0]) && type != kStaticTaskLB)
            window->SetBackgroundColour(colourFromRGB(layout.colours[0]));
    }
}

// Computes the rectangle from the layout, the display scale and the current page size, and keeps
// the alignments for createImageWindow. It serves new and existing elements alike: if the entry
// already has a window, that window is moved too.
void MainFrame::elementGeometry(const StaticElementDescription& description, PageElementEntry& entry) {
    const wxSize page = pageSize();
    const PageRect rect = computeElementRect(description.layout, DisplayScale, page.GetWidth(), page.GetHeight());
    entry.x = rect.x;
    entry.y = rect.y;
    entry.w = rect.w;
    entry.h = rect.h;
    entry.hAlign = description.layout.hAlign;
    entry.vAlign = description.layout.vAlign;
    if (entry.window) entry.window->SetSize(rect.x, rect.y, rect.w, rect.h);
}

void MainFrame::createImageWindow(PageElementEntry& entry) {
    // Without a usable bitmap the method returns before the old window is retired, so the entry is
    // left unchanged.
    if (!entry.bitmap.IsOk()) return;
    int32_t x = 0, y = 0;
    // The bitmap keeps its own size and is positioned within the element's rectangle according to
    // the alignments. The resulting window is as large as the bitmap, not as the rectangle.
    imageWindowPosition({entry.x, entry.y, entry.w, entry.h}, entry.hAlign, entry.vAlign, entry.bitmap.GetWidth(),
                        entry.bitmap.GetHeight(), x, y);
    // Every showing makes a new window; the one it replaces goes, or the
    // page would collect a picture window per showing.
    RetireWindow(entry.window);
    // On a page that scrolls, a picture above the button row scrolls with it.
    wxWindow* parent = elementParent(entry);
    // Children of a scrolled window are placed relative to its visible part, so the page position
    // has to be converted. With the page scrolled down by 50 pixels, a picture at y = 80 is
    // created at y = 30.
    wxPoint position(x, y);
    if (parent == pageArea) position = pageArea->CalcScrolledPosition(position);
    auto* picture = new wxStaticBitmap(parent, entry.id, entry.bitmap, position, entry.bitmap.GetSize(), 0,
                                       "staticBitmap");
    entry.window = picture;
    // The picture receives the mouse events over its area itself, so it needs the drag handlers of
    // its own; they have to be bound again because this is a new window.
    bindDragHandlers(picture);
}

// ---- MainFrame: texts ------------------------------------------------------------------

wxWindow* MainFrame::createTextElement(const StaticElementDescription& description, int32_t id,
                                       const wxPoint& position, const wxSize& size) {
    // Builds a panel with the label as its child and returns the panel, which becomes the entry's
    // window. updateTextElement relies on the label being the panel's first child, so nothing may
    // be added to the panel before it.
    wxString text;
    wxSize textSize;
    long style = 0;
    int32_t emphasis = 0;
    if (!prepareStaticText(description, size, text, textSize, style, emphasis)) return nullptr;

    // An element without a width is as large as its text: a panel of the
    // element's 0 x 0 would clip the text away.
    const wxSize boxSize(size.GetWidth() < 1 ? textSize.GetWidth() : size.GetWidth(),
                         size.GetWidth() < 1 || size.GetHeight() < 1 ? textSize.GetHeight() : size.GetHeight());
    auto* box = new wxPanel(panel, id, position, boxSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    box->Hide();
    auto* label = new wxStaticText(box, wxID_ANY, text, wxDefaultPosition, textSize, style,
                                   "WrappedStaticText_PrivateName");
    // The label lies on top of the panel and gets the mouse events there, so the handlers are
    // bound to the label.
    bindDragHandlers(label);

    // Bold or italic text starts from the label's inherited font and ignores the layout's size and
    // weight; plain text uses those two. prepareStaticText makes the same choice when it measures,
    // so a change here has to be made there as well.
    if (emphasis != 0) {
        wxFont font = label->GetFont();
        if (emphasis & 1) font.SetWeight(wxFONTWEIGHT_BOLD);
        if (emphasis & 2) font.SetStyle(wxFONTSTYLE_ITALIC);
        label->SetFont(font);
    } else {
        label->SetFont(MakeGuiFont(description.layout.fontSize, description.layout.fontWeight));
    }
    // createControl colours only the window it is given, which is the panel. The label needs its
    // text colour set separately.
    if (installer->hasColourTheme() && isColourSet(description.layout.colours[1]))
        label->SetForegroundColour(colourFromRGB(description.layout.colours[1]));
    return box;
}

// Produces the text, its size, alignment and emphasis for both the first creation and the language
// refresh, so the two cannot drift apart. It returns false only if the description has no text,
// and the output arguments are then untouched.
bool MainFrame::prepareStaticText(const StaticElementDescription& description, const wxSize& size, wxString& text,
                                  wxSize& textSize, long& style, int32_t& emphasis) {
    if (!description.text) return false;
    RefString expanded;
    // A result of 0 from the expansion is treated as an empty text: the element is still created
    // and can be filled by a later refresh.
    if (installer->getVariableManager()->expandToString(description.text, expanded, false) == 0) expanded = "";
    text = toWx(printableText(expanded.view()).c_str());

    const StaticTextDetails details = parseStaticTextDetails(description.details);
    switch (details.alignment) {
        case StaticTextDetails::kCentre:
            style = wxALIGN_CENTRE_HORIZONTAL;
            break;
        case StaticTextDetails::kRight:
            style = wxALIGN_RIGHT;
            break;
        default:
            style = wxALIGN_LEFT;
            break;
    }
    // Bit 1 stands for bold and bit 2 for italic, so a text with both has the value 3 and one with
    // neither has 0, which selects the layout's font.
    emphasis = (details.bold ? 1 : 0) | (details.italics ? 2 : 0);

    if (size.GetWidth() < 1) {
        // Measured in the font the text will be shown in.
        wxFont font = MakeGuiFont(description.layout.fontSize, description.layout.fontWeight);
        if (emphasis != 0) {
            font = panel->GetFont();
            if (emphasis & 1) font.SetWeight(wxFONTWEIGHT_BOLD);
            if (emphasis & 2) font.SetStyle(wxFONTSTYLE_ITALIC);
        }
        wxClientDC dc(panel);
        dc.SetFont(font);
        wxCoord width = 0, height = 0;
        dc.GetMultiLineTextExtent(text, &width, &height);
        // The width gets a small scaled margin: a text 100 pixels wide with a scaled margin of 6
        // is given 106. updateTextElement subtracts the same margin before wrapping, so the two
        // values belong together.
        textSize = wxSize(width + scaleLength(6, DisplayScale), height);
    } else {
        textSize = size;
    }
    return true;
}

TextStyle MainFrame::parseTextStyle(const char* details) {
    // The base font's point size is handed to the parser of the details. wxNORMAL_FONT stands in
    // when the GUI font has not been set up, because the size of an invalid font cannot be asked
    // for.
    const wxFont& base = DefaultGuiFont.IsOk() ? DefaultGuiFont : *wxNORMAL_FONT;
    return parseTextStyleDetails(details, base.GetPointSize());
}

void MainFrame::updateTextElement(PageElementEntry& entry) {
    // Elements whose langId is -1 keep the text they were created with, and entries without a
    // window have nothing to refresh.
    if (!entry.window || !entry.description || entry.description->langId == -1) return;
    const wxWindowList& children = entry.window->GetChildren();
    if (children.empty()) return;
    wxString text;
    wxSize textSize;
    long style = 0;
    int32_t emphasis = 0;
    // The entry's current rectangle is passed rather than the description's layout, so the text is
    // fitted to the scaled size the element has on this page.
    if (!prepareStaticText(*entry.description, wxSize(entry.w, entry.h), text, textSize, style, emphasis)) return;
    wxWindow* child = children.front();
    child->SetLabel(text);
    // A new label sizes the text to one line of it, which the element's box
    // would cut: the text is wrapped to the box again and keeps its size.
    auto* label = dynamic_cast<wxStaticText*>(child);
    if (label == nullptr || entry.w < 1) return;
    // A box 200 pixels wide with a scaled margin of 6 wraps at 194. The lower bound of 1 matters
    // for very narrow boxes, because wxWidgets takes a negative width as a request not to wrap at
    // all.
    label->Wrap(std::max(1, textSize.GetWidth() - scaleLength(6, DisplayScale)));
    label->SetSize(textSize);
}

// Uses the same display scale and page size as elementGeometry, so input fields and static
// elements stay lined up when either changes. The result is written to x and y, and the field
// itself is not altered.
void MainFrame::alignFieldPosition(const DialogField& field, int32_t& x, int32_t& y) {
    const wxSize page = pageSize();
    alignedFieldPosition(field.x, field.y, field.hAlign, field.vAlign, DisplayScale, page.GetWidth(),
                         page.GetHeight(), x, y);
}

// ---- MainFrame: text views ---------------------------------------------------------------

wxWindow* MainFrame::createRichTextView(const StaticElementDescription& description, int32_t id,
                                        const wxPoint& position, const wxSize& size) {
    // Both early returns happen before a window exists, so nothing has to be cleaned up.
    // createControl accepts the null result and keeps an entry without a window.
    if (!conditionAllows(*installer, description.condition)) return nullptr;
    std::string content;
    if (!readViewText(*installer, description, content)) return nullptr;
    const TextStyle textStyle = parseTextStyle(description.details);
    const bool themed = installer->hasColourTheme();

    auto* view = new wxRichTextCtrl(panel, id, wxString(), position, size,
                                    wxRE_MULTILINE | wxRE_READONLY | wxVSCROLL | wxBORDER_STATIC,
                                    wxDefaultValidator, "text");
    // The content is written piece by piece, so the view is hidden until rendering has finished
    // and does not repaint at each step.
    view->Hide();
    // The target writes straight into the view and refers to it, so it must not outlive the
    // control. The font size is set before any content so that it applies to what is written
    // afterwards.
    WxRichTextTarget target(*view);
    if (textStyle.fontSize != 0) target.SetFontPointSize(textStyle.fontSize);
    if (textStyle.isMarkdown) {
        MarkdownParser parser;
        parser.init(viewParserOptions());
        uint32_t colour = 0;
        if (themed) {
            const int64_t foreground = description.layout.colours[1];
            // The element's own text colour takes precedence over the theme's. The mask keeps the
            // lower 24 bits, so a value of 0xFF112233 becomes 0x112233.
            colour = colourValue(isColourSet(foreground) ? foreground : installer->getThemeColour(kThemeActiveText)) &
                     0xFFFFFF;
        }
        WxRichEditTranslator translator(target, themed ? kRichEditColour | kRichEditIndent : kRichEditIndent, 120,
                                        colour);
        // Rendered into the view while parsed; a text that fails leaves the
        // view empty, without the styles its rendering had begun.
        if (parser.parseAndTranslate(content.c_str(), translator).status != 0) {
            view->EndAllStyles();
            view->Clear();
        }
        parser.destroy();
    } else {
        wxRTFCallback callback(target);
        // The colour has to be known to the callback before rendering starts, since the renderer
        // delivers the text through it. RTF uses the theme's text colour, whereas the Markdown
        // branch looks at the element's colour first.
        if (themed) callback.setTextColour(colourValue(installer->getThemeColour(kThemeActiveText)) & 0xFFFFFF);
        RtfTextRenderer renderer;
        renderer.init();
        renderer.setCallback(&callback);
        renderer.render(content.c_str(), 1, 0);
        renderer.freeBuffer();
    }
    view->Show();
    return view;
}

wxWindow* MainFrame::createHtmlView(const StaticElementDescription& description, int32_t id, const wxPoint& position,
                                    const wxSize& size) {
    if (!conditionAllows(*installer, description.condition)) return nullptr;
    std::string content;
    if (!readViewText(*installer, description, content)) return nullptr;
    const TextStyle textStyle = parseTextStyle(description.details);
    const bool themed = installer->hasColourTheme();

    auto* view = new InstallerHTMLWindow(panel, id, position, size, wxHW_SCROLLBAR_AUTO | wxHW_NO_SELECTION,
                                         "htmlWindow");
    // Stays empty if the Markdown cannot be parsed, and the window then shows a blank page rather
    // than half a text.
    wxString page;
    if (textStyle.isMarkdown) {
        MarkdownParser parser;
        parser.init(viewParserOptions());
        {
            InstallerHTMLTranslatorOptions options;
            options.flags = 0xF3;
            options.indentWidth = 1;
            options.baseIndent = 2;
            options.headingAlign = textStyle.hAlign;
            options.paragraphAlign = textStyle.tAlign;
            options.indentChar = '\t';
            options.newlineChar = '\n';
            options.colourFlags = 0;
            // Without a theme colourFlags stays 0 and the two colours are not set. With one, the
            // text and link colours are filled in together with the flags, and a theme without a
            // link colour uses the text colour for links too.
            if (themed) {
                const int64_t foreground = description.layout.colours[1];
                const int64_t text = isColourSet(foreground) ? foreground : installer->getThemeColour(kThemeActiveText);
                const int64_t link = installer->getThemeColour(kThemeMarkdownLinkText);
                options.colourFlags = 3;
                options.textColour = colourValue(text) & 0xFFFFFF;
                options.linkColour = colourValue(isColourSet(link) ? link : text) & 0xFFFFFF;
            }
            InstallerHTMLTranslator translator(options);
            // Rendered while parsed; what a failing text rendered is discarded.
            if (parser.parseAndTranslate(content.c_str(), translator).status == 0)
                page = wxString::FromUTF8(translator.getOutputBuffer());
        }
        parser.destroy();
    } else if (themed) {
        const RefString colour = formatHtmlColour(colourValue(installer->getThemeColour(kThemeActiveText)) & 0xFFFFFF);
        // The colour is added by wrapping the body's content in a font element: "<body>Hi</body>"
        // becomes "<body><font color=...>Hi</font></body>". The opening and closing replacements
        // form a pair and have to be changed together.
        const std::string open = std::string("<body><font color=\"") + colour.c_str() + "\">";
        DynArray<RefStringPair> pairs(4);
        pairs.append({RefString("<BODY>"), RefString(open.c_str())});
        pairs.append({RefString("<body>"), RefString(open.c_str())});
        pairs.append({RefString("</BODY>"), RefString("</font></body>")});
        pairs.append({RefString("</body>"), RefString("</font></body>")});
        const RefString replaced = replaceAllPairs(content.c_str(), pairs);
        page = toWx(replaced.c_str());
    } else {
        page = toWx(content.c_str());
    }

    // Sizes and faces before the page: a page set with SetPage is not laid
    // out again when the fonts change afterwards.
    const UIConfiguration* configuration = installer->getUIConfiguration();
    const bool frameless = configuration && configuration->DialogsStyle == kDialogsFrameless;
    // An empty face name tells SetStandardFonts to use the defaults, just as a size of -1 does.
    // The GUI font's face is applied only in the frameless style, and a size from the details
    // works with or without it.
    const wxString face = frameless && DefaultGuiFont.IsOk() ? DefaultGuiFont.GetFaceName() : wxString();
    if (textStyle.fontSize != 0 || frameless) view->SetStandardFonts(textStyle.fontSize != 0 ? textStyle.fontSize : -1, face, face);
    view->SetPage(page);
    return view;
}

wxWindow* MainFrame::createTextView(const StaticElementDescription& description, int32_t id, const wxPoint& position,
                                    const wxSize& size) {
    if (!conditionAllows(*installer, description.condition)) return nullptr;
    std::string content;
    if (!readViewText(*installer, description, content)) return nullptr;
    const TextStyle textStyle = parseTextStyle(description.details);

    auto* view = new wxTextCtrl(panel, id, wxString(), position, size,
                                wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_STATIC, wxDefaultValidator,
                                "text");
    view->Hide();
    // Starts from the GUI font and falls back to the control's own, so that the optional size
    // below is applied to a valid font.
    wxFont font = DefaultGuiFont.IsOk() ? DefaultGuiFont : view->GetFont();
    // Without "font-size" the default size stays (a size of 0 is none).
    if (textStyle.fontSize > 0) font.SetPointSize(textStyle.fontSize);
    view->SetFont(font);

    std::string shown;
    if (textStyle.isMarkdown) {
        MarkdownParser parser;
        parser.init(viewParserOptions());
        InstallerPlainTextTranslator translator(plainTextOptionWord1(0x12, '\t', '-', '=', '-', '|', '+'),
                                                plainTextOptionWord2(1, 0));
        // Rendered while parsed; what a failing text rendered is discarded.
        if (parser.parseAndTranslate(content.c_str(), translator).status == 0) shown = translator.getOutputBuffer();
        parser.destroy();
    } else {
        shown = content;
        // Files with CR LF line ends are reduced to LF, so "a", CR, LF, "b" shows as two lines. A
        // CR standing alone is removed as well and leaves no line break behind.
        shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    }
    view->AppendText(toWx(shown.c_str()));
    // createControl leaves the text colour of this type alone, so the theme's colour is set here.
    if (installer->hasColourTheme())
        view->SetForegroundColour(colourFromRGB(installer->getThemeColour(kThemeActiveText)));
    return view;
}

// ---- MainFrame: task list ----------------------------------------------------------------

int32_t MainFrame::fillTaskList() {
    InstallationController* controller = gui ? gui->getController() : nullptr;
    // Without a controller there is no current dialog to take tasks from; the list control is
    // still created.
    if (!controller) return 0;
    // The tasks are those of the dialog the controller currently stands on, so its position must
    // be up to date before the page is built.
    const int32_t d = controller->getPosition().dialog;
    VariableManager* variables = installer->getVariableManager();
    const int32_t count = installer->getTaskCount(d);
    int32_t rows = 0;
    for (int32_t k = 0; k < count; ++k) {
        const TaskDescription* task = installer->getTask(d, k);
        if (!task) continue;
        // An empty condition shows the task. A hidden task takes no row, so row numbers can differ
        // from task indexes: if task 1 of 0, 1 and 2 is hidden, task 2 lands in the second row.
        if (task->showCondition[0] != '\0' && variables->evaluateCondition(task->showCondition) == 0) continue;
        TaskRow row;
        copyTextSlot(row.name, task->name);
        // The label for a task not yet reached is preferred, and the current label is used if that
        // one is empty.
        copyTextSlot(row.label, task->unreachedLabel[0] != '\0' ? task->unreachedLabel : task->currentLabel);
        const bool enabled =
            task->enableCondition[0] == '\0' || variables->evaluateCondition(task->enableCondition) != 0;
        // A failed enable condition overrides the state stored in the task. The range check comes
        // after this choice because the result is used as an icon index, so a state of 7 would be
        // shown as unreached.
        row.state = enabled ? task->state : kTaskDisabled;
        if (row.state < 0 || row.state > 4) row.state = kTaskUnreached;
        taskList.append(row);
        ++rows;
    }
    return taskList.count();
}
