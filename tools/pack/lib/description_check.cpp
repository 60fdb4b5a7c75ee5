// The packaging tool's check of a product tree (description_check.h).
#include "tools/pack/lib/description_check.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/xml.h"
#include "installer/core/condition_evaluator.h"
#include "installer/payload/file_tree_manager.h"
#include "tools/pack/lib/description_names.h"
#include "tools/pack/lib/tree_files.h"

namespace {

// Checks the description of a product tree and collects what the engine would ignore, drop or
// reject as findings, with a line number where one is known. checkProductTree hands the tree to a
// Checker, whose run() reads the description, scans the raw text for the lines of its tags, parses
// the same text and then walks the parsed tags. The tag index is the shared key: it selects both
// the scanned line and the facts gathered about the tag before the walk. The checks append to one
// list, which is sorted by line at the end. A description with an XML error is still checked for
// the tags the parser did complete.
constexpr const char* kRootElement = kDescriptionRootElement;

// Elements whose children are dialogs (or the tasks named after them): any
// tag name is a dialog's name.
constexpr const char* kDialogContainers[] = {"Dialogs", "UninstallDialogs", "SubDialogs", "TaskList"};

// Elements the engine finds wherever they stand (at any depth): an element
// of another name that holds them only groups them.
constexpr const char* kFoundAnywhere[] = {
    "ColourTheme", "DefValues",  "DiskSpaceInfo", "Environment", "ExitConfirmation", "FileSet",
    "Firewall",    "IniFiles",   "InstallationBinary", "InstallerControlVariables", "InstallerExcludeVariables",
    "Localization", "ModifyFiles", "ProductDesc", "Shortcuts", "UIConfiguration", "UninstallWildcards"};

// Attributes the engine evaluates as conditions.
constexpr const char* kConditionAttributes[] = {"Condition",   "AutoCondition",       "EnableCondition",
                                                "ShowCondition", "ShowDialogCondition", "Enable",
                                                "UseOld",      "Recalculate",         "ChangedDefault"};

// The types the dialog parsers know; any other is dropped at run time.
constexpr const char* kFieldTypes[] = {"Directory", "CheckBox",    "RadioButtons",  "InstallParameter", "EditBox",
                                       "Password",  "DiskSpace",   "TextWithLinks", "DropdownList"};
// The words a dialog's Special attribute may hold. checkAttributes splits the attribute at ';' and
// compares each part without regard to case.
constexpr const char* kDialogSpecials[] = {"BadFinish", "1",    "HasSubDialogs", "AutoNext", "Finish",
                                           "WeakCondition", "Busy", "Automated", "NoCaption", "ShowUI"};
// The full set of trigger types. The three narrower trigger lists further down are subsets of it,
// and checkTrigger relies on this one to leave before it looks at them, so a new type belongs here
// first.
constexpr const char* kTriggerTypes[] = {"VarChange",     "RunActions",      "VarReset",     "VarRecalculation",
                                         "StringReplace", "FileCheck",       "UI",           "FreeMemory",
                                         "DebugExpression", "ReadRegistry",  "DirectoryAccess", "ShowMessage",
                                         "PathCompare",   "ExitCode"};

// The lengths are compared first, which also keeps std::equal from reading past the end of b. The
// casts matter because std::tolower is undefined for negative values, which a plain char may hold
// for bytes above 127.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// N is deduced from the array, so a list can grow without a separate count to keep in step. The
// caller decides about case: element names and message kinds are compared exactly, attribute names
// and most attribute values are not.
template <size_t N>
bool listed(const char* const (&list)[N], std::string_view word, bool ignoreCase) {
    for (const char* entry : list) {
        if (ignoreCase ? equalsIgnoringCase(entry, word) : word == entry) return true;
    }
    return false;
}

// Where each start tag stands, in document order (the order in which the
// parser appends tags), found by a scan that follows the parser's own
// tokenising: processing instructions and comments are skipped, a tag runs
// from '<' to the next '>'. The scan also pairs closing tags with the
// elements they close.
struct TagScan {
    // Runs in parallel with startNames: both get one entry per start tag, so the same index serves
    // both and is also the index the parsed document uses for that tag.
    std::vector<int> startLines;        // line of the n-th start tag
    std::vector<std::string> startNames;
    // A closing tag whose name differs from the innermost element still open, with the lines of
    // both so that the finding can point at either end.
    struct Mismatch {
        int line;
        std::string closing;
        std::string open;
        int openLine;
    };
    std::vector<Mismatch> mismatches;
};

int lineAt(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The result is a view into the argument's characters, so the text passed in must outlive it.
// Blank or empty text gives an empty view; without that early return the arithmetic below would
// run on npos.
std::string_view trimBlank(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

TagScan scanTags(std::string_view text) {
    TagScan scan;
    // The elements still open, innermost last, each with its name and the line of its start tag.
    std::vector<std::pair<std::string, int>> open;
    // Lines are counted as the scan moves forward, never from the start again:
    // the scan stays linear in the size of the description.
    size_t counted = 0;
    int countedLine = 1;
    // Counts just the newlines between the previous call's offset and this one, so offsets must
    // not go backwards. That holds because it is called with the position of each '<' in the order
    // the scan meets them.
    auto lineOfOffset = [&](size_t offset) {
        countedLine += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                   text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        counted = offset;
        return countedLine;
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        // Processing instructions and comments are passed over before the general case, since a
        // '>' or a '<' inside them would otherwise be taken for tag limits and shift the index of
        // every later tag. One that is never closed ends the scan, as nothing after it can be told
        // apart.
        if (text.substr(lt, 2) == "<?") {
            const size_t end = text.find("?>", lt + 2);
            if (end == std::string_view::npos) break;
            pos = end + 2;
            continue;
        }
        if (text.substr(lt, 4) == "<!--") {
            const size_t end = text.find("-->", lt + 4);
            if (end == std::string_view::npos) break;
            pos = end + 3;
            continue;
        }
        const size_t gt = text.find('>', lt + 1);
        // A last tag without '>' is taken to run to the end of the text. It is still recorded, so
        // that an error in it can be given a line, and the loop ends after it.
        const size_t rawEnd = gt == std::string_view::npos ? text.size() : gt;
        const std::string_view raw = trimBlank(text.substr(lt + 1, rawEnd - lt - 1));
        const int line = lineOfOffset(lt);
        if (!raw.empty() && raw.front() == '/') {
            const std::string name(trimBlank(raw.substr(1)));
            if (!open.empty()) {
                if (open.back().first != name) {
                    scan.mismatches.push_back({line, name, open.back().first, open.back().second});
                }
                // The innermost element is popped even when the names differ, so the scan goes on
                // after a mismatch. In <a><b></a> the closing tag is reported against <b> and <a>
                // stays open. A closing tag with nothing open is passed over.
                open.pop_back();
            }
        } else {
            // The name ends at a blank or at '/', so "br/" and "br /" both give "br". With neither
            // present nameEnd is npos and the whole tag is the name.
            const size_t nameEnd = raw.find_first_of(" \t\r\n/");
            std::string name(raw.substr(0, nameEnd));
            scan.startLines.push_back(line);
            scan.startNames.push_back(name);
            // A tag that ends in '/' closes itself and must not go on the stack, or the next
            // closing tag would be compared with it. The name is moved here, after its copy went
            // into startNames.
            if (raw.empty() || raw.back() != '/') open.emplace_back(std::move(name), line);
        }
        if (gt == std::string_view::npos) break;
        pos = gt + 1;
    }
    return scan;
}

// The parser's messages name byte offsets ("at byte N"); a maker wants lines.
std::string withLines(const std::string& message, std::string_view text, int& firstLine) {
    static constexpr std::string_view kAtByte = "at byte ";
    std::string out;
    size_t from = 0;
    for (size_t at = message.find(kAtByte); at != std::string::npos; at = message.find(kAtByte, from)) {
        size_t end = at + kAtByte.size();
        size_t offset = 0;
        // Stopping once the offset has reached the text size keeps a long run of digits from
        // overflowing it; lineAt clamps whatever value results.
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])) && offset < text.size())
            offset = offset * 10 + static_cast<size_t>(message[end++] - '0');
        // No digit followed, so the words are ordinary message text and are copied as they stand.
        // from still moves past them, which keeps the search from finding the same place again.
        if (end == at + kAtByte.size()) {
            out += message.substr(from, end - from);
        } else {
            const int line = lineAt(text, offset);
            if (firstLine == 0) firstLine = line;
            out += message.substr(from, at - from) + "on line " + std::to_string(line);
        }
        from = end;
    }
    return out + message.substr(from);
}

// The trigger types a DefValues section accepts; any other is dropped there.
constexpr const char* kDefValuesTriggerTypes[] = {"VarChange", "RunActions", "VarReset", "DebugExpression",
                                                  "ReadRegistry"};
// Trigger types that need a Value (the others run without one).
constexpr const char* kTriggerTypesWithoutValue[] = {"VarReset", "VarRecalculation", "FreeMemory", "DirectoryAccess",
                                                     "PathCompare"};
// Trigger types that act on the variable their Variable attribute names.
constexpr const char* kTriggerTypesOnVariable[] = {"VarChange", "VarReset",        "VarRecalculation", "StringReplace",
                                                   "FileCheck", "DirectoryAccess", "PathCompare"};
// The points accepted in a dialog trigger's EvaluateOn, compared without regard to case. Set and
// EvalDlg are accepted too, although the findings suggest just the other five.
constexpr const char* kEvaluationPoints[] = {"Start", "Set", "Dynamic", "End", "DlgEval", "EvalDlg", "Button"};
// The values a UI trigger may have, compared without regard to case.
constexpr const char* kUIActions[] = {"hide", "show", "iconize", "maximize", "update"};
// The kinds a ShowMessage trigger gives in its Variable attribute. These are compared with case,
// so "info" is reported as none of the three.
constexpr const char* kMessageKinds[] = {"INFO", "WARNING", "ERROR"};
// What a trigger's Value holds at most (longer: the trigger is dropped).
constexpr size_t kTriggerTextLimit = 1023;
// The longest variable name a reference may give; a longer one is cut.
constexpr size_t kVariableNameLimit = 1023;

// Holds the state of one check: the text, its scan, the parsed document and the facts derived from
// them. run() fills these in order and the private checks read them. Nothing is cleared between
// runs, so an object serves for a single run.
class Checker {
public:
    // root is the tree to look into; file is just the name that the findings carry.
    Checker(std::string root, std::string file) : root_(std::move(root)), file_(std::move(file)) {}

    std::vector<DescriptionFinding> run() {
        // The resolved root is passed along with the given one to every inspection of a tree
        // entry, the listed files included, so it has to be set before the first of them.
        realRoot_ = resolveTreeRoot(root_);
        const TreeEntry description = inspectTreeEntry(root_, realRoot_, kTreeDescriptionFile);
        // A refused entry is reported with its own reason and apart from one that is missing or
        // unreadable. In both cases there is no text to check, so this one finding is the whole
        // result.
        if (description.kind == TreeEntryKind::Refused) {
            add(0, "the description " + description.reason + "; it is not read");
            return findings_;
        }
        std::string readError;
        if (description.kind != TreeEntryKind::RegularFile ||
            !readTreeFile(description.path, text_, readError)) {
            add(0, "cannot read the description (a product tree holds it as " + std::string(kTreeDescriptionFile) +
                       " at its root)");
            return findings_;
        }
        // Scanned before parsing, because the findings about parse errors already need the tag
        // lines.
        scan_ = scanTags(text_);

        ErrorChain err;
        if (!document_.ParseBuffer(text_, -1, kXmlStrictAll, err)) {
            // The innermost record is the parser's own reason; the outer ones
            // name the file and the parent tag.
            const ErrorRecord* reason = err.head();
            while (reason != nullptr && reason->next != nullptr) reason = reason->next;
            int line = 0;
            std::string message = withLines(reason != nullptr ? reason->message : "unknown", text_, line);
            // Without an offset in the message: the parse stopped at the tag
            // after the last one it completed.
            const auto failedTag = static_cast<size_t>(document_.GetTagCount());
            if (line == 0 && failedTag < scan_.startLines.size()) line = scan_.startLines[failedTag];
            add(line, "XML error: " + message);
        }
        for (const TagScan::Mismatch& mismatch : scan_.mismatches) {
            add(mismatch.line, "closing tag </" + mismatch.closing + "> does not match <" + mismatch.open +
                                   "> opened on line " + std::to_string(mismatch.openLine));
        }
        // checkDocument reads tag 0 without asking, so at least one tag must exist. After a parse
        // error this still reports on the tags read so far.
        if (document_.GetTagCount() > 0) checkDocument();
        // The checks run per tag and then per topic, so findings arrive out of line order. The
        // stable sort keeps those of one line in the order they were found, and findings without a
        // line (0) come first.
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const DescriptionFinding& a, const DescriptionFinding& b) { return a.line < b.line; });
        return findings_;
    }

private:
    // A line of 0 means that no line is known; formatFinding then prints none.
    void add(int line, std::string message) { findings_.push_back({file_, line, std::move(message)}); }

    // The scan and the parser count tags separately, so the name is compared as well as the index.
    // Should the two ever disagree, the finding gets 0 rather than a misleading line. A negative
    // tag becomes a huge index and gives 0 too.
    int lineOf(int32_t tag) const {
        const auto index = static_cast<size_t>(tag);
        if (index < scan_.startLines.size() && scan_.startNames[index] == document_.GetName(tag))
            return scan_.startLines[index];
        return 0;
    }

    // A dialog is recognised by its parent alone, whatever its own name; the root has no parent
    // and is none.
    bool isDialog(int32_t tag) const {
        const int32_t parent = document_.GetParent(tag);
        return parent >= 0 && listed(kDialogContainers, document_.GetName(parent), false);
    }

    // Facts about every tag gathered in one pass each, so that no check walks
    // up or down the tree per tag (a deeply nested description stays linear).
    void gatherTagFacts() {
        const auto count = static_cast<size_t>(document_.GetTagCount());
        inFileSet_.assign(count, false);
        holdsFoundAnywhere_.assign(count, false);
        // A parent always stands before its children in the table.
        for (size_t tag = 0; tag < count; ++tag) {
            const int32_t parent = document_.GetParent(static_cast<int32_t>(tag));
            if (parent >= 0) {
                const auto up = static_cast<size_t>(parent);
                // Passes the fact down from parent to child, so an FN grouped several levels below
                // a FileSet is marked. The FileSet element itself is not marked by its own name.
                inFileSet_[tag] = inFileSet_[up] || std::strcmp(document_.GetName(parent), "FileSet") == 0;
            }
            elementNames_.insert(document_.GetName(static_cast<int32_t>(tag)));
        }
        // Runs backwards so that children are finished before their parent and the fact can climb
        // through any number of levels. For <Group><Inner><Shortcuts/></Inner></Group>, Shortcuts
        // marks Inner, and Inner then marks Group.
        for (size_t tag = count; tag-- > 0;) {
            const int32_t parent = document_.GetParent(static_cast<int32_t>(tag));
            if (parent < 0) continue;
            if (holdsFoundAnywhere_[tag] || listed(kFoundAnywhere, document_.GetName(static_cast<int32_t>(tag)), false))
                holdsFoundAnywhere_[static_cast<size_t>(parent)] = true;
        }
        // The words of the description outside tag names: a named section is
        // named there (a button's "Run:" action, a trigger's Value).
        size_t at = 0;
        // ':' and ';' are not word characters, so an action such as "Run:Setup;Close" yields the
        // words Run, Setup and Close, and <Setup> counts as named.
        auto isWordChar = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        };
        while (at < text_.size()) {
            if (!isWordChar(text_[at])) {
                ++at;
                continue;
            }
            const size_t begin = at;
            while (at < text_.size() && isWordChar(text_[at])) ++at;
            const char before = begin > 0 ? text_[begin - 1] : '\0';
            // A word right after '<' or '/' is skipped because it is most likely a tag's own name,
            // and an element must not vouch for itself. The words come from the raw text, so
            // attribute names and comments contribute as well.
            if (before != '<' && before != '/') namedWords_.insert(std::string(text_.substr(begin, at - begin)));
        }
    }

    void checkDocument() {
        const int32_t root = 0;
        gatherTagFacts();
        // A wrong root is reported, but the walk goes on, so that the maker sees the other
        // findings in the same run.
        if (std::strcmp(document_.GetName(root), kRootElement) != 0) {
            add(lineOf(root), "the root element is <" + std::string(document_.GetName(root)) + ">; the engine reads <" +
                                  kRootElement + "> only, so nothing of this description would be used");
        }
        for (int32_t tag = 0; tag < document_.GetTagCount(); ++tag) {
            checkNames(tag);
            checkAttributes(tag);
            checkReferences(tag);
            // The name is compared without regard to case here, while DefValues and the dialog
            // containers are compared exactly inside checkTrigger.
            if (equalsIgnoringCase(document_.GetName(tag), "Trigger")) checkTrigger(tag);
            if (equalsIgnoringCase(document_.GetName(tag), "Button")) checkButtonActions(tag);
        }
        checkFiles();
        checkUninstallSettings();
    }

    // Reports an element unless one of the exemptions applies. The root is left out because
    // checkDocument judges it, and dialogs because their names are free.
    void checkNames(int32_t tag) {
        const std::string name = document_.GetName(tag);
        if (tag == 0 || isDialog(tag) || isKnownDescriptionName(name, false)) return;
        // Run-action groups and other named sections sit right under the root.
        if (document_.GetParent(tag) == 0 && namedWords_.count(name) != 0) return;
        if (holdsFoundAnywhere_[static_cast<size_t>(tag)]) return;
        add(lineOf(tag), "unknown element <" + name + ">: the engine does not read it");
    }

    // Judges attributes by name first and then by what their value must be. An unknown attribute
    // gets that one finding and its value is not looked at further, though checkReferences still
    // reads it.
    void checkAttributes(int32_t tag) {
        const std::string element = document_.GetName(tag);
        for (const PXMLAttribute& attribute : document_.GetAttributes(tag)) {
            const std::string name = attribute.name;
            if (!isKnownDescriptionName(name, true)) {
                add(lineOf(tag), "unknown attribute " + name + " on <" + element + ">: the engine does not read it");
                continue;
            }
            const std::string value = attribute.value != nullptr ? attribute.value : "";
            // A choice field keeps one condition per choice, and a
            // DirectoryAccess trigger one per path in its Value, separated
            // by '|'.
            const bool perChoice = equalsIgnoringCase(name, "Enable") && equalsIgnoringCase(element, "Field");
            const bool directoryConditions = equalsIgnoringCase(name, "Value") &&
                                             equalsIgnoringCase(element, "Trigger") &&
                                             equalsIgnoringCase(attributeOr(tag, "Type"), "DirectoryAccess");
            if (listed(kConditionAttributes, name, true) || directoryConditions) {
                size_t from = 0;
                const bool split = perChoice || directoryConditions;
                // Checks the part before each '|' and then the remainder. "[A]=1||[B]=2" gives
                // "[A]=1", an empty part and "[B]=2"; checkCondition ignores the empty one, so a
                // choice may go without a condition. When the value is not to be split, bar is
                // npos from the start and the whole value is checked once.
                for (size_t bar = split ? value.find('|') : std::string::npos;; bar = value.find('|', from)) {
                    checkCondition(tag, name, value.substr(from, bar == std::string::npos ? std::string::npos
                                                                                          : bar - from));
                    if (bar == std::string::npos) break;
                    from = bar + 1;
                }
            }
            // An unknown trigger type is reported here, which is why checkTrigger returns without
            // a word for the same trigger.
            if (equalsIgnoringCase(name, "Type")) {
                if (equalsIgnoringCase(element, "Field") && !listed(kFieldTypes, value, true))
                    add(lineOf(tag), "field of unknown type \"" + value + "\"");
                if (equalsIgnoringCase(element, "Trigger") && !listed(kTriggerTypes, value, true))
                    add(lineOf(tag), "trigger of unknown type \"" + value + "\"");
            }
            // Special is judged on dialogs alone. Empty parts, such as the one between two
            // semicolons, are skipped.
            if (equalsIgnoringCase(name, "Special") && isDialog(tag)) {
                std::string_view rest = value;
                while (!rest.empty()) {
                    const size_t semicolon = rest.find(';');
                    const std::string_view token = rest.substr(0, semicolon);
                    if (!token.empty() && !listed(kDialogSpecials, token, true))
                        add(lineOf(tag), "dialog <" + element + "> of unknown kind \"" + std::string(token) + "\"");
                    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
                }
            }
        }
    }

    // The fallback stands in for an absent attribute; one that is present but empty is returned as
    // empty.
    std::string attributeOr(int32_t tag, const char* name, const char* fallback = "") const {
        const char* value = document_.GetAttribute(tag, name);
        return value != nullptr ? value : fallback;
    }

    // A condition is evaluated after its references are expanded; each
    // reference is stood in for by a value here, so only the language
    // itself is judged, by the engine's own evaluator. The evaluator lets a
    // missing ')' or closing quote pass (the condition then means something
    // else than it reads); both are reported here.
    void checkCondition(int32_t tag, const std::string& attribute, const std::string& condition) {
        if (trimBlank(condition).empty()) return;
        std::string expanded;
        for (size_t i = 0; i < condition.size(); ++i) {
            // A '[' that does not start a reference stays in the text, and the evaluator judges it
            // like any other character. "[NAME]=1" is evaluated as "0=1".
            if (condition[i] == '[' && startsReference(condition, i)) {
                const size_t close = condition.find(']', i);
                if (close == std::string::npos) return;  // reported as an unclosed reference
                expanded += '0';
                i = close;
            } else {
                expanded += condition[i];
            }
        }
        const std::string where = attribute + "=\"" + condition + "\" on <" + document_.GetName(tag) + ">";
        size_t position = 0;
        const int32_t value = evaluateConditionText(expanded, position);
        // The evaluator sets position to where it stopped, so anything but blanks after it did not
        // take part in the result. The finding quotes this rest from the expanded text, where a
        // reference shows as 0.
        const std::string_view rest = trimBlank(std::string_view(expanded).substr(position));
        if (value == kConditionError) {
            add(lineOf(tag), where + " is not a valid condition");
            return;
        }
        if (!rest.empty()) {
            add(lineOf(tag), where + ": the condition ends before \"" + std::string(rest) + "\", which is ignored");
            return;
        }
        int open = 0;
        for (size_t i = 0; i < expanded.size(); ++i) {
            // Quoted text is jumped over so that brackets inside it are not counted. In "(0='('"
            // the second '(' is quoted, the count ends at 1 and the missing ')' is reported.
            if (expanded[i] == '\'') {
                const size_t close = expanded.find('\'', i + 1);
                if (close == std::string::npos) {
                    add(lineOf(tag), where + ": a quoted text is not closed with '");
                    return;
                }
                i = close;
            } else if (expanded[i] == '(') {
                ++open;
            } else if (expanded[i] == ')') {
                --open;
            }
        }
        if (open > 0) add(lineOf(tag), where + ": a '(' is not closed with ')'");
    }

    // Tells a reference from a plain '[' by the character after it. Conditions and reference
    // checks share this rule, so that what checkCondition leaves to the reference check is indeed
    // reported there.
    static bool startsReference(std::string_view text, size_t at) {
        if (at + 1 >= text.size()) return true;  // a '[' that ends the text opens a reference
        const char next = text[at + 1];
        return std::isalnum(static_cast<unsigned char>(next)) || next == '_' || next == '$' || next == '/' ||
               next == '?';
    }

    void checkReferenceText(int32_t tag, std::string_view text, const std::string& where) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '[' || !startsReference(text, i)) continue;
            const size_t close = text.find(']', i);
            // The search for ']' would fail for every later '[' too, so one finding is enough and
            // the check of this text ends. At most 40 characters are quoted to keep the message
            // short.
            if (close == std::string_view::npos) {
                add(lineOf(tag), "variable reference \"" + std::string(text.substr(i, 40)) + "\" in " + where +
                                     " is not closed with ']'");
                return;
            }
            // close - i - 1 is the length between the brackets: for "[NAME]" with i at 0 and close
            // at 5 it is 4. A name of exactly the limit still passes.
            if (close - i - 1 > kVariableNameLimit) {
                add(lineOf(tag), "variable reference \"" + std::string(text.substr(i, 40)) + "...\" in " + where +
                                     " names more than " + std::to_string(kVariableNameLimit) +
                                     " characters; the engine cuts the name");
            }
            i = close;
        }
    }

    void checkReferences(int32_t tag) {
        const std::string element = document_.GetName(tag);
        if (const char* text = document_.GetText(tag); text != nullptr)
            checkReferenceText(tag, text, "the text of <" + element + ">");
        for (const PXMLAttribute& attribute : document_.GetAttributes(tag)) {
            if (attribute.value != nullptr)
                checkReferenceText(tag, attribute.value, std::string(attribute.name) + " on <" + element + ">");
        }
    }

    // Compares with case against the names of all elements in the document, at any depth, as
    // gatherTagFacts collected them. An empty name matches nothing.
    bool namesSection(std::string_view name) const {
        return !name.empty() && elementNames_.count(std::string(name)) != 0;
    }

    // A trigger that the engine drops when it reads it, or that then does
    // nothing: the reason is the one the engine would only write to its log.
    void checkTrigger(int32_t tag) {
        const int line = lineOf(tag);
        // A trigger without a Type counts as VarChange, so the checks below apply to it as such.
        const std::string type = attributeOr(tag, "Type", "VarChange");
        const char* variable = document_.GetAttribute(tag, "Variable");
        const char* value = document_.GetAttribute(tag, "Value");
        const char* text = document_.GetText(tag);
        const bool hasText = text != nullptr && text[0] != '\0';
        const bool hasVariable = variable != nullptr && variable[0] != '\0';
        const int32_t parent = document_.GetParent(tag);
        const bool inDefValues = parent >= 0 && std::strcmp(document_.GetName(parent), "DefValues") == 0;
        const std::string what = "the " + type + " trigger";
        if (!listed(kTriggerTypes, type, true)) return;  // reported as a trigger of unknown type
        if (value != nullptr && std::strlen(value) > kTriggerTextLimit) {
            add(line, what + " is dropped: its Value has more than " + std::to_string(kTriggerTextLimit) +
                          " characters");
            return;
        }

        if (inDefValues) {
            if (!listed(kDefValuesTriggerTypes, type, true)) {
                add(line, what + " is dropped in <DefValues>, which runs only VarChange, RunActions, VarReset, "
                                 "DebugExpression and ReadRegistry triggers (they run while the description loads, "
                                 "before any page or message can be shown); put it in a dialog");
                return;
            }
            // Presence decides here, not content. VarReset needs just a Variable, RunActions and
            // DebugExpression just a Value, the others both. A Variable that is present but empty
            // is accepted at this point and caught further down as a trigger that does nothing.
            const bool accepted = (equalsIgnoringCase(type, "VarReset") || value != nullptr) &&
                                  (variable != nullptr || equalsIgnoringCase(type, "RunActions") ||
                                   equalsIgnoringCase(type, "DebugExpression"));
            if (!accepted) {
                add(line, what + " in <DefValues> is dropped: it needs a Variable" +
                              std::string(equalsIgnoringCase(type, "VarReset") ? "" : " and a Value"));
                return;
            }
        } else if (!isDialog(parent)) {
            add(line, "a <Trigger> under <" + std::string(parent >= 0 ? document_.GetName(parent) : "") +
                          "> is never run: triggers belong in a dialog or in <DefValues>");
            return;
        } else {
            const std::string points = attributeOr(tag, "EvaluateOn");
            // An unknown point beside a known one is reported without ending the check:
            // "Start;Later" gives one finding and the trigger is examined further. "Later" alone
            // gives two, the unknown point and the dropped trigger.
            bool anyPoint = false;
            std::string_view rest = points;
            while (!rest.empty()) {
                const size_t semicolon = rest.find(';');
                const std::string_view token = rest.substr(0, semicolon);
                if (listed(kEvaluationPoints, token, true)) {
                    anyPoint = true;
                } else if (!token.empty()) {
                    add(line, what + " has an unknown evaluation point \"" + std::string(token) +
                                  "\" in EvaluateOn (Start, Dynamic, End, DlgEval or Button)");
                }
                rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
            }
            if (!anyPoint) {
                add(line, what + " is dropped: its EvaluateOn names no evaluation point (Start, Dynamic, End, "
                                 "DlgEval or Button), so it never runs");
                return;
            }
            // An empty Value is enough to pass here; the cases below decide whether it makes sense
            // for the type.
            if (value == nullptr && !listed(kTriggerTypesWithoutValue, type, true)) {
                add(line, what + " is dropped: it needs a Value");
                return;
            }
        }

        // The branches are tried in order and one at most is taken, so a StringReplace that lacks
        // both a Variable and a text to replace is reported for the Variable alone.
        if (listed(kTriggerTypesOnVariable, type, true) && !hasVariable) {
            add(line, what + " does nothing: it names no Variable to act on");
        } else if (equalsIgnoringCase(type, "ShowMessage")) {
            if (!hasText || value == nullptr || value[0] == '\0' || !hasVariable) {
                add(line, what + " does nothing: it needs Variable (the kind: INFO, WARNING or ERROR), Value (the "
                                 "title) and the message as its text");
            } else if (!listed(kMessageKinds, variable, false)) {
                add(line, what + " shows an information message: its Variable \"" + std::string(variable) +
                              "\" is none of INFO, WARNING and ERROR (the kind of message, not a variable)");
            }
            // Independent of the check before it, so a ShowMessage trigger can get two findings,
            // for example a wrong kind and a reference in its text.
            if (hasText && std::string_view(text).find('[') != std::string_view::npos) {
                add(line, what + " shows its text as written: references such as [NAME] are not expanded in a "
                                 "message");
            }
        } else if (equalsIgnoringCase(type, "StringReplace") && value != nullptr && value[0] == '\0') {
            add(line, what + " does nothing: its Value (the text to replace) is empty");
        } else if ((equalsIgnoringCase(type, "DirectoryAccess") || equalsIgnoringCase(type, "PathCompare")) &&
                   !hasText) {
            add(line, what + " does nothing: it needs the paths as its text");
        } else if (equalsIgnoringCase(type, "RunActions") && value != nullptr && !namesSection(value)) {
            add(line, what + " runs nothing: the description has no <" + std::string(value) + "> run actions");
        } else if (equalsIgnoringCase(type, "UI") && value != nullptr && !listed(kUIActions, value, true)) {
            add(line, what + " does nothing: \"" + std::string(value) +
                          "\" is no window action (hide, show, iconize, maximize or update)");
        } else if (equalsIgnoringCase(type, "ReadRegistry")) {
            add(line, what + " does nothing on this system: there is no registry to read");
        }
    }

    // "Run:" parts of a button's action name run actions by element name.
    void checkButtonActions(int32_t tag) {
        const std::string action = attributeOr(tag, "Action");
        std::string_view rest = action;
        while (!rest.empty()) {
            const size_t semicolon = rest.find(';');
            const std::string_view part = rest.substr(0, semicolon);
            if (part.size() >= 4 && equalsIgnoringCase(part.substr(0, 4), "Run:") && !namesSection(part.substr(4))) {
                add(lineOf(tag), "the button action \"" + std::string(part) + "\" runs nothing: the description has no <" +
                                     std::string(part.substr(4)) + "> run actions");
            }
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        }
    }

    // okIfMissing excuses a missing entry alone: one that is refused, or a directory where a file
    // is expected, is reported all the same.
    void checkListedPath(int32_t tag, const std::string& listedText, bool okIfMissing, bool directoryAllowed) {
        const TreeEntry entry = inspectTreeEntry(root_, realRoot_, listedText);
        switch (entry.kind) {
            case TreeEntryKind::Refused:
                add(lineOf(tag), "\"" + listedText + "\" " + entry.reason + "; it is not packed");
                break;
            case TreeEntryKind::Missing:
                if (!okIfMissing) add(lineOf(tag), "\"" + listedText + "\" is not in the tree");
                break;
            case TreeEntryKind::Directory:
                if (!directoryAllowed) add(lineOf(tag), "\"" + listedText + "\" is a directory, not a file");
                break;
            case TreeEntryKind::RegularFile:
                break;
        }
    }

    // The alias an FN is served under, as the tree manager derives it.
    std::string aliasOf(int32_t tag, const char* text) const {
        if (const char* alias = document_.GetAttribute(tag, "Alias"); alias != nullptr) return alias;
        std::string derived;
        for (const char* c = text; *c != '\0'; ++c) {
            if (*c != '/' && *c != ':' && *c != '\\') derived += *c;
        }
        return derived;
    }

    void checkFiles() {
        // The first path seen for an alias and its line, kept so that a later finding can name
        // both places.
        struct Listed {
            std::string path;
            int line;
        };
        std::unordered_map<std::string, Listed> aliases;
        for (int32_t tag = 0; tag < document_.GetTagCount(); ++tag) {
            const char* name = document_.GetName(tag);
            const char* text = document_.GetText(tag);
            if (text == nullptr) continue;
            if (std::strcmp(name, "FN") == 0 && inFileSet_[static_cast<size_t>(tag)]) {
                const char* okText = document_.GetAttribute(tag, "OkIfMissing");
                // OkIfMissing goes through std::atoi, so any non-zero number turns it on, while a
                // word such as "yes" counts as 0.
                checkListedPath(tag, text, okText != nullptr && std::atoi(okText) != 0, false);
                std::string path = text;
                (void)cleanPath(path.data());
                // cleanPath works on the characters in place and may shorten the text, so the
                // string is cut at the new terminating null. Without this, paths that became equal
                // could still differ in the bytes left behind it.
                path.resize(std::strlen(path.c_str()));
                const std::string alias = aliasOf(tag, text);
                // try_emplace keeps the first entry and leaves it unchanged on a repeat, so later
                // entries are compared with the first one listed. The same cleaned path listed
                // twice under one alias is not reported.
                const auto [found, added] = aliases.try_emplace(alias, Listed{path, lineOf(tag)});
                if (!added && found->second.path != path) {
                    add(lineOf(tag), "the alias \"" + alias + "\" is listed again for \"" + path + "\" (line " +
                                         std::to_string(found->second.line) + " lists it for \"" +
                                         found->second.path +
                                         "\"): the engine keeps one file per alias, so one of them is never "
                                         "installed");
                }
            } else if (std::strcmp(name, "InstallationBinary") == 0) {
                // Unlike an FN, this entry may be a directory, but it must exist.
                checkListedPath(tag, text, false, true);
            }
        }
    }

    // Only a product that installs files (an FN with a destination) needs an
    // action log and an uninstall command; a host of components or a
    // description that only shows pages has nothing to remove.
    bool installsFiles() const {
        for (int32_t tag = 0; tag < document_.GetTagCount(); ++tag) {
            if (std::strcmp(document_.GetName(tag), "FN") == 0 && document_.GetAttribute(tag, "Dest") != nullptr)
                return true;
        }
        return false;
    }

    void checkUninstallSettings() {
        // With another root element the engine would use nothing of the description, which is
        // already reported, so findings about single settings would add nothing.
        if (std::strcmp(document_.GetName(0), kRootElement) != 0 || !installsFiles()) return;
        struct Setting {
            const char* path;
            const char* what;
        };
        for (const Setting& setting :
             {Setting{"Installation/Uninstall/InstallLogFile", "no action log is set (Installation/Uninstall/"
                                                               "InstallLogFile): nothing can be reverted or "
                                                               "uninstalled"},
              Setting{"Installation/Uninstall/UninstallCmd",
                      "no uninstall command is set (Installation/Uninstall/UninstallCmd): the installation "
                      "cannot be removed"}}) {
            const int32_t tag = document_.FindChildPath(0, setting.path);
            const char* text = tag >= 0 ? document_.GetText(tag) : nullptr;
            // An element that is there but blank is reported on its own line; one that is absent
            // has no line and gets 0.
            if (text == nullptr || trimBlank(text).empty()) add(tag >= 0 ? lineOf(tag) : 0, setting.what);
        }
    }

    std::string root_;
    // Result of resolveTreeRoot for root_, handed to inspectTreeEntry together with it.
    std::string realRoot_;
    std::string file_;
    // The description as read. The scan, the line lookups and the collection of words all work on
    // this same text, so it must not change after run() has read it.
    std::string text_;
    TagScan scan_;
    PXML document_;
    // Indexed by tag like the vector after it; both are sized in gatherTagFacts and stay empty
    // until then.
    std::vector<bool> inFileSet_;
    std::vector<bool> holdsFoundAnywhere_;
    // Words found outside tag names, used by checkNames to accept named sections under the root.
    std::unordered_set<std::string> namedWords_;
    // The name of each element in the document, the set in which namesSection looks up run
    // actions.
    std::unordered_set<std::string> elementNames_;
    std::vector<DescriptionFinding> findings_;
};

}  // namespace

// The joined path serves as the label of the findings. An empty result means that no check found
// anything to report.
std::vector<DescriptionFinding> checkProductTree(const std::string& root) {
    const RefString file = joinPath(root, kTreeDescriptionFile);
    Checker checker(root, file.c_str());
    return checker.run();
}

// Gives "file:12: message", or "file: message" when the finding has no line.
std::string formatFinding(const DescriptionFinding& finding) {
    if (finding.line <= 0) return finding.file + ": " + finding.message;
    return finding.file + ":" + std::to_string(finding.line) + ": " + finding.message;
}
