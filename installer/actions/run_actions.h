// Run actions: the children of the description elements a caller names
// (AdditionalInstall, PostInstall, PreUninstall, a button's "Run:" target and
// the like). RunFiles runs them in document order: programs, documents and
// URLs through Installer::runProgram, file and directory operations, files
// created from the payload, owner changes, the telemetry consent and
// scheduled-task requests. No action stops another; each may store its
// result in a variable.
//
// Paths an action removes, re-owns, copies, creates or renames are refused
// when they are empty or "/" after expansion; recursive removal and owner
// change never follow symbolic links (the foundation's descriptor walks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/errors.h"
#include "foundation/refstring.h"
#include "foundation/shell.h"
#include "installer/actions/program_launch.h"
#include "installer/core/installer.h"

class InstallerUI;

// Run action kinds (the child's tag name, compared without regard to case).
enum RunActionKind : int32_t {
    kRunOpenDocument = 1,
    kRunOpenURL = 2,
    kRunProgram = 3,
    kRunProgramEx = 4,
    kRunCopyFile = 5,
    kRunRenameFile = 6,
    kRunRegistry = 8,
    kRunRemoveFile = 9,
    kRunRemoveDir = 10,
    kRunCreateFile = 11,
    kRunCreateDir = 12,
    kRunChangeOwner = 13,
    kRunSetTelemetry = 14,
    kRunScheduleTask = 15,
};

// Details flags of an action.
enum RunActionDetails : uint8_t {
    kDetailsNoExpansion = 0x1,
    kDetailsNoPathCorrection = 0x2,
    kDetailsLowercase = 0x4,
    kDetailsUppercase = 0x8,
    kDetailsLessDebug = 0x10,
    kDetailsRecursive = 0x20,
    kDetailsAutoQuoteArguments = 0x40,
    kDetailsNoAutoCreateDir = 0x80,
};

// Writes one line to the installer's log console (nothing without one).
void runActionLog(Installer& installer, const char* format, ...) ZYNDO_PRINTF(2, 3);

// Runs every action of every element named `tag` whose Condition passes.
// Answers the overall result: 0, -1 for a null tag or a cancellation seen
// through the progress sink, an Arguments split error's code, 1 after a
// CreateFile that failed, and the last CreateDir's outcome (1 failed, 0
// succeeded). Other failures reach only ResultVariable (a CreateFile or
// RenameFile without Dest and a failing SetTelemetry give the action 1).
int32_t RunFiles(Installer& installer, InstallerUI* ui, const char* tag);

struct RunProgramParameters {
    const char* program = nullptr;
    const RefString* arguments = nullptr;
    int32_t argumentCount = 0;
    const char* workDirectory = nullptr;  // null: the installer's
    uint32_t runFlags = 0;
};

// Starts the program through Installer::runProgram and logs the outcome
// under `label`; `err` receives the start's error chain.
void runProgramAction(ErrorChain& err, Installer& installer, const RunProgramParameters& parameters,
                      RunProgramOptions* options, InstallerUI* ui, int32_t intervalMs, const char* label,
                      bool shortLog, RefString* output);

// Changes the owner of the file `fileText` names (expanded) to the ids of
// "<userId>;<groupId>" (a token not beginning with a digit, or a missing
// one, leaves that id). Answers 0 or -1. An empty or "/" path is refused.
int32_t changeFileOwner(Installer& installer, const char* fileText, const char* ownerList, bool recursive);

// Thrown by createFileFromAlias (and other installing operations) with the
// message to log.
class InstallerError;

// Writes the payload file `alias` into the existing directory `destination`
// under its payload name (content expanded with variables when asked, the
// extension stripped when asked), with `mode`. The file is opened without
// following a symbolic link at its name. Throws InstallerError on failure.
void createFileFromAlias(std::string& createdPath, Installer& installer, const char* alias, const char* destination,
                         bool expandContent, bool stripExtension, uint32_t mode);

// Extracts a payload file by alias ("install/file" reaches the embedded
// installation "install"). On success `data` holds the content plus a NUL,
// `entry` its payload entry and `owner` the installer whose store applies.
void getFileFromAlias(ErrorChain& err, Installer& installer, const char* alias, int64_t& size,
                      std::unique_ptr<char[]>& data, PayloadFileEntry& entry, Installer*& owner);

// The state a work-directory scope keeps: whether it changed ZYNDO_WORK_DIR
// and what the variable held before.
struct WorkDirScope {
    bool changed = false;
    bool wasSet = false;
    std::string previous;
};

// Ends a work-directory scope: when the scope changed ZYNDO_WORK_DIR, the
// variable gets back its previous value ("" when it was unset).
void restoreWorkDirVariable(WorkDirScope& scope);
