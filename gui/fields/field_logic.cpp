/*
 * Makes the decisions behind the input fields without touching a window: pixel widths come from
 * callbacks, and a control pointer is only handed on to the services. No state is kept here
 * between calls; what lasts is in the variable store or in the caller's arrays. An edit reads the
 * old value, stores the new one, then asks what depends on the variable and refreshes the page
 * once. The flags filled by applyOptionConditions are what the two radio choosers read. A summary
 * value runs from its kind through rendering to shortening, and a link line is first split into
 * parts, then flowed into positioned pieces.
 */
#include "gui/fields/field_logic.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <climits>
#include <cstring>

#include "foundation/charset.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "gui/fields/field_services.h"
#include "installer/core/dialog_model.h"
#include "installer/core/variable_manager.h"

namespace FieldLogic {

// Steps back from the cut while the first byte left out is a continuation byte. For "aé" (61 C3
// A9) and maxBytes 2, text[2] is A9, so end drops to 1; C3 starts a character, and "a" is
// returned. Reading text[end] is in range because the size check above has already returned for
// texts that fit.
std::string cutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The first byte left out must start a character: when it continues
    // one, that whole character is left out too.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// cleanPath works in place on a terminated char buffer, hence the copy. The buffer holds just the
// cut text and its terminator, so it has no room for a longer result, and the answer ends at the
// first zero byte.
std::string cleanPathText(std::string_view text, size_t maxBytes) {
    std::string cut = cutUtf8(text, maxBytes);
    std::vector<char> buffer(cut.begin(), cut.end());
    buffer.push_back('\0');
    cleanPath(buffer.data());
    return std::string(buffer.data());
}

bool equalsIgnoringCase(const char* a, const char* b) {
    return ::strcasecmp(a ? a : "", b ? b : "") == 0;
}

// Only the start has to be a number: "12abc" gives 12. `value` is written on success only, so
// callers can preset a fallback.
bool parseDecimal(const char* text, int32_t& value) {
    if (!text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // good number. The INT32 comparison catches values that fit a 64-bit long but not the result.
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// ---------------------------------------------------------------- write-through

int32_t writeThroughText(FieldServices& services, const char* variable, const std::string& text,
                         const std::function<bool(const char* stored)>& extraBit) {
    VariableManager* variables = services.variables();
    if (!variables) return 0;
    char stored[kVariableValueBufferSize] = {};
    const VariableLookupResult found = variables->getValue(variable, stored, sizeof stored);
    bool extra = false;
    // Must run before setValue: `extraBit` compares the new text with the old value, which is
    // still in `stored`.
    if (isDeclaredVariable(found) && text != stored && extraBit) extra = extraBit(stored);
    variables->setValue(variable, text.c_str());
    // Both reasons for a refresh are joined into one mask, so the page is updated at most once per
    // edit.
    const int32_t mask = services.dialogDependencies(variable) | (extra ? kUpdateFields : 0);
    if (mask != 0) services.updateDialog(mask, false);
    return mask;
}

namespace {

// An edit box's Validate on a text: not empty, after trimming when it trims.
bool editTextValid(std::string_view text, bool trimValue) {
    // An untrimmed box accepts a text of blanks alone; a trimming one does not.
    if (!trimValue) return !text.empty();
    return !trimSpan(text, whitespaceChars()).empty();
}

}  // namespace

// With trimming, "Bob" changed to two blanks goes from valid to invalid and answers true, while
// "Bob" changed to "Bo" stays valid and answers false. A null `stored` counts as empty.
bool textEditNeedsFieldsBit(const std::string& text, const char* stored, bool trimValue) {
    const std::string_view before = stored ? stored : "";
    if (text.empty() || before.empty()) return true;
    return editTextValid(text, trimValue) != editTextValid(before, trimValue);
}

int32_t writeThroughChoice(FieldServices& services, const char* variable, const char* value, int32_t readSize,
                           wxWindow* control) {
    VariableManager* variables = services.variables();
    if (!variables) return -1;
    // Zero-filled and at least one byte long, so the comparison below has a terminated string even
    // when `readSize` is 0 or negative.
    std::vector<char> stored(static_cast<size_t>(readSize > 0 ? readSize : 1), '\0');
    const VariableLookupResult found = variables->getValue(variable, stored.data(), readSize);
    if (!isDeclaredVariable(found) || equalsIgnoringCase(stored.data(), value)) return -1;
    variables->setValue(variable, value);
    const int32_t mask = services.dialogDependencies(variable);
    if (mask != 0) {
        // Set before the refresh, because updateDialog with focus gives the focus back to the
        // page's pressed button.
        if (control) services.setPressedButton(control);
        services.updateDialog(mask, true);
    }
    return mask;
}

// ---------------------------------------------------------------- options and styles

bool styleHasToken(const char* style, const char* token) {
    DynArray<RefString> tokens;
    splitString(style, ';', tokens, 0);
    for (const RefString& entry : tokens) {
        if (equalsIgnoringCase(entry.c_str(), token)) return true;
    }
    return false;
}

// Unknown tokens are ignored, and apart from the direction a flag can only be switched on.
// "horizontal;allow_empty;vertical" ends with horizontal false and allowEmpty true.
RadioStyle parseRadioStyle(const char* style) {
    RadioStyle result;
    DynArray<RefString> tokens;
    splitString(style, ';', tokens, 0);
    for (const RefString& entry : tokens) {
        const char* t = entry.c_str();
        if (equalsIgnoringCase(t, "horizontal")) {
            result.horizontal = true;
        } else if (equalsIgnoringCase(t, "vertical")) {
            result.horizontal = false;
        } else if (equalsIgnoringCase(t, "allow_empty")) {
            result.allowEmpty = true;
        } else if (equalsIgnoringCase(t, "show_label_gui")) {
            result.showLabelGui = true;
        } else if (equalsIgnoringCase(t, "use_descriptions_as_labels")) {
            result.useDescriptionsAsLabels = true;
        }
    }
    return result;
}

// Appends to `items` without clearing it, so the count answered is that of the entries added here,
// not the size of the list.
int32_t buildItems(VariableManager* variables, const char* text, DynArray<RefString>& items) {
    DynArray<RefString> parts;
    splitString(text, ';', parts, 0);
    int32_t count = 0;
    for (const RefString& part : parts) {
        // Starts as a copy of the part, which is what remains when there is no store to expand it.
        RefString expanded = part;
        if (variables) variables->expandToString(part.c_str(), expanded, false);
        // The limit is the text's own size, so nothing is cut and only the path form is applied.
        std::string value = cleanPathText(expanded.view(), expanded.view().size());
        items.append(RefString(std::string_view(value)));
        ++count;
    }
    return count;
}

// `optionEnabled` must hold `count` flags, preset by the caller. Dropped empty parts close the
// gap: "a||b" governs options 0 and 1, not 0 and 2. A condition that evaluates to -1 counts as
// enabled.
bool applyOptionConditions(VariableManager& variables, const char* enable, bool* optionEnabled, int32_t count) {
    if (enable && *enable) {
        DynArray<RefString> parts;
        splitString(enable, '|', parts, 0);
        const int32_t n = std::min(parts.count(), count);
        for (int32_t i = 0; i < n; ++i) optionEnabled[i] = variables.evaluateCondition(parts[i].c_str()) != 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (optionEnabled[i]) return true;
    }
    return false;
}

// With three options of which the first is disabled, a stored "0" is refused; without allowEmpty
// the answer is 1 and `storeIt` is true, so the caller knows the variable no longer matches the
// checked option.
int32_t initialRadioChoice(bool found, const char* stored, const bool* optionEnabled, int32_t count,
                           bool allowEmpty, bool& storeIt) {
    storeIt = false;
    int32_t index = -1;
    if (found && parseDecimal(stored, index) && index >= 0 && index < count && optionEnabled[index]) return index;
    if (allowEmpty) return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (optionEnabled[i]) {
            storeIt = true;
            return i;
        }
    }
    return -1;
}

int32_t loadRadioChoice(const char* stored, const bool* optionEnabled, int32_t count) {
    int32_t index = -1;
    if (!parseDecimal(stored, index) || index < 0 || index >= count) return -1;
    if (optionEnabled[index]) return index;
    // Step 0 was tested above, so the search begins at the next option and visits each other one
    // once. With count 4 and a disabled index 2 it tries 3, 0, 1.
    for (int32_t step = 1; step < count; ++step) {
        const int32_t candidate = (index + step) % count;
        if (optionEnabled[candidate]) return candidate;
    }
    return -1;
}

bool checkBoxCreateState(const char* value) {
    return value && value[0] == '1';
}

// Null and empty values differ from "0" and therefore check the box. A value such as "yes" is
// unchecked at creation but checked by a load.
bool checkBoxLoadState(const char* value) {
    return !equalsIgnoringCase(value, "0");
}

// ---------------------------------------------------------------- summary lines

int32_t installParameterKind(const char* content) {
    static const struct {
        const char* name;
        int32_t kind;
    } kKinds[] = {{"RadioButtons", kParameterRadioButtons},
                  {"Directory", kParameterDirectory},
                  {"CheckBox", kParameterCheckBox},
                  {"Info", kParameterInfo},
                  {"EditBox", kParameterEditBox}};
    for (const auto& entry : kKinds) {
        if (content && *content && equalsIgnoringCase(content, entry.name)) return entry.kind;
    }
    return kParameterUnrecognised;
}

std::string toolTipText(const FieldDescription& description) {
    if (!description.tooltip.empty()) return description.tooltip.str();
    return description.description;
}

RenderedParameter renderInstallParameter(int32_t kind, const FieldDescription& description, const char* value,
                                         bool secret) {
    RenderedParameter out;
    const char* v = value ? value : "";
    // A secret never reaches the line or a tooltip; only whether it is set.
    const std::string shownValue = secret ? (*v ? "********" : "") : std::string(v);
    switch (kind) {
        case kParameterDirectory:
            // The mask is no path, so it bypasses cleanPathText.
            out.fullText = secret ? shownValue : cleanPathText(v, kShortTextLimit);
            break;
        case kParameterCheckBox: {
            int32_t number = 0;
            // Any number other than zero reads "Yes", so "2" does too; text that is no number
            // reads "No".
            out.fullText = parseDecimal(v, number) && number != 0 ? "Yes" : "No";
            break;
        }
        case kParameterRadioButtons: {
            // Read like atoi: a value that is no number (an undefined
            // variable) names the first option.
            int32_t index = 0;
            if (!parseDecimal(v, index)) index = 0;
            DynArray<RefString> options;
            splitString(description.description, ';', options, 0);
            // An index outside the options falls back to the value itself, masked when it is
            // secret.
            if (index >= 0 && index < options.count() && !options[index].empty()) {
                out.fullText = cutUtf8(options[index].view(), kShortTextLimit);
            } else {
                out.fullText = cutUtf8(shownValue, kShortTextLimit);
            }
            if (!description.style.empty()) {
                DynArray<RefString> entries;
                splitString(description.style.c_str(), ';', entries, 0);
                // Style may carry a caption tip ahead of the option tips. With options "A;B", the
                // style "T;x;y" has one entry too many, so "T" is the caption's and index 1 moves
                // to entry 2, "y". The style "x;y" has no caption tip and index 1 gives "y". A
                // lone entry is the caption's.
                const bool captionTip = entries.count() == 1 || entries.count() > options.count();
                if (captionTip && entries.count() > 0) {
                    out.hasCaptionTip = true;
                    out.captionTip = entries[0].str();
                }
                const int32_t at = index + (captionTip ? 1 : 0);
                if (entries.count() >= options.count() && at >= 0 && at < entries.count())
                    out.optionTip = entries[at].str();
            }
            // Leaves before the shared tooltip code, since a radio line takes its tips from Style
            // and its Description is the option list.
            return out;
        }
        case kParameterInfo:
            out.fullText = cutUtf8(description.description, kShortTextLimit);
            // Description is already the shown text here, so only an explicit tooltip is used,
            // without the usual fallback to Description.
            if (!description.tooltip.empty()) {
                out.hasCaptionTip = true;
                out.captionTip = description.tooltip.str();
            }
            return out;
        case kParameterEditBox:
            out.fullText = cutUtf8(shownValue, kShortTextLimit);
            break;
        default:
            out.fullText = "Error reading parameter!";
            return out;
    }
    const std::string tip = toolTipText(description);
    if (!tip.empty()) {
        out.hasCaptionTip = true;
        out.captionTip = tip;
    }
    return out;
}

bool shortenParameterText(int32_t kind, const std::string& fullText, int available, const WidthFunction& width,
                          const std::function<std::string(const std::string&)>& shortenPath, std::string& display) {
    display = fullText;
    if (kind != kParameterDirectory && kind != kParameterRadioButtons && kind != kParameterEditBox) return false;
    if (width(fullText) <= available) return false;
    if (kind == kParameterDirectory) {
        // The shortened path is not measured again; fitting the column is left to `shortenPath`.
        // Without that function the full path is kept, cut to the byte limit, and the answer is
        // still true.
        display = cutUtf8(shortenPath ? shortenPath(fullText) : fullText, kShortTextLimit);
        return true;
    }
    // Cuts: the start, every blank, the end.
    std::vector<size_t> cuts{0};
    for (size_t i = 0; i < fullText.size(); ++i) {
        if (fullText[i] == ' ') cuts.push_back(i);
    }
    cuts.push_back(fullText.size());
    // `cuts` has at least the start and the end, so `last` is 1 or more.
    const int32_t last = static_cast<int32_t>(cuts.size()) - 1;
    // Measured with the dots, as they take room too. The search relies on a later cut never being
    // narrower than an earlier one.
    auto fits = [&](int32_t index) { return width(fullText.substr(0, cuts[index]) + "...") <= available; };
    int32_t index = last;
    while (index > 1 && !fits(index)) index = (index + 1) / 2;
    int32_t chosen = index;
    if (fits(index)) {
        // The halving went from at most 2 * index down to index, so the longest fitting cut lies
        // between them. With last 9 and cuts up to 4 fitting, the halving goes 9, 5, 3; the search
        // over 3 to 6 then rejects 5, accepts 4 and ends there.
        int32_t low = index, high = std::min(2 * index, last);
        while (low < high) {
            // Rounded up so that low = middle always advances; rounded down, low 2 and high 3
            // would repeat forever.
            const int32_t middle = (low + high + 1) / 2;
            if (fits(middle)) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        chosen = low;
    }
    // The first word when not even it fits; the cut before the chosen blank.
    if (chosen < 1) chosen = 1;
    display = fullText.substr(0, cuts[chosen]) + "...";
    return true;
}

// ---------------------------------------------------------------- text with links

std::vector<LinkTextPart> splitTextWithLinks(const char* content, const char* description) {
    std::vector<LinkTextPart> result;
    DynArray<RefString> parts;
    // Empty parts must be kept because the position tells links from plain text: "{here}" splits
    // into "", "here", "", which puts the link at the odd index 1.
    splitStringAny(content, "{}", parts, kSplitKeepEmpty);
    DynArray<RefString> actions;
    splitString(description, ';', actions, kSplitKeepEmpty);
    int32_t k = 0;
    for (int32_t i = 0; i < parts.count(); ++i) {
        // Skipped before an action is taken, so an empty pair of braces uses up no entry of the
        // action list.
        if (parts[i].empty()) continue;
        LinkTextPart part;
        part.text = parts[i].str();
        part.isLink = (i % 2) == 1;
        // A link past the end of the action list keeps an empty action.
        if (part.isLink && k < actions.count()) {
            part.action = trimSpan(actions[k].view(), whitespaceChars());
            ++k;
        }
        result.push_back(std::move(part));
    }
    return result;
}

std::vector<LinkTextPiece> flowLinkText(const std::vector<LinkTextPart>& parts, int32_t left, int32_t right,
                                        const std::function<int32_t(const std::string&, bool)>& measure) {
    std::vector<LinkTextPiece> pieces;
    int32_t x = left;  // where the next piece starts
    int32_t line = 0;
    for (size_t index = 0; index < parts.size(); ++index) {
        const LinkTextPart& part = parts[index];
        const std::string& text = part.text;
        std::string run;  // the words of this part on the current line
        const auto flush = [&] {
            if (run.empty()) return;
            const int32_t width = measure(run, part.isLink);
            pieces.push_back({index, run, x, line});
            x += width;
            run.clear();
        };
        size_t at = 0;
        while (at < text.size()) {
            // A word with the blanks before it; blanks at the part's end
            // are a word of their own, which never starts a line.
            size_t letters = text.find_first_not_of(' ', at);
            if (letters == std::string::npos) {
                // Trailing blanks are added without a fit check; they may pass `right`, but keep
                // the gap before the next part.
                run += text.substr(at);
                break;
            }
            size_t end = text.find(' ', letters);
            if (end == std::string::npos) end = text.size();
            std::string word = text.substr(at, end - at);
            at = end;
            // A word is moved down only if something already stands on the line. Otherwise a word
            // wider than the line would leave empty lines before it.
            const bool lineHasText = x > left || !run.empty();
            // Run and word are measured as one text, since widths of separate texts need not add
            // up exactly. The sum is taken in 64 bits so that a large width cannot overflow.
            if (lineHasText && static_cast<int64_t>(x) + measure(run + word, part.isLink) > right) {
                // Has to come before `x` and `line` change, because the finished run is placed
                // with their old values.
                flush();
                x = left;
                ++line;
                word.erase(0, word.find_first_not_of(' '));
            }
            run += word;
        }
        // A piece belongs to a single part, so the run ends here even in the middle of a line, and
        // `x` moves past it for the next part.
        flush();
    }
    return pieces;
}

}  // namespace FieldLogic
