// The post-copy steps that change the system outside the installed files:
// environment variables (Environment), INI entries (IniFiles; nothing on
// this platform) and insertions into existing text files (ModifyFiles). Each
// writes the records its undo needs into the action log through `console`;
// the uninstaller replays them with Installer::undoEnvironmentChange,
// undoIniFileChange and undoFileModification.
//
// The bodies of LinuxInstaller::modifyFile, undoFileModification and
// copyFile live in file_modifications.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/console.h"

class Installer;
class InstallerUI;

// Applies every Environment entry whose conditions pass. Answers true when a
// change or the saving of the environment failed.
bool updateEnvironment(Installer& installer, PConsole& console, InstallerUI* ui);

// Applies every IniFiles Add entry. Answers 1 when an entry without
// IgnoreErrors failed (the rest of its element is skipped), else 0.
int32_t updateIniFiles(Installer& installer, PConsole& console, InstallerUI* ui);

// Applies every ModifyFiles File entry with Command "AddAfter". Answers 1
// when a modification failed, else 0. A failure still writes an empty
// "MODIFYFILE" record.
int32_t modifyFiles(Installer& installer, PConsole& console, InstallerUI* ui);

// One anchor and the lines to insert after it.
struct ModificationPair {
    std::vector<std::string> anchor;
    std::vector<std::string> insertion;
};

// Reads a modification source text: a count line N, N anchor lines, a count
// line M, M insertion lines, repeated. Stops at the first count that cannot
// be read; a pair whose lines run out is dropped. Lines are kept without
// their line ends.
std::vector<ModificationPair> parseModificationSource(std::string_view text);
