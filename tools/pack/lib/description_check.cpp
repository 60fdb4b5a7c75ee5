// The packaging tool's check of a product tree (description_check.h).
#include "tools/pack/lib/description_check.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/paths.h"
#include "foundation/xml.h"
#include "installer/core/condition_evaluator.h"
#include "installer/payload/file_tree_manager.h"
#include "tools/pack/lib/description_names.h"

namespace {

constexpr char kRootElement[] = "ZyndoGroupInstallation";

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
constexpr const char* kDialogSpecials[] = {"BadFinish", "1",    "HasSubDialogs", "AutoNext", "Finish",
                                           "WeakCondition", "Busy", "Automated", "NoCaption", "ShowUI"};
constexpr const char* kTriggerTypes[] = {"VarChange",     "RunActions",      "VarReset",     "VarRecalculation",
                                         "StringReplace", "FileCheck",       "UI",           "FreeMemory",
                                         "DebugExpression", "ReadRegistry",  "DirectoryAccess", "ShowMessage",
                                         "PathCompare",   "ExitCode"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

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
    std::vector<int> startLines;        // line of the n-th start tag
    std::vector<std::string> startNames;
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

std::string_view trimBlank(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

TagScan scanTags(std::string_view text) {
    TagScan scan;
    std::vector<std::pair<std::string, int>> open;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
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
        const size_t rawEnd = gt == std::string_view::npos ? text.size() : gt;
        const std::string_view raw = trimBlank(text.substr(lt + 1, rawEnd - lt - 1));
        const int line = lineAt(text, lt);
        if (!raw.empty() && raw.front() == '/') {
            const std::string name(trimBlank(raw.substr(1)));
            if (!open.empty()) {
                if (open.back().first != name) {
                    scan.mismatches.push_back({line, name, open.back().first, open.back().second});
                }
                open.pop_back();
            }
        } else {
            const size_t nameEnd = raw.find_first_of(" \t\r\n/");
            std::string name(raw.substr(0, nameEnd));
            scan.startLines.push_back(line);
            scan.startNames.push_back(name);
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
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])) && offset < text.size())
            offset = offset * 10 + static_cast<size_t>(message[end++] - '0');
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

class Checker {
public:
    Checker(std::string root, std::string file) : root_(std::move(root)), file_(std::move(file)) {}

    std::vector<DescriptionFinding> run() {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            add(0, "cannot read the description (a product tree holds it as " + std::string(kTreeDescriptionFile) +
                       " at its root)");
            return findings_;
        }
        std::ostringstream content;
        content << in.rdbuf();
        text_ = content.str();
        scan_ = scanTags(text_);

        ErrorChain err;
        if (!document_.ParseFileStrict(file_.c_str(), kXmlStrictAll, err)) {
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
        if (document_.GetTagCount() > 0) checkDocument();
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const DescriptionFinding& a, const DescriptionFinding& b) { return a.line < b.line; });
        return findings_;
    }

private:
    void add(int line, std::string message) { findings_.push_back({file_, line, std::move(message)}); }

    int lineOf(int32_t tag) const {
        const auto index = static_cast<size_t>(tag);
        if (index < scan_.startLines.size() && scan_.startNames[index] == document_.GetName(tag))
            return scan_.startLines[index];
        return 0;
    }

    bool isUnder(int32_t tag, const char* ancestor) const {
        for (int32_t at = document_.GetParent(tag); at >= 0; at = document_.GetParent(at)) {
            if (std::strcmp(document_.GetName(at), ancestor) == 0) return true;
        }
        return false;
    }

    bool isDialog(int32_t tag) const {
        const int32_t parent = document_.GetParent(tag);
        return parent >= 0 && listed(kDialogContainers, document_.GetName(parent), false);
    }

    // A named run-action group (and the like: an element the description
    // names elsewhere, in a button's "Run:" action or a trigger) is read by
    // its name.
    bool isNamedElsewhere(std::string_view name) const {
        size_t at = 0;
        while ((at = text_.find(name, at)) != std::string::npos) {
            const char before = at > 0 ? text_[at - 1] : '\0';
            const char after = at + name.size() < text_.size() ? text_[at + name.size()] : '\0';
            if (before != '<' && before != '/' && !std::isalnum(static_cast<unsigned char>(after)) && after != '_')
                return true;
            at += name.size();
        }
        return false;
    }

    void checkDocument() {
        const int32_t root = 0;
        if (std::strcmp(document_.GetName(root), kRootElement) != 0) {
            add(lineOf(root), "the root element is <" + std::string(document_.GetName(root)) + ">; the engine reads <" +
                                  kRootElement + "> only, so nothing of this description would be used");
        }
        for (int32_t tag = 0; tag < document_.GetTagCount(); ++tag) {
            checkNames(tag);
            checkAttributes(tag);
            checkReferences(tag);
        }
        checkFiles();
        checkUninstallSettings();
    }

    bool groupsFoundAnywhere(int32_t tag) {
        std::vector<int32_t> subtree;
        (void)document_.VisitSubtree(tag, 0, &subtree);
        for (int32_t inner : subtree) {
            if (inner != tag && listed(kFoundAnywhere, document_.GetName(inner), false)) return true;
        }
        return false;
    }

    void checkNames(int32_t tag) {
        const std::string name = document_.GetName(tag);
        if (tag == 0 || isDialog(tag) || isKnownDescriptionName(name, false)) return;
        // Run-action groups and other named sections sit right under the root.
        if (document_.GetParent(tag) == 0 && isNamedElsewhere(name)) return;
        if (groupsFoundAnywhere(tag)) return;
        add(lineOf(tag), "unknown element <" + name + ">: the engine does not read it");
    }

    void checkAttributes(int32_t tag) {
        const std::string element = document_.GetName(tag);
        for (const PXMLAttribute& attribute : document_.GetAttributes(tag)) {
            const std::string name = attribute.name;
            if (!isKnownDescriptionName(name, true)) {
                add(lineOf(tag), "unknown attribute " + name + " on <" + element + ">: the engine does not read it");
                continue;
            }
            const std::string value = attribute.value != nullptr ? attribute.value : "";
            if (listed(kConditionAttributes, name, true)) {
                // A choice field keeps one condition per choice, separated by '|'.
                const bool perChoice = equalsIgnoringCase(name, "Enable") && equalsIgnoringCase(element, "Field");
                size_t from = 0;
                for (size_t bar = perChoice ? value.find('|') : std::string::npos;; bar = value.find('|', from)) {
                    checkCondition(tag, name, value.substr(from, bar == std::string::npos ? std::string::npos
                                                                                          : bar - from));
                    if (bar == std::string::npos) break;
                    from = bar + 1;
                }
            }
            if (equalsIgnoringCase(name, "Type")) {
                if (equalsIgnoringCase(element, "Field") && !listed(kFieldTypes, value, true))
                    add(lineOf(tag), "field of unknown type \"" + value + "\"");
                if (equalsIgnoringCase(element, "Trigger") && !listed(kTriggerTypes, value, true))
                    add(lineOf(tag), "trigger of unknown type \"" + value + "\"");
            }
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

    // A condition is evaluated after its references are expanded; each
    // reference is stood in for by a value here, so only the language
    // itself is judged.
    void checkCondition(int32_t tag, const std::string& attribute, const std::string& condition) {
        if (trimBlank(condition).empty()) return;
        std::string expanded;
        for (size_t i = 0; i < condition.size(); ++i) {
            if (condition[i] == '[' && startsReference(condition, i)) {
                const size_t close = condition.find(']', i);
                if (close == std::string::npos) return;  // reported as an unclosed reference
                expanded += '0';
                i = close;
            } else {
                expanded += condition[i];
            }
        }
        size_t position = 0;
        const int32_t value = evaluateConditionText(expanded, position);
        const std::string_view rest = trimBlank(std::string_view(expanded).substr(position));
        if (value == kConditionError) {
            add(lineOf(tag), attribute + "=\"" + condition + "\" on <" + document_.GetName(tag) +
                                 "> is not a valid condition");
        } else if (!rest.empty()) {
            add(lineOf(tag), attribute + "=\"" + condition + "\" on <" + document_.GetName(tag) +
                                 ">: the condition ends before \"" + std::string(rest) + "\", which is ignored");
        }
    }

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
            if (close == std::string_view::npos) {
                add(lineOf(tag), "variable reference \"" + std::string(text.substr(i, 40)) + "\" in " + where +
                                     " is not closed with ']'");
                return;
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

    void checkListedPath(int32_t tag, const std::string& listedText, bool okIfMissing, bool directoryAllowed) {
        std::string relative = listedText;
        (void)cleanPath(relative.data());
        relative.resize(std::strlen(relative.c_str()));
        if (relative.empty() || isAbsolutePath(relative)) {
            add(lineOf(tag), "\"" + listedText + "\" is not a path inside the tree (full paths are not allowed)");
            return;
        }
        if (!isRelativePathInside(relative)) {
            add(lineOf(tag), "\"" + listedText + "\" leads outside the tree");
            return;
        }
        const RefString full = joinPath(root_, relative);
        if (directoryAllowed && isDirectory(full.c_str())) return;
        if (!pathExists(full.c_str())) {
            if (!okIfMissing) add(lineOf(tag), "\"" + listedText + "\" is not in the tree");
        } else if (isDirectory(full.c_str())) {
            add(lineOf(tag), "\"" + listedText + "\" is a directory, not a file");
        }
    }

    void checkFiles() {
        for (int32_t tag = 0; tag < document_.GetTagCount(); ++tag) {
            const char* name = document_.GetName(tag);
            const char* text = document_.GetText(tag);
            if (text == nullptr) continue;
            if (std::strcmp(name, "FN") == 0 && isUnder(tag, "FileSet")) {
                const char* okText = document_.GetAttribute(tag, "OkIfMissing");
                checkListedPath(tag, text, okText != nullptr && std::atoi(okText) != 0, false);
            } else if (std::strcmp(name, "InstallationBinary") == 0) {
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
            if (text == nullptr || trimBlank(text).empty()) add(tag >= 0 ? lineOf(tag) : 0, setting.what);
        }
    }

    std::string root_;
    std::string file_;
    std::string text_;
    TagScan scan_;
    PXML document_;
    std::vector<DescriptionFinding> findings_;
};

}  // namespace

std::vector<DescriptionFinding> checkProductTree(const std::string& root) {
    const RefString file = joinPath(root, kTreeDescriptionFile);
    Checker checker(root, file.c_str());
    return checker.run();
}

std::string formatFinding(const DescriptionFinding& finding) {
    if (finding.line <= 0) return finding.file + ": " + finding.message;
    return finding.file + ":" + std::to_string(finding.line) + ": " + finding.message;
}
