// Extended run parameters: the child elements of a RunProgramEx action (its
// program, environment, stream redirections, arguments and recorded-only
// options) and of a ScheduleTask action, read into RunProgramOptions and a
// ScheduleTaskParams record. RunFiles (run_actions.h) is the caller.
//
// Child tag names and attribute names compare without regard to case; a
// child whose Condition evaluates to false is passed over. Warnings go to the
// installer's log console and never stop the reading.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/errors.h"
#include "foundation/process.h"
#include "foundation/refstring.h"
#include "foundation/shell.h"
#include "installer/actions/program_launch.h"

class Installer;

// Scheduled-task action codes.
enum ScheduleTaskAction : int32_t {
    kTaskActionNone = 0,
    kTaskActionRegister = 1,
    kTaskActionRun = 2,
    kTaskActionStop = 3,
    kTaskActionDelete = 4,
    kTaskActionQuery = 5,
};

struct ScheduleTaskParams {
    int32_t action = kTaskActionNone;
    RefString taskName;
    RefString folder;
    RefString author;
    RefString description;
    RefString fileName;
    RefString arguments;  // the argument list joined into one line
    RefString workingDirectory;
    RefString userId;
    uint8_t triggerType = 0;  // 0 OnDemand, 1 Logon, 2 Boot, 3 Time, 4 Daily
    RefString startTime;
    uint32_t taskFlags = 0;  // 0x1 ReplaceExisting ... 0x10 DisallowStartIfOnBatteries
    bool highestRunLevel = false;
};

// The name of a task action ("Register" ... "Query", "<none>" otherwise).
const char* scheduleTaskActionName(int32_t action);

// Reads the children of the RunProgramEx element at `elementIndex` into
// `options` (environment, redirections, system error mode, signature
// entries), appends its Argument children to `arguments` and sets
// `program` from FileName (path-corrected). Errors: -1 "RunProgramEx:
// Invalid input node index" (context "extractExtendedRunParams"); -3 "Could
// not expand the FileName tag data (missing variables?)" (context
// "RunProgramEx"). Everything else is a warning.
void extractExtendedRunParams(ErrorChain& err, Installer& installer, RunProgramOptions& options,
                              CommandLineArgs& arguments, RefString& program, int32_t elementIndex);

// One Environment child into `entry` (context "extractExtendedRunEnvironment",
// code -1 for a name that does not expand or a missing value).
void extractExtendedRunEnvironment(ErrorChain& err, Installer& installer, ZUtils::EnvOverride& entry,
                                   int32_t element);

// One Pipe child into `redirect`; `stream` receives 0 stdin, 1 stdout, 2
// stderr as soon as the type is known (-1 before). Dest "void" becomes the
// file /dev/null: the child gets an empty input or discards its output
// instead of losing the stream. Context "extractExtendedRunPipe".
void extractExtendedRunPipe(ErrorChain& err, Installer& installer, ZUtils::RedirectSpec& redirect, int32_t& stream,
                            int32_t element);

// Reads the ScheduleTask element's children into `params` (which the caller
// starts empty); `arguments` is the list from the action's Arguments and
// receives the Argument children. Codes -1 to -10 as the reading finds
// them; contexts "extractScheduleTaskParams" and "ScheduleTask".
void extractScheduleTaskParams(ErrorChain& err, Installer& installer, ScheduleTaskParams& params,
                               CommandLineArgs& arguments, bool quoteArguments, int32_t elementIndex);

// The arguments joined by single blanks; with `quote`, a non-empty argument
// that does not begin with '"' and holds a blank or a character 9 to 13 is
// put in double quotes.
void joinTaskArguments(RefString& line, const CommandLineArgs& arguments, bool quote);

// Pairs of hexadecimal digits of `text` into `bytes` (`count` bytes are
// read from the first 2 * count characters, which the caller guarantees).
// A pair whose first digit is not hexadecimal gives 0; one whose second digit
// is not gives the first digit's value.
void decodeHexBytes(const char* text, uint8_t* bytes, int32_t count);
