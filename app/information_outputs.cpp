/*
 * Turns an installer's descriptive data into plain text and shows it through the InstallerUI
 * passed in. For versions and components the work has two stages: a recursive walk over the
 * embedded installers fills a list owned by the caller, and a print function formats that list, so
 * the walk has to run first. Usage and credits need no walk. The print functions do nothing when
 * they get a null UI, and the functions share no state beyond the constant option tables.
 */
#include "app/information_outputs.h"

#include <string>
#include <string_view>

#include "installer/core/installer_ui.h"
#include "app/startup.h"
#include "foundation/credits.h"
#include "foundation/hash_set.h"
#include "foundation/install_fs.h"
#include "foundation/string_buffer.h"
#include "installer/core/installer.h"

namespace {

// Each entry is one option, made of adjacent literals that the compiler joins; the comma ends the
// entry, so a dropped comma would merge two options into one. Entries carry their own indentation
// and line breaks but no final newline, because buildUsageText puts the blank line after each.
const char* const kUsageOptions[] = {
    "    -help,-h - prints this help and exit.\n         Use -help=2 to also print the advanced options",
    "    -version,-v - prints out the version of the installer and the version of\n         the contents and exit. "
    "The reported version details may be further controlled\n         by specifying a level - one of:\n         "
    "1: shows only the installer binary information;\n         2: shows the main installation version;\n         "
    "3: (default) shows the main installation and all contained sub-installations.",
    "    -listComponents[=<level>] - prints the list of all embedded installations (components)\n         of the "
    "installer and exit. Each component is listed on a separate line, always\n         starting with its alias. The "
    "listed details may be controlled by specifying a\n         level - one of:\n         1: lists only the component "
    "aliases;\n         2: (default) also lists the full official name of each component;\n         3: also lists "
    "the version of each component;\n         4: also lists the size of each component when unpacked.",
    "    -skipComponents=<alias>[,<alias>] - May be used to specify a list of aliases of\n         embedded "
    "installations (components) which will not be installed. The aliases\n         of all available components may "
    "be obtained with -listComponents.\n         Instead of a list, one of the following special values may be "
    "used:\n         :all: - all the components will be skipped;\n         :all-except:<alias>[,<alias>] - all the "
    "components will be skipped, except\n              the listed ones.",
    "    -unpackInstall=<directory_path> - Unpack the installation in the specified directory",
    "    -configFile - specifies path to a installation configuration file.",
    "    -gui=0/1 - specifies if a Graphic User Interface will be used or a command\n         line one. (default is 1 "
    "- use GUI if available)",
    "    -debug=<level> - specifies level of debug logging by installer. (defaults\n         to 0, and assumes value "
    "of 1 if argument is provided with no value",
    "    -auto - specifies if the installation will be automatic and forces -quiet",
    "    -quiet=0/1 - specifies whether the automatic installation will be quiet.\n         (defaults to 1, when "
    "-auto is present, 0 otherwise)",
    "    -backup=0/1 - specifies whether the installer will perform backup on\n         previous installations "
    "(defaults to 1)",
    // The uninstall options are the ones a user needs when the registered
    // uninstall command is gone: shown without -help=2.
    "    -log=<filename> or -uninstall=<filename> - filename of an install log\n         to be used for performing "
    "uninstallation, together with -uninstallApp",
    "    -uninstallApp=<name_of_application> - name of an application to be\n         uninstalled by the installer",
};

// Same layout as kUsageOptions, since both tables go through the same kind of loop.
const char* const kAdvancedOptions[] = {
    "    -bin=<filename> - binary image containing compressed installation data\n         to be used for the current "
    "installation run.",
    "    -binaryOffset=<offset> - offset in bytes of the binary image - to be\n         used with packed installation "
    "executables.",
    "    -fileTree=<directory_path> - directory containing all installation files\n         with relative paths "
    "corresponding to the ones in the installation XML\n         to be used for the current installation run",
    "    -ignoreErrors=0/1 - the installation process will ignore errors during\n         installation and behave as "
    "if the process completed successfully",
    "    -unpackFilter=<set-name>[,<set-name>] - May be used to specify a list of\n         FileSet names which will "
    "be unpacked.",
    "    -debugDir=<directory> - specifies a directory to be used for the debug log",
};

RefString textOf(const std::string& text) { return RefString(std::string_view(text)); }

}  // namespace

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed. It
// has no newline; the caller adds the spacing.
const char* makerNoticeLine() { return "Zyndo Group installer - https://www.zyndo-group.example"; }

// Joins the notice line and the option entries, each followed by a blank line. A level of 1, 0 or
// below gives the common options alone.
RefString buildUsageText(int32_t level) {
    std::string text = makerNoticeLine();
    text += "\n\n";
    for (const char* option : kUsageOptions) {
        text += option;
        text += "\n\n";
    }
    // The advanced entries follow directly, because the loop above has already ended its last
    // entry with a blank line.
    if (level >= 2) {
        for (const char* option : kAdvancedOptions) {
            text += option;
            text += "\n\n";
        }
    }
    return textOf(text);
}

void printUsage(InstallerUI* ui, int32_t level) {
    if (ui == nullptr) return;
    const RefString text = buildUsageText(level);
    ui->showMessage(text.c_str(), nullptr, kMessageInformation, 0);
}

// Splits the names at ';' into a set and lets appendCredits write the text for that selection.
// Names are taken exactly as written: blanks around a ';' stay part of the name.
void printCredits(InstallerUI* ui, const RefString& names) {
    if (ui == nullptr) return;
    StringViewSet selection;
    const std::string_view all = names.view();
    size_t start = 0;
    // With "a;b" the pieces are 0 to 1 and 2 to 3, then start becomes 4, past the size of 3, and
    // the loop ends. A start equal to the size (empty input or a closing ';') makes one more pass
    // that finds no piece.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string_view::npos) end = all.size();
        // Empty pieces are skipped, so ";;" leaves the selection as empty as no names at all.
        if (end > start) selection.insert(all.substr(start, end - start));
        start = end + 1;
    }
    StringBuffer text;
    appendCredits(text, selection);
    // A buffer without data is shown as an empty string, so showMessage does not get a null text.
    ui->showMessage(text.data() != nullptr ? text.data() : "", "Zyndo Installer Credits", kMessageInformation,
                    kMessageLongText);
}

// The level is ignored here: the amount of detail was settled by the depth given to
// collectVersionInfo. An empty list leaves just the build line.
void printVersion(InstallerUI* ui, int32_t, const DynArray<VersionInfoEntry>& list) {
    if (ui == nullptr) return;
    std::string text;
    for (const VersionInfoEntry& entry : list) {
        text += entry.name.view();
        text += ": ";
        text += entry.version.view();
        text += "\n";
    }
    text += "Installer build: ";
    text += getBuildId();
    text += " from Nov  3 2026 , 12:54:55";
    ui->showMessage(text.c_str(), "Zyndo Installer Version", kMessageInformation, 0);
}

// Lays the entries out as a left-aligned table in two passes: the first makes the cells and
// measures the columns, the second pads and joins them. Pass the level used for collecting; a
// higher one would show blank names or versions and unknown sizes for fields the walk did not
// fill.
RefString buildComponentsText(int32_t level, const DynArray<ComponentInfoEntry>& list) {
    if (list.empty()) return RefString("There are no embedded components in this installer.");
    // Clamps the level to 1 to 4, so 0 gives one column and 9 gives four. This keeps the column
    // index inside widths.
    const int32_t columns = level <= 1 ? 1 : level == 2 ? 2 : level == 3 ? 3 : 4;
    std::vector<std::vector<std::string>> rows;
    size_t widths[4] = {};
    for (const ComponentInfoEntry& entry : list) {
        std::vector<std::string> row;
        row.emplace_back(entry.alias.view());
        if (columns >= 2) row.emplace_back(entry.name.view());
        if (columns >= 3) row.emplace_back(entry.version.view());
        if (columns >= 4) {
            if (entry.unpackedSize < 0) {
                row.emplace_back("<unknown size>");
            } else {
                RefString size;
                // The cell copies the formatted text, so it outlives the local size string.
                row.emplace_back(formatByteSize(size, entry.unpackedSize).view());
            }
        }
        // Measured before the row is moved into rows, as its cells can't be relied on afterwards.
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
        rows.push_back(std::move(row));
    }
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) text += "\n";
        const auto& row = rows[r];
        for (size_t c = 0; c < row.size(); ++c) {
            text += row[c];
            // Pads to the column's width plus two. With "db" and "server" the width is 6, so "db"
            // gets 6 spaces and "server" 2. The width is never below the cell's size, so the
            // subtraction can't wrap; the last column gets no trailing blanks.
            if (c + 1 < row.size()) text.append(widths[c] + 2 - row[c].size(), ' ');
        }
    }
    return textOf(text);
}

void printComponents(InstallerUI* ui, int32_t level, const DynArray<ComponentInfoEntry>& list) {
    if (ui == nullptr) return;
    const RefString text = buildComponentsText(level, list);
    ui->showMessage(text.c_str(), "Zyndo Installer Components", kMessageInformation, 0);
}

// Adds the installer before its sub-installers, one level of nesting for each step of depth above
// 2: depth 3 lists this installer and its direct sub-installers, which are visited with depth 2
// and go no further.
ErrorChain collectVersionInfo(Installer* installer, DynArray<VersionInfoEntry>& list, int32_t depth) {
    if (installer == nullptr) return {};
    if (depth > 1) {
        // Zero-filled, so a call that writes nothing leaves an empty string.
        char name[256] = {};
        char version[256] = {};
        installer->getProductName(name, sizeof name);
        installer->getVersionString(version, sizeof version);
        list.append(VersionInfoEntry{RefString(name), RefString(version)});
    }
    if (depth > 2) {
        // A null sub-installer is handled by the check at the top of the nested call.
        for (Installer* sub : installer->embeddedInstallers) collectVersionInfo(sub, list, depth - 1);
    }
    return {};
}

// Unlike the depth in collectVersionInfo, the level selects fields and is handed down unchanged,
// so the walk reaches components at any nesting. Entries are appended to what the list already
// holds.
ErrorChain collectComponentsInfo(Installer* installer, DynArray<ComponentInfoEntry>& list, int32_t level) {
    if (installer == nullptr || level <= 0) return {};
    for (Installer* sub : installer->embeddedInstallers) {
        if (sub == nullptr) continue;
        ComponentInfoEntry entry;
        entry.alias = sub->componentName;
        if (level > 1) {
            char name[200] = {};
            sub->getProductName(name, sizeof name);
            entry.name = name;
        }
        if (level > 2) {
            char version[200] = {};
            sub->getVersionString(version, sizeof version);
            entry.version = version;
        }
        if (level > 3) {
            const PayloadBinaryHeader* header =
                sub->fileManager != nullptr ? sub->fileManager->getBinaryHeader() : nullptr;
            // The size is taken only from a header that passes sizesValid; a missing file manager,
            // a missing header or invalid sizes give -1, which buildComponentsText shows as
            // unknown.
            entry.unpackedSize = header != nullptr && header->sizesValid() ? header->unpackedSize : -1;
        }
        // Appended before the recursion, which keeps a component ahead of the ones it contains.
        list.append(std::move(entry));
        collectComponentsInfo(sub, list, level);
    }
    return {};
}
