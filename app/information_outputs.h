// The information outputs of the options `help`, `version`,
// `listComponents` and `credits`: each builds one text and hands it to
// InstallerUI::showMessage (a message box in the graphical mode, the
// terminal in the console). Also the walks over the embedded installations
// (sub-installers) that gather what `version` and `listComponents` show.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/refstring.h"

class Installer;
class InstallerUI;

// One entry of the `version` output.
struct VersionInfoEntry {
    RefString name;
    RefString version;
};

// One entry of the `listComponents` output. `unpackedSize` < 0: unknown.
struct ComponentInfoEntry {
    RefString alias;
    RefString name;
    RefString version;
    int64_t unpackedSize = -1;
};

// The line that opens the usage text: the maker and its web address.
const char* makerNoticeLine();

// The usage text; `level` 2 or more adds the advanced options.
RefString buildUsageText(int32_t level);
void printUsage(InstallerUI* ui, int32_t level);
// The credits of the libraries named in `names` (';'-separated; all of them
// when null or empty).
void printCredits(InstallerUI* ui, const RefString& names);
void printVersion(InstallerUI* ui, int32_t level, const DynArray<VersionInfoEntry>& list);
RefString buildComponentsText(int32_t level, const DynArray<ComponentInfoEntry>& list);
void printComponents(InstallerUI* ui, int32_t level, const DynArray<ComponentInfoEntry>& list);

// `depth` > 1: this installer's product name and version; > 2: also every
// sub-installer's, with depth - 1. Never fails (an empty chain).
ErrorChain collectVersionInfo(Installer* installer, DynArray<VersionInfoEntry>& list, int32_t depth);
// Every sub-installer in order, each followed by its own components: the
// alias; at `level` > 1 the product name, > 2 the version, > 3 the unpacked
// size from its payload header (-1 when unknown). Never fails.
ErrorChain collectComponentsInfo(Installer* installer, DynArray<ComponentInfoEntry>& list, int32_t level);
