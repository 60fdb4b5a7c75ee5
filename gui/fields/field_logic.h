// The parts of the input fields that need no window: writing an edit
// through to the variable store, reading Style tokens and option lists,
// choosing the radio option to check, rendering and shortening a summary
// value, cutting a text-with-links line into its parts.
//
// The field classes call these; the headless tests call them with a fake
// FieldServices over a real variable store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/containers.h"
#include "foundation/refstring.h"

class FieldServices;
class VariableManager;
class wxWindow;
struct FieldDescription;

namespace FieldLogic {

// Limits of the texts the fields read and write, in bytes.
inline constexpr size_t kShortTextLimit = 511;  // created, typed and committed texts
inline constexpr size_t kPathTextLimit = 1559;  // loaded values and chosen paths

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a
// UTF-8 character boundary: a cut never leaves half a character.
std::string cutUtf8(std::string_view text, size_t maxBytes);

// cutUtf8 to `maxBytes`, then the installer's path form (cleanPath).
std::string cleanPathText(std::string_view text, size_t maxBytes);

bool equalsIgnoringCase(const char* a, const char* b);

// A decimal integer at the start of `text` (leading blanks and a sign
// allowed); false when there is none.
bool parseDecimal(const char* text, int32_t& value);

// ------------------------------------------------------------------ write-through

// A text field's edit: reads the variable; when it is a declared variable
// and `text` differs from it (bytes), `extraBit` (given the stored value)
// may ask for the fields bit. Stores `text` in any case, then asks what
// depends on the variable and refreshes the page (focus false) when the
// dependencies or the extra bit are not zero. Answers the mask passed to
// updateDialog, 0 when there was no refresh. Nothing without a store.
int32_t writeThroughText(FieldServices& services, const char* variable, const std::string& text,
                         const std::function<bool(const char* stored)>& extraBit);

// The extra-bit rule of the edit box and the password (`trimValue` says
// whether the box judges its text trimmed): the text or the stored value is
// empty, or the edit turns a valid value invalid or back, e.g. a name
// cleared to blanks. The page state depends on the field's validity, so a
// change of it must refresh the page even when nothing else depends on the
// variable.
bool textEditNeedsFieldsBit(const std::string& text, const char* stored, bool trimValue);

// A choice field's selection: reads the variable through a buffer of
// `readSize` bytes; stores `value` only for a declared variable whose value
// differs ignoring case. After storing, when something depends on the
// variable, `control` (may be null) becomes the page's pressed button and
// the page is refreshed with focus. Answers -1 when nothing was stored,
// otherwise the dependency mask (0: no refresh).
int32_t writeThroughChoice(FieldServices& services, const char* variable, const char* value, int32_t readSize,
                           wxWindow* control);

// ------------------------------------------------------------------ options and styles

// Whether a token of `style` (split at ';', empty tokens dropped) equals
// `token` ignoring case.
bool styleHasToken(const char* style, const char* token);

struct RadioStyle {
    bool horizontal = false;  // the last of "horizontal" / "vertical" wins
    bool allowEmpty = false;
    bool showLabelGui = false;
    bool useDescriptionsAsLabels = false;
};
RadioStyle parseRadioStyle(const char* style);

// The entries of a choice list: `text` split at ';' (empty parts dropped),
// each part variable-expanded (undefined names stay) and in path form.
// Without a store the parts are only put in path form. Answers the count.
int32_t buildItems(VariableManager* variables, const char* text, DynArray<RefString>& items);

// Per-option enabling: `enable` split at '|' (empty parts dropped); for the
// first min(parts, count) parts optionEnabled[i] = the condition is not 0;
// options without a part keep their flag. Answers whether at least one of
// the `count` options is enabled. Nothing changes for an empty `enable`.
bool applyOptionConditions(VariableManager& variables, const char* enable, bool* optionEnabled, int32_t count);

// The option to check at creation: the stored index when the lookup found
// the variable, it parses, lies in 0..count-1 and its option is enabled.
// Otherwise -1 with allowEmpty; else the first enabled option, with
// `storeIt` set (it is stored as a click would); -1 when none is enabled.
int32_t initialRadioChoice(bool found, const char* stored, const bool* optionEnabled, int32_t count,
                           bool allowEmpty, bool& storeIt);

// The option LoadValue checks: the stored index, or when its option is
// disabled the next enabled one after it (wrapping); -1 for a value that is
// no index of an option, or when no other option is enabled.
int32_t loadRadioChoice(const char* stored, const bool* optionEnabled, int32_t count);

// Check-box values: at creation only a first character '1' checks; a load
// checks everything but "0" (ignoring case).
bool checkBoxCreateState(const char* value);
bool checkBoxLoadState(const char* value);

// ------------------------------------------------------------------ summary lines

// Tooltip, else Description; empty when neither is given.
std::string toolTipText(const FieldDescription& description);

enum InstallParameterKind : int32_t {
    kParameterUnrecognised = 0,
    kParameterDirectory = 30,
    kParameterCheckBox = 31,
    kParameterRadioButtons = 32,
    kParameterInfo = 35,
    kParameterEditBox = 36,
};

// The kind named by a summary field's Content (ignoring case).
int32_t installParameterKind(const char* content);

// What a summary line shows for `value`.
struct RenderedParameter {
    std::string fullText;        // at most 511 bytes
    bool hasCaptionTip = false;  // the caption's tooltip is captionTip (to be expanded)
    std::string captionTip;
    std::string optionTip;       // the Style entry of the shown radio option, or empty
};
// `secret`: the variable is bound to a Password field; its value shows as
// "********" (nothing for an empty value).
RenderedParameter renderInstallParameter(int32_t kind, const FieldDescription& description, const char* value,
                                         bool secret);

// The shortened form of fullText for a column `available` pixels wide.
// Answers false (display = fullText) when it fits or the kind is never
// shortened; `shortenPath` shortens a Directory value.
using WidthFunction = std::function<int(const std::string&)>;
bool shortenParameterText(int32_t kind, const std::string& fullText, int available, const WidthFunction& width,
                          const std::function<std::string(const std::string&)>& shortenPath, std::string& display);

// ------------------------------------------------------------------ text with links

struct LinkTextPart {
    std::string text;
    bool isLink = false;
    std::string action;  // trimmed; empty: a link that does nothing
};
// The non-empty parts of `content` (cut at every '{' and '}', odd parts are
// links) with the links' actions from `description` (split at ';', empty
// entries kept and counted).
std::vector<LinkTextPart> splitTextWithLinks(const char* content, const char* description);

// One piece of a text-with-links line as it is shown: the text of part
// `part` that goes on line `line` (0 for the first) from `x`.
struct LinkTextPiece {
    size_t part = 0;
    std::string text;
    int32_t x = 0;
    int32_t line = 0;
};
// Flows `parts` from `left` to `right`: a word that would end past `right`
// starts the next line at `left`, without the blanks before it; a word
// wider than the whole line takes a line of its own. The consecutive words of one part on one line make one piece.
// `measure` gives the width of a text of a link (true) or a plain part.
std::vector<LinkTextPiece> flowLinkText(const std::vector<LinkTextPart>& parts, int32_t left, int32_t right,
                                        const std::function<int32_t(const std::string&, bool)>& measure);

}  // namespace FieldLogic
