// UninstallOverrides: the new installation's variables handed to the
// uninstall of a previous version or legacy application.
#include <strings.h>

#include <cstring>
#include <vector>

#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "foundation/text_utils.h"
#include "installer/actions/revert.h"
#include "installer/core/installer.h"

namespace {

// Absent or empty holds; an evaluation error (-1) counts as holding.
bool conditionHolds(Installer& installer, int32_t tag) {
    const char* condition = installer.description.GetAttribute(tag, "Condition");
    if (condition == nullptr || *condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// Absent: every application; present: one of its ';' items equals the name,
// ignoring case (an empty list names none).
bool appListMatches(const char* list, const char* applicationName) {
    if (list == nullptr) return true;
    if (applicationName == nullptr) return false;
    const size_t nameLength = std::strlen(applicationName);
    const char* item = list;
    while (true) {
        const char* end = std::strchr(item, ';');
        const size_t length = end != nullptr ? static_cast<size_t>(end - item) : std::strlen(item);
        if (length > 0 && length == nameLength && strncasecmp(item, applicationName, length) == 0) return true;
        if (end == nullptr) return false;
        item = end + 1;
    }
}

}  // namespace

void applyUninstallOverrides(Installer& installer, Installer& subInstaller, const char* applicationName) {
    const PXML& xml = installer.description;
    PConsole* console = installer.logConsole;
    static constexpr const char kPath[] = "ZyndoGroupInstallation/Installation/UninstallOverrides";
    for (int32_t element = xml.FindPath(kPath); element >= 0; element = xml.FindPath(kPath, element)) {
        if (!conditionHolds(installer, element)) continue;
        std::vector<int32_t> children;
        xml.GetChildren(element, children);
        for (int32_t child : children) {
            const char* tag = xml.GetName(child);
            if (tag == nullptr || strcasecmp(tag, "Variable") != 0) continue;
            if (!conditionHolds(installer, child)) continue;
            if (!appListMatches(xml.GetAttribute(child, "AppList"), applicationName)) continue;

            const char* target = xml.GetText(child);
            const char* from = xml.GetAttribute(child, "From");
            const char* source = from != nullptr ? from : target;
            RefString value;
            const VariableLookupResult found = installer.variables.getValueString(source, value);
            if (found == VariableLookupResult::NotFound) {
                if (console != nullptr)
                    console->Print("WARNING: Trying to override uninstall variable with nonexisting variable name %s",
                                   source != nullptr ? source : "");
                continue;
            }
            if (!isDeclaredVariable(found)) {
                // Predefined, environment and query names describe this run's
                // machine and process, not a setting of the product.
                if (console != nullptr)
                    console->Print("WARNING: Trying to override uninstall variable with a predefined one %s", source);
                continue;
            }
            subInstaller.variables.setValue(target, value.empty() ? "" : value.c_str());
        }
    }
}
