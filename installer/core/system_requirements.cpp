// The product's system requirements: the instruction sets the processor
// must offer.
#include <cstdio>
#include <cstring>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/cpu_check.h"
#include "installer/core/installer.h"
#include "installer/core/system_requirements.h"

// Checks the processor against the instruction sets a product description asks for and reports
// missing ones through the error chain. Names are turned into bits, the bits are gathered into one
// mask, and the mask is compared with the CPU check's answer for it. Embedded installers are
// checked first, and the first failure among them ends the whole check before the outer product's
// own requirements are read.
uint64_t instructionSetBit(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    for (int32_t bit = 0; bit < kInstructionSetCount; ++bit) {
        const char* name = instructionSetName(bit);
        if (name != nullptr && std::strcmp(name, text) == 0) return uint64_t{1} << bit;
    }
    return 0;
}

void Installer::checkProductSystemRequirements(ErrorChain& err, InstallerUI* ui) {
    err.reset();
    if (description.GetTagCount() == 0) {
        makeError(err, "checkProductSystemRequirements", -1,
                  "Incomplete initialization for product requirements check.");
        return;
    }
    for (Installer* embedded : embeddedInstallers) {
        if (embedded == nullptr) continue;
        embedded->checkProductSystemRequirements(err, ui);
        if (err) return;
    }
    const int32_t requirements = description.FindPath("ZyndoGroupInstallation/ProductRequirements");
    if (requirements < 0) return;
    const int32_t x64 = description.FindNextChild(requirements, "x64");
    if (x64 < 0) return;

    uint64_t mask = 0;
    std::vector<int32_t> children;
    description.GetChildren(x64, children);
    for (const int32_t child : children) {
        const char* tag = description.GetName(child);
        if (std::strcmp(tag, "InstructionSet") != 0) {
            logLine("WARNING: Unknown CPU requirement type: %s", tag);
            continue;
        }
        const char* text = description.GetText(child);
        const uint64_t bit = instructionSetBit(text);
        // An unknown name contributes no bit, so it is logged but cannot make the check fail.
        if (bit == 0) logLine("WARNING: Unrecognized required Instruction Set Architecture: %s", text ? text : "");
        mask |= bit;
    }
    if (mask == 0) return;
    const uint64_t supported = getSupportedInstructionSets(mask);
    if (supported == mask) return;

    char missing[2048] = {};
    // With only requested bits in `supported`, the exclusive or leaves the missing ones: 110
    // required and 010 supported gives 100.
    formatInstructionSets(missing, sizeof missing, mask ^ supported);
    // Holds the 53 characters of the prefix plus up to 2047 of the list, so the message is not
    // cut.
    char message[2200];
    std::snprintf(message, sizeof message, "Incompatible CPU detected! Missing instruction sets: %s", missing);
    // Without a UI the text goes to the log instead; the error is set in both cases.
    if (ui != nullptr) {
        ui->showMessage(message, "System Requirements", kMessageError, 0);
        ui->setExitCode(-3);
    } else {
        logLine("ERROR: %s", message);
    }
    makeError(err, nullptr, 3, "CPU ISA Requirement failure: %s", message);
}
