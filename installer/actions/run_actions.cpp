// RunFiles and the operations of its action kinds.
#include "installer/actions/run_actions.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "foundation/telemetry/tracker.h"
#include "installer/actions/engine_copy.h"
#include "installer/actions/extended_run.h"
#include "installer/core/installer_errors.h"

namespace {

// Size in bytes, terminating NUL included, of each path buffer in this code. expandPath passes it
// to expandVariables as the capacity, so a buffer handed to expandPath must be at least this long.
constexpr int32_t kPathBuffer = kInstallerPathSize;

// One row of the table that turns a tag name into the kind RunFiles switches on. needsText is true
// for the kinds that work on the tag's text: without text such an action is skipped silently. The
// others take what they need from attributes or from inside the tag, so they may come without
// text.
struct KindName {
    const char* tag;
    int32_t kind;
    bool needsText;
};

// Names are matched without regard to case, so "copyfile" finds CopyFile. A new kind needs a row
// here and a case in the switch of RunFiles; with a row alone it falls to the default case, does
// nothing and leaves a result of 0.
constexpr KindName kKinds[] = {
    {"OpenDocument", kRunOpenDocument, true}, {"OpenURL", kRunOpenURL, true},
    {"RunProgram", kRunProgram, true},        {"RunProgramEx", kRunProgramEx, false},
    {"CopyFile", kRunCopyFile, true},         {"RenameFile", kRunRenameFile, true},
    {"Registry", kRunRegistry, false},        {"RemoveFile", kRunRemoveFile, true},
    {"RemoveDir", kRunRemoveDir, true},       {"CreateFile", kRunCreateFile, true},
    {"CreateDir", kRunCreateDir, true},       {"ChangeOwner", kRunChangeOwner, true},
    {"SetTelemetry", kRunSetTelemetry, true}, {"ScheduleTask", kRunScheduleTask, false},
};

// Words accepted in the Details attribute, matched without regard to case and OR-ed together. The
// set is kept in a uint8_t here, in RunFiles and in the parameter of runScheduleTask, so it has
// room for eight separate bits; a flag beyond that needs a wider type in all three places.
constexpr struct {
    const char* name;
    uint8_t bit;
} kDetails[] = {
    {"NoExpansion", kDetailsNoExpansion},   {"NoPathCorrection", kDetailsNoPathCorrection},
    {"Lowercase", kDetailsLowercase},       {"Uppercase", kDetailsUppercase},
    {"LessDebug", kDetailsLessDebug},       {"Recursive", kDetailsRecursive},
    {"AutoQuoteArguments", kDetailsAutoQuoteArguments}, {"NoAutoCreateDir", kDetailsNoAutoCreateDir},
};

// Conditions count as true unless they evaluate to false.
bool conditionTrue(Installer& installer, const char* condition) {
    // An absent and an empty condition both count as true. Callers whose option must be off when
    // its attribute is absent, such as Wait or AsRoot, therefore test for nullptr first; Wait=""
    // still switches waiting on.
    if (condition == nullptr || *condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// Both slash kinds count, because the same helper serves file paths and the backslash-separated
// task names of runScheduleTask. Empty text has no separator at its end, and the length test keeps
// the index from going below zero.
bool endsWithSeparator(const char* text) {
    const size_t length = std::strlen(text);
    return length > 0 && (text[length - 1] == '/' || text[length - 1] == '\\');
}

// A path an action may change: not empty and not the root.
bool isActionablePath(const char* path) {
    if (path == nullptr) return false;
    const char* p = path;
    while (*p == ' ' || *p == '\t') ++p;
    // Nothing but blanks, which is what a path made of an undefined or empty variable may come
    // down to.
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p) {
        // One character that is neither a separator nor a blank is enough. "/", "//" and " / " run
        // through to the end and are refused, while "/a" is accepted at the "a".
        if (*p != '/' && *p != '\\' && *p != ' ' && *p != '\t') return true;
    }
    return false;
}

// C-notation unsigned 32-bit number: the whole text, beginning with a digit.
bool parseFileMode(const char* text, uint32_t& mode) {
    // The digit test comes first because strtoull itself accepts leading blanks and a sign, and
    // would turn "-1" into a huge unsigned value. The cast keeps isdigit defined for bytes above
    // 127.
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the notation: "0755" is octal and gives 493, "0x1ed" gives the
    // same 493, but "755" is decimal and gives octal 1363. A mode meant as octal has to be written
    // with its leading zero.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // errno reports a value too big for unsigned long long, and the end pointer reports leftover
    // characters. "08" is refused too: octal parsing stops after the "0" and leaves the "8".
    // `mode` is not touched on failure.
    if (errno != 0 || *end != '\0' || value > 0xffffffffULL) return false;
    mode = static_cast<uint32_t>(value);
    return true;
}

// `out` must have room for kPathBuffer bytes. It is emptied first, so a null `text` yields an
// empty string, which isActionablePath then refuses. `correct` decides whether the expanded text
// also goes through cleanPath.
void expandPath(Installer& installer, const char* text, char* out, bool correct) {
    out[0] = '\0';
    if (text == nullptr) return;
    installer.variables.expandVariables(text, out, kPathBuffer, false);
    if (correct) cleanPath(out);
}

// Builds text for the log, not for execution. Each argument gets a space before it, so the caller
// can print it directly behind the program name: "-q" and "/tmp" give " -q /tmp", and no arguments
// give an empty string. Nothing is quoted, so an argument containing spaces looks like several.
std::string joinArguments(const RefString* arguments, int32_t count) {
    std::string line;
    for (int32_t i = 0; i < count; ++i) {
        line.push_back(' ');
        line.append(arguments[i].c_str());
    }
    return line;
}

// Opens a file for writing without following a symbolic link at its name.
FILE* createNoFollow(const char* path, mode_t mode) {
    // O_NOFOLLOW covers the last component of the path alone; links among its parent directories
    // are still followed. An existing regular file is emptied and keeps its old mode, since `mode`
    // applies just to a file created here and is reduced by the umask. createFileFromAlias
    // therefore sets the final mode itself.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    // fdopen takes over the descriptor on success alone, so on failure it has to be closed here or
    // it would leak.
    if (file == nullptr) ::close(fd);
    return file;
}

// The attributes of one action tag as written in the description, before variables are expanded.
// nullptr means the attribute is absent, which several options treat differently from an empty or
// false value. The struct copies no text, so it must not outlive the strings that GetAttribute
// returned.
struct ActionAttributes {
    const char* condition = nullptr;
    const char* details = nullptr;
    const char* log = nullptr;
    const char* arguments = nullptr;
    const char* wait = nullptr;
    const char* asRoot = nullptr;
    const char* asynchronous = nullptr;
    const char* progressUpdate = nullptr;
    const char* errorOutput = nullptr;
    const char* showConsole = nullptr;
    const char* workDir = nullptr;
    const char* dest = nullptr;
    const char* stripExeExt = nullptr;
    const char* fileMod = nullptr;
    const char* expandVarsInFile = nullptr;
    const char* outputVariable = nullptr;
    const char* resultVariable = nullptr;
    const char* anonymousTelemetry = nullptr;
    const char* personalizedTelemetry = nullptr;
};

ActionAttributes readAttributes(const PXML& xml, int32_t child) {
    ActionAttributes a;
    a.condition = xml.GetAttribute(child, "Condition");
    a.details = xml.GetAttribute(child, "Details");
    a.log = xml.GetAttribute(child, "Log");
    a.arguments = xml.GetAttribute(child, "Arguments");
    a.wait = xml.GetAttribute(child, "Wait");
    a.asRoot = xml.GetAttribute(child, "AsRoot");
    a.asynchronous = xml.GetAttribute(child, "Asynchronous");
    a.progressUpdate = xml.GetAttribute(child, "ProgressUpdate");
    a.errorOutput = xml.GetAttribute(child, "ErrorOutput");
    a.showConsole = xml.GetAttribute(child, "ShowConsole");
    a.workDir = xml.GetAttribute(child, "WorkDir");
    a.dest = xml.GetAttribute(child, "Dest");
    a.stripExeExt = xml.GetAttribute(child, "StripExeExt");
    a.fileMod = xml.GetAttribute(child, "FileMod");
    a.expandVarsInFile = xml.GetAttribute(child, "ExpandVarsInFile");
    a.outputVariable = xml.GetAttribute(child, "OutputVariable");
    a.resultVariable = xml.GetAttribute(child, "ResultVariable");
    a.anonymousTelemetry = xml.GetAttribute(child, "AnonymousTelemetry");
    a.personalizedTelemetry = xml.GetAttribute(child, "PersonalizedTelemetry");
    return a;
}

// Both helpers accept a chain without an error: the code is then 0, which doubles as the success
// result of an action, and the message is a fixed placeholder. The returned message belongs to the
// chain, so it must be used before the chain is reset or destroyed.
int32_t errorCode(const ErrorChain& err) { return err ? err.head()->code : 0; }
const char* errorMessage(const ErrorChain& err) { return err ? err.head()->message : "<unknown>"; }

// One RunFiles call's state shared by its actions.
struct RunContext {
    Installer& installer;
    InstallerUI* ui;
    // Empty until the first ScheduleTask action that needs it, then reused by the later ones of
    // the same RunFiles call. A description without such actions never initializes a scheduler.
    std::unique_ptr<TaskScheduler> scheduler;
};

// Performs one ScheduleTask action in four steps: read the parameters, make sure the shared
// scheduler exists, carry out the operation, then log it and store a query's answer. Returns 0 or
// the error's code, which RunFiles offers through ResultVariable.
int32_t runScheduleTask(RunContext& context, int32_t child, const ActionAttributes& attributes, uint8_t details,
                        CommandLineArgs& arguments, const char* workDir) {
    Installer& installer = context.installer;
    ScheduleTaskParams params;
    ErrorChain err;
    extractScheduleTaskParams(err, installer, params, arguments, (details & kDetailsAutoQuoteArguments) != 0, child);
    if (err) {
        runActionLog(installer, "ERROR: Failed to extract schedule task params: %s", errorMessage(err));
        return errorCode(err);
    }
    // The WorkDir attribute is a fallback: a working directory already found among the task's own
    // parameters wins.
    if (attributes.workDir != nullptr && params.workingDirectory.length() <= 0) params.workingDirectory = workDir;
    const bool hasOutput = attributes.outputVariable != nullptr && *attributes.outputVariable != '\0';
    // The answer to a query is delivered through the variable and nowhere else, so a query without
    // one is refused before a scheduler is created.
    if (params.action == kTaskActionQuery && !hasOutput) {
        runActionLog(installer, "ERROR: The Query action of the ScheduleTask tag requires an 'OutputVariable' attribute");
        return 1;
    }
    if (!context.scheduler) {
        auto scheduler = std::make_unique<TaskScheduler>();
        if (!scheduler->initialize(err)) {
            runActionLog(installer, "ERROR: Could not initialize the task scheduler: %s", errorMessage(err));
            return errorCode(err);
        }
        // Stored after initialize succeeded. After a failure the context stays empty, so the next
        // ScheduleTask action tries again instead of using a half-made scheduler.
        context.scheduler = std::move(scheduler);
    }
    bool exists = false;
    bool done = false;
    switch (params.action) {
        case kTaskActionRegister: {
            TaskScheduler::TaskParameters task;
            task.name = params.taskName;
            task.folder = params.folder;
            task.command = params.fileName;
            task.arguments = params.arguments;
            done = context.scheduler->registerTask(task, err);
            break;
        }
        case kTaskActionRun: done = context.scheduler->runTask(params.taskName.c_str(), params.folder.c_str(), err); break;
        case kTaskActionStop: done = context.scheduler->stopTask(params.taskName.c_str(), params.folder.c_str(), err); break;
        case kTaskActionDelete:
            done = context.scheduler->deleteTask(params.taskName.c_str(), params.folder.c_str(), err);
            break;
        case kTaskActionQuery: {
            std::vector<RefString> names;
            // The listing has its own error chain so that a failure does not fail the query. It is
            // logged as a warning, `exists` stays false, and the variable receives "0" just as for
            // a missing task.
            ErrorChain listError;
            if (context.scheduler->listTasks(names, params.folder.c_str(), listError)) {
                for (const RefString& name : names) {
                    // Task names are compared without regard to case, so a query for "backup"
                    // finds "Backup".
                    if (strcasecmp(name.c_str(), params.taskName.c_str()) == 0) exists = true;
                }
            } else {
                runActionLog(installer,
                             "WARNING: Could not enumerate the scheduled tasks, so the queried task is considered "
                             "missing: %s",
                             errorMessage(listError));
            }
            done = true;
            break;
        }
        default:
            makeError(err, "RunFiles", -1, "Unsupported task scheduling operation: %d", params.action);
            break;
    }
    (void)done;
    // The full name is built for the log. An empty folder does not end with a separator, so one is
    // added and the task "Backup" is shown as "\Backup"; the folder "\Tools" gives
    // "\Tools\Backup".
    std::string fullName(params.folder.c_str());
    if (!endsWithSeparator(fullName.c_str())) fullName.push_back('\\');
    fullName.append(params.taskName.c_str());
    const char* actionName = scheduleTaskActionName(params.action);
    const int nameLength = static_cast<int>(std::strlen(actionName));
    const std::string detail = err ? std::string(" | ") + err.head()->message : std::string();
    // LessDebug leaves out the task's full name but keeps the error message. That differs from the
    // short log of runProgramAction, which drops the message too.
    if (details & kDetailsLessDebug) {
        runActionLog(installer, "%sScheduleTask (%.*s) was %sperformed: (%d%s)", err ? "ERROR: " : "", nameLength,
                     actionName, err ? "NOT " : "", errorCode(err), detail.c_str());
    } else {
        runActionLog(installer, "%sScheduleTask (%.*s) was %sperformed for \"%s\": (%d%s)", err ? "ERROR: " : "",
                     nameLength, actionName, err ? "NOT " : "", fullName.c_str(), errorCode(err), detail.c_str());
    }
    // The variable is written after a completed query alone; when the operation failed it keeps
    // its earlier value.
    if (params.action == kTaskActionQuery && !err) {
        installer.variables.setValue(attributes.outputVariable, exists ? "1" : "0");
        if (details & kDetailsLessDebug) {
            runActionLog(installer, "The queried scheduled task %s - result stored in variable %s",
                         exists ? "exists" : "does not exist", attributes.outputVariable);
        } else {
            runActionLog(installer, "The scheduled task \"%s\" %s - result stored in variable %s", fullName.c_str(),
                         exists ? "exists" : "does not exist", attributes.outputVariable);
        }
    }
    return errorCode(err);
}

// Opens the work-directory scope: with the starting user's home known
// (ZYNDO_INSTALL_ORIGINAL_HOME), ZYNDO_WORK_DIR names that home's ".Zyndo"
// until restoreWorkDirVariable; what it held before is remembered.
void openWorkDirScope(WorkDirScope& scope) {
    // The environment belongs to the whole process, so reading and changing it happens under the
    // shared mutex. The lock ends with this function, not with the scope: until
    // restoreWorkDirVariable runs, other threads also see the changed ZYNDO_WORK_DIR.
    std::lock_guard<std::mutex> lock(processEnvironmentMutex());
    const char* home = std::getenv("ZYNDO_INSTALL_ORIGINAL_HOME");
    // Without a known home nothing is changed and scope.changed is not set here, which makes the
    // later restore a no-op.
    if (home == nullptr || home[0] == '\0') return;
    const char* previous = std::getenv("ZYNDO_WORK_DIR");
    scope.wasSet = previous != nullptr;
    // The old value is copied before the variable is set, because the pointer from getenv may
    // become invalid once the environment changes. wasSet keeps "was not set" apart from "was set
    // to an empty string".
    scope.previous = previous != nullptr ? previous : "";
    const RefString work = joinPath(std::string_view(home), ".Zyndo");
    // For a home of "/home/user" the variable names the ".Zyndo" directory inside it. `changed` is
    // true just when setting it succeeded, so a failed attempt is not undone later.
    scope.changed = setEnvVariable("ZYNDO_WORK_DIR", work.c_str()) == 0;
}

// Stores the two consent choices through the tracker's persistent settings. Both attributes must
// be present, so that consent is never assumed from a missing one; returns 1 when one is absent,
// the settings cannot be reached or the write fails.
int32_t runTelemetry(Installer& installer, const ActionAttributes& attributes) {
    if (attributes.anonymousTelemetry == nullptr || attributes.personalizedTelemetry == nullptr) {
        runActionLog(installer, "ERROR: AnonymousTelemetry and PersonalizedTelemetry are required in the SetTelemetry tag");
        return 1;
    }
    // Both conditions are evaluated before the work directory is switched, so they see the
    // environment as it was.
    const bool anonymous = conditionTrue(installer, attributes.anonymousTelemetry);
    // Personalized consent depends on anonymous consent: with anonymous false and personalized
    // true, both are stored as 0, and the second condition is not even evaluated.
    const bool personalized = anonymous && conditionTrue(installer, attributes.personalizedTelemetry);
    // The consent is the starting user's: in an elevated run it goes to
    // their work directory, not to root's.
    WorkDirScope scope;
    openWorkDirScope(scope);
    int32_t result = 0;
    ZUtils::Tracker* tracker = getInstallerTracker();
    // Two failures end in the same null pointer: no tracker at all, or a tracker whose interface
    // is not of the expected type.
    auto* settings = tracker == nullptr
                         ? nullptr
                         : dynamic_cast<ZUtils::TrackingServicePersistentSettingsInterface*>(tracker->getInterface(
                               ZUtils::TrackingServicePersistentSettingsInterface::kInterfaceId));
    if (settings == nullptr) {
        runActionLog(installer, "ERROR: Failed to obtain TrackingServicePersistentSettingsInterface");
        result = 1;
    } else if (settings->writeFeedbackSettings(anonymous ? 1 : 0, personalized ? 1 : 0) != 0) {
        runActionLog(installer, "ERROR: Failed to save the telemetry options");
        result = 1;
    }
    // Reached on success and on both failures above, because they set `result` instead of
    // returning. An early return added between openWorkDirScope and this call would leave
    // ZYNDO_WORK_DIR pointing at the other directory for the rest of the process.
    restoreWorkDirVariable(scope);
    return result;
}

}  // namespace

// Formats one line, masks secrets in it and prints it to the log console; without a console the
// line is dropped. The text is limited to 4095 characters and the rest is cut off. Masking works
// on the finished line, so a secret is covered whether it came from the format or from an
// argument.
void runActionLog(Installer& installer, const char* format, ...) {
    PConsole* console = installer.getLogConsole();
    if (console == nullptr) return;
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A command line may carry a password field's value.
    std::string text(line);
    installer.variables.maskSecrets(text);
    // The text is passed as an argument, not as the format: it holds paths and command lines, and
    // a "%" in one of them would otherwise be read as a conversion.
    console->Print("%s", text.c_str());
}

// Undoes openWorkDirScope. It does nothing when the scope changed nothing, and clearing `changed`
// at the end makes a second call harmless instead of overwriting a value set in between.
void restoreWorkDirVariable(WorkDirScope& scope) {
    if (!scope.changed) return;
    std::lock_guard<std::mutex> lock(processEnvironmentMutex());
    setEnvVariable("ZYNDO_WORK_DIR", scope.wasSet ? scope.previous.c_str() : "");
    scope.changed = false;
}

// Starts a program through the installer and logs the outcome; RunProgram and RunProgramEx share
// it. The result is reported through `err` alone. `options` and `output` may be null, and `label`
// is the name shown in the log line.
void runProgramAction(ErrorChain& err, Installer& installer, const RunProgramParameters& parameters,
                      RunProgramOptions* options, InstallerUI* ui, int32_t intervalMs, const char* label,
                      bool shortLog, RefString* output) {
    if (options != nullptr && !options->signatureEntries.empty()) {
        runActionLog(installer,
                     "WARNING: Process execution verification is not supported in the current installer.Verified "
                     "process : %s",
                     parameters.program);
    }
    // An error left from an earlier step is dropped here, so a caller has to deal with its own
    // errors first. RunProgramEx leaves its case before this call when its parameters could not be
    // read.
    err.reset();
    installer.runProgram(err, parameters.program, parameters.arguments, parameters.argumentCount,
                         parameters.runFlags, parameters.workDirectory, ui, intervalMs, output, options);
    // The short form prints the label and the code. It keeps the program, its arguments and the
    // error message out of the log, since each of them may carry details the description wants
    // hidden.
    if (shortLog) {
        runActionLog(installer, "%s%s was %sstarted: (%d)", err ? "ERROR: " : "", label, err ? "NOT " : "",
                     errorCode(err));
    } else {
        const std::string detail = err ? std::string(" | ") + err.head()->message : std::string();
        runActionLog(installer, "%s%s was %sstarted: (%d%s) \"%s%s\"", err ? "ERROR: " : "", label,
                     err ? "NOT " : "", errorCode(err), detail.c_str(), parameters.program,
                     joinArguments(parameters.arguments, parameters.argumentCount).c_str());
    }
}

// Changes the owner of a file, or of a whole tree when `recursive` is set. `ownerList` is "user"
// or "user;group" in numbers. In a ChangeOwner action the file comes from the Dest attribute and
// the owners from the tag's text, the reverse of what one might expect.
int32_t changeFileOwner(Installer& installer, const char* fileText, const char* ownerList, bool recursive) {
    if (fileText == nullptr || ownerList == nullptr) {
        runActionLog(installer, "ERROR: Change file owner without file name attribute and/or user string!");
        return -1;
    }
    char path[kPathBuffer];
    path[0] = '\0';
    installer.variables.expandVariables(fileText, path, sizeof path, false);
    if (path[0] == '\0') {
        runActionLog(installer, "ERROR: Could not expand file name for changing owner (%s)", fileText);
        return -1;
    }
    // Checked on the expanded path, because a variable may turn an innocent-looking text into "/".
    // A recursive change from the root would touch the whole system.
    if (!isActionablePath(path)) {
        runActionLog(installer, "ERROR: Refusing to change the owner of \"%s\"", path);
        return -1;
    }
    std::vector<std::string> tokens;
    std::string ownerText(ownerList);
    size_t start = 0;
    // Splits at semicolons and drops empty pieces. "1000;100" gives "1000" (start 0, end 4) and
    // then "100" (start 5, end 8); a trailing semicolon adds nothing. As no token is empty,
    // reading token[0] below is valid.
    while (start < ownerText.size()) {
        size_t end = ownerText.find(';', start);
        if (end == std::string::npos) end = ownerText.size();
        if (end > start) tokens.push_back(ownerText.substr(start, end - start));
        start = end + 1;
    }
    if (tokens.empty()) {
        runActionLog(installer, "ERROR: Could not tokenize the change owner specification");
        return -1;
    }
    if (tokens.size() > 2) {
        runActionLog(installer, "WARNING: More than two tokens provided for change owner ids (expected <userId>;<groupId> got %s)",
                     ownerList);
        return -1;
    }
    auto idOf = [](const std::string& token) {
        // A token that does not begin with a digit gives -1. Cast to uid_t or gid_t, that is the
        // value for which chown leaves the id as it is. User names are not looked up.
        return std::isdigit(static_cast<unsigned char>(token[0])) ? std::atoi(token.c_str()) : -1;
    };
    const int user = idOf(tokens[0]);
    // With a single token the group is -1 and stays unchanged: "1000" changes the user alone.
    const int group = tokens.size() > 1 ? idOf(tokens[1]) : -1;
    // Cleared so that the value read after a failure does not come from an earlier, unrelated
    // call.
    errno = 0;
    int result;
    if (recursive) {
        result = changeOwnerRecursive(path, static_cast<uid_t>(user), static_cast<gid_t>(group));
    } else {
        // lchown: a link named by the description is re-owned itself, never its target.
        result = ::lchown(path, static_cast<uid_t>(user), static_cast<gid_t>(group)) == 0 ? 0 : -1;
    }
    if (result != 0) {
        // Saved before logging, since the calls made for the log may overwrite errno. A missing
        // file is logged as a warning, but the function still returns the failure.
        const int error = errno;
        if (error == ENOENT) {
            runActionLog(installer, "WARNING: The file for owner changing does not exist! (%s)", path);
        } else {
            runActionLog(installer, "ERROR: Could not change owner of \"%s\" with (%d, %d) - Error %d", path, user,
                         group, error);
        }
        return result;
    }
    runActionLog(installer, "Changed owner of \"%s\" with (%d, %d)%s", path, user, group, recursive ? " (recursive)" : "");
    return 0;
}

// Unpacks the payload file named by `alias` into `data` and `size`. An alias may name an embedded
// installer before a slash: "tools/readme" asks the embedded installer "tools" for "readme".
// `owner` tells the caller which installer supplied the file, because its variables are the ones
// to expand in the content; it is null when the extraction failed.
void getFileFromAlias(ErrorChain& err, Installer& installer, const char* alias, int64_t& size,
                      std::unique_ptr<char[]>& data, PayloadFileEntry& entry, Installer*& owner) {
    owner = nullptr;
    if (alias == nullptr || *alias == '\0') {
        makeError(err, "getFileFromAlias", 3, "Alias is necessary for file extraction - empty alias was used.");
        return;
    }
    // A slash counts as a divider just when there is text on both sides of it. "/readme" and
    // "tools/" are looked up whole in this installer's own payload.
    if (const char* slash = std::strchr(alias, '/'); slash != nullptr && slash != alias && slash[1] != '\0') {
        const std::string installation(alias, slash);
        for (Installer* embedded : installer.embeddedInstallers) {
            // A prefix that matches no embedded installer is no error: the loop ends and the
            // complete alias, slash included, is tried in this installer's own payload.
            if (embedded == nullptr || installation != embedded->componentName.c_str()) continue;
            if (embedded->fileManager == nullptr) {
                makeError(err, "getFileFromAlias", -1,
                          "Embedded installer was not initialized or has no FileManager - requested alias can not be "
                          "extracted: %s",
                          alias);
                return;
            }
            embedded->fileManager->extractFile(err, slash + 1, size, data, &entry);
            if (!err) owner = embedded;
            // Once the embedded installer is found its answer is final. A file it lacks is not
            // searched for in the outer installer.
            return;
        }
    }
    if (installer.fileManager == nullptr) {
        makeError(err, "getFileFromAlias", -1,
                  "FileManager instance is not present - requested alias can not be extracted: %s", alias);
        return;
    }
    installer.fileManager->extractFile(err, alias, size, data, &entry);
    // Code 2 stands for an empty file, as createFileFromAlias treats it, so the owner is set in
    // that case too.
    if (!err || err.head()->code == 2) owner = &installer;
}

// Writes the payload file `alias` into the existing directory `destination`, under its own payload
// name, and puts the resulting path in `createdPath`. Failures are thrown as InstallerError, and
// `createdPath` is assigned at the very end, so it is unchanged after a failure.
void createFileFromAlias(std::string& createdPath, Installer& installer, const char* alias, const char* destination,
                         bool expandContent, bool stripExtension, uint32_t mode) {
    if (alias == nullptr || *alias == '\0' || destination == nullptr || *destination == '\0')
        throw InstallerError("ERROR: Alias and/or destingation are not specified!");
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    PayloadFileEntry entry;
    Installer* owner = nullptr;
    ErrorChain err;
    getFileFromAlias(err, installer, alias, size, data, entry, owner);
    // Code 2 is an empty file: created empty.
    if (err && err.head()->code != 2) throw InstallerError("ERROR: Could not decompress alias: %s (%s)", alias, err.head()->message);
    // For an empty file no bytes are taken from `data`: with size 0 the content below stays empty,
    // and the file is created all the same.
    if (err) size = 0;
    struct stat info {};
    if (::stat(destination, &info) != 0)
        throw InstallerError("ERROR: Destination directory does NOT exist (%s)!", destination);
    // The file's own name: the last component of the payload name (a name
    // holding "/" or ".." would leave the destination).
    std::string name(entry.header.name);
    // Both slash kinds divide components: "docs/readme.txt" becomes "readme.txt", and so does
    // "docs\readme.txt". A name that ends in a separator becomes empty and is refused by the next
    // check.
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw InstallerError("ERROR: Could not create file (%s/%s)!", destination, entry.header.name);
    if (std::strlen(destination) > kInstallPathLimit)
        throw InstallerError("ERROR: Could not create file (%s)!", destination);
    std::vector<char> path(kPathBuffer, '\0');
    std::strncpy(path.data(), destination, kPathBuffer - 1);
    appendPathComponent(path.data(), name.c_str(), kPathBuffer);
    // Detects a join that did not fit. "/opt/app" (8) and "readme.txt" (10) need at least 18
    // characters, and 19 with the separator between them; a shorter result means the name was cut
    // or not added. The check must come before the extension is stripped, which would shorten a
    // good path.
    if (std::strlen(path.data()) < std::strlen(destination) + name.size())
        throw InstallerError("ERROR: Could not create file (%s)!", path.data());
    std::string content;
    if (size > 0) content.assign(data.get(), static_cast<size_t>(size));
    // Expansion needs an owner and content that fits the buffer of 1048576 bytes with its final
    // NUL, hence the limit of 1048575. A larger file is written as it is, without expansion and
    // without an error.
    if (expandContent && size <= 1048575 && owner != nullptr) {
        const std::string text(content.c_str());  // up to the first NUL
        std::vector<char> expanded(1 << 20, '\0');
        owner->variables.expandVariables(text.c_str(), expanded.data(), static_cast<int32_t>(expanded.size()), false);
        content.assign(expanded.data());
    }
    if (stripExtension) stripFileExtension(path.data());
    // Created readable by its owner alone. The requested mode follows once the content has been
    // written, so a stricter or wider mode never applies to a half-written new file.
    FILE* file = createNoFollow(path.data(), 0600);
    if (file == nullptr) throw InstallerError("ERROR: Could not create file (%s)!", path.data());
    // Empty content skips fwrite and counts as written. The outcome is remembered instead of
    // thrown at once, so that the file is closed on the failure path as well.
    const bool written = content.empty() || std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // The mode goes on the open file: by name it would follow a link a user
    // who may write the folder put there after the file was closed.
    (void)::fchmod(::fileno(file), static_cast<mode_t>(mode));
    // fwrite may leave data in the stream's buffer, so a full disk can show up as late as fclose.
    // Both results have to be good before the file counts as created.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw InstallerError("ERROR: Could not create file (%s)!", path.data());
    createdPath = path.data();
}

// Runs the actions below each `tag` element of the description. For every child it checks the
// condition, collects Details and run flags, expands text, work directory and arguments, then
// switches on the kind. Failed actions are logged and the loop goes on. Returns -1 for a null tag
// or a requested stop, otherwise `overall`, which just argument parsing, CreateFile and CreateDir
// write; other failures show in the log and in the action's ResultVariable.
int32_t RunFiles(Installer& installer, InstallerUI* ui, const char* tag) {
    if (tag == nullptr) return -1;
    runActionLog(installer, "Running Files for installation tag: <%s>", tag);
    const PXML& xml = installer.description;
    RunContext context{installer, ui, nullptr};
    int32_t overall = 0;
    bool foundAny = false;
    // The tag may occur several times. Each search goes on from the element found before, and a
    // negative index ends the loop.
    for (int32_t element = xml.FindNextTag(tag); element >= 0; element = xml.FindNextTag(tag, element)) {
        foundAny = true;
        // The condition on the enclosing element is always honoured: ignoreRunActionConditions,
        // checked below, lifts the conditions of single actions and not this one.
        if (!conditionTrue(installer, xml.GetAttribute(element, "Condition"))) continue;
        std::vector<int32_t> children;
        xml.GetChildren(element, children);
        for (int32_t child : children) {
            // Asked before each action, so a stop takes effect between two actions. What the
            // earlier ones did stays done.
            if (installer.progressSink != nullptr && installer.progressSink->queryStop() != 0) return -1;
            const ActionAttributes attributes = readAttributes(xml, child);
            const char* actionTag = xml.GetName(child);
            if (actionTag == nullptr || *actionTag == '\0') {
                runActionLog(installer, "WARNING: Unnamed tag in RunActions (section: %s)", tag);
                continue;
            }
            const char* shownCondition = attributes.condition != nullptr ? attributes.condition : "<null>";
            if (installer.ignoreRunActionConditions()) {
                if (installer.getVerbosity() >= 3) {
                    runActionLog(installer, "++ Condition for run-action has been ignored: %s (condition: %s)",
                                 actionTag, shownCondition);
                    runActionLog(installer, "+ Executing run-action: %s (success condition: %s)", actionTag,
                                 shownCondition);
                }
            } else if (!conditionTrue(installer, attributes.condition)) {
                if (installer.getVerbosity() >= 3)
                    runActionLog(installer, "- Skipping run-action: %s (failed condition: %s)", actionTag,
                                 shownCondition);
                continue;
            } else if (installer.getVerbosity() >= 3) {
                runActionLog(installer, "+ Executing run-action: %s (success condition: %s)", actionTag,
                             shownCondition);
            }
            uint8_t details = 0;
            if (attributes.details != nullptr) {
                std::string list(attributes.details);
                size_t start = 0;
                // Splits Details at semicolons: "Recursive;;LessDebug" sets two flags and the
                // empty piece is passed over. Blanks are not trimmed, so " LessDebug" is unknown.
                // An unknown word draws a warning and the action still runs.
                while (start < list.size()) {
                    size_t end = list.find(';', start);
                    if (end == std::string::npos) end = list.size();
                    const std::string token = list.substr(start, end - start);
                    start = end + 1;
                    if (token.empty()) continue;
                    bool known = false;
                    for (const auto& flag : kDetails) {
                        if (strcasecmp(flag.name, token.c_str()) == 0) {
                            details |= flag.bit;
                            known = true;
                        }
                    }
                    if (!known)
                        runActionLog(installer, "WARNING: Unrecognized details flag (%s) for tag %s", token.c_str(),
                                     actionTag);
                }
            }
            // The Log text is shown before the kind is looked up and before the action runs, so it
            // announces the action and says nothing about its success. Text that expands to
            // nothing adds no line.
            if (ui != nullptr && attributes.log != nullptr && *attributes.log != '\0') {
                RefString line;
                installer.variables.expandToString(attributes.log, line, false);
                if (line.length() > 0) ui->addLogLine(line.c_str(), true);
            }
            const KindName* kind = nullptr;
            for (const KindName& candidate : kKinds) {
                if (strcasecmp(candidate.tag, actionTag) == 0) kind = &candidate;
            }
            if (kind == nullptr) {
                runActionLog(installer, "WARNING: Unknown action (skipped): %s", actionTag);
                continue;
            }
            uint32_t runFlags = 0;
            // For Wait, AsRoot and Asynchronous an absent attribute means off. The nullptr test is
            // needed because conditionTrue answers true for a missing condition.
            if (attributes.wait != nullptr && conditionTrue(installer, attributes.wait)) runFlags |= RUN_WAIT;
            if (attributes.asRoot != nullptr && conditionTrue(installer, attributes.asRoot)) runFlags |= RUN_AS_ROOT;
            if (attributes.asynchronous != nullptr && conditionTrue(installer, attributes.asynchronous)) {
                runFlags |= RUN_ASYNCHRONOUS;
                // An asynchronous run implies waiting unless Wait is given. An explicit Wait="0"
                // is respected and leaves RUN_ASYNCHRONOUS set alone.
                if (attributes.wait == nullptr) runFlags |= RUN_WAIT;
            }
            int32_t interval = 0;
            if (attributes.progressUpdate != nullptr) {
                // "5" gives an interval of 50 and turns progress on. Text that is no number, like
                // "0", yields 0 from atoi and leaves progress off.
                const int32_t n = std::atoi(attributes.progressUpdate);
                if (n != 0) {
                    interval = 10 * n;
                    runFlags |= RUN_PROGRESS;
                }
            }
            // Error output is on by default, so an attribute that evaluates to false is needed to
            // suppress it.
            if (attributes.errorOutput != nullptr && !conditionTrue(installer, attributes.errorOutput))
                runFlags |= RUN_NO_STDERR;
            if (details & kDetailsAutoQuoteArguments) runFlags |= RUN_QUOTE_ARGUMENTS;
            // Unlike the options above, an empty ShowConsole changes nothing. A given value sets
            // or clears RUN_HIDE_CONSOLE explicitly.
            if (attributes.showConsole != nullptr && *attributes.showConsole != '\0') {
                if (conditionTrue(installer, attributes.showConsole)) runFlags &= ~RUN_HIDE_CONSOLE;
                else runFlags |= RUN_HIDE_CONSOLE;
            }
            const char* text = xml.GetText(child);
            // Leaving here, like every `continue` before the switch, also skips the ResultVariable
            // at the end of the loop, so the variable keeps its earlier value.
            if (text == nullptr && kind->needsText) continue;

            // modeApplied records that FileMod was given and readable. The mode then also goes to
            // directories created on the way; otherwise they are created without an explicit one,
            // because the default 0644 has no execute bits and would make a directory impossible
            // to enter.
            bool modeApplied = false;
            uint32_t fileMode = 0644;
            if (kind->kind == kRunCopyFile || kind->kind == kRunCreateFile || kind->kind == kRunCreateDir) {
                if (attributes.fileMod != nullptr) {
                    if (parseFileMode(attributes.fileMod, fileMode)) {
                        modeApplied = true;
                    } else {
                        // A FileMod that cannot be read counts as not given: the action goes on
                        // with the default and modeApplied stays false.
                        fileMode = 0644;
                        runActionLog(installer, "WARNING: Failed to parse file modification - provided string: %s",
                                     attributes.fileMod);
                    }
                }
            }
            std::vector<char> mainText(kPathBuffer, '\0');
            if (text != nullptr) {
                if (details & kDetailsNoExpansion) {
                    // The buffer starts out zeroed and at most kPathBuffer - 1 bytes are copied,
                    // so text that is too long is cut but still terminated.
                    std::strncpy(mainText.data(), text, kPathBuffer - 1);
                } else {
                    installer.variables.expandVariables(text, mainText.data(), kPathBuffer, false);
                }
                // A URL is not a file path, so it is not passed to cleanPath. NoPathCorrection
                // affects the tag's text alone; WorkDir and Dest are corrected in any case.
                if (!(details & kDetailsNoPathCorrection) && kind->kind != kRunOpenURL) cleanPath(mainText.data());
                const bool lower = (details & kDetailsLowercase) != 0;
                const bool upper = (details & kDetailsUppercase) != 0;
                // The two flags contradict each other, so the text keeps its case and a warning is
                // logged.
                if (lower && upper) {
                    runActionLog(installer,
                                 "WARNING: Encountered Details attribute containing both Lowercase and Uppercase (tag: "
                                 "%s, child: %s)!",
                                 tag, actionTag);
                } else if (lower || upper) {
                    // Converts byte by byte, after expansion, so the values of variables change
                    // case as well. The cast to unsigned char is required: tolower and toupper are
                    // undefined for negative values other than EOF.
                    for (char* p = mainText.data(); *p != '\0'; ++p)
                        *p = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(*p))
                                                     : std::toupper(static_cast<unsigned char>(*p)));
                }
            }
            std::vector<char> workDir(kPathBuffer, '\0');
            if (attributes.workDir != nullptr) expandPath(installer, attributes.workDir, workDir.data(), true);
            const bool strip = attributes.stripExeExt != nullptr && conditionTrue(installer, attributes.stripExeExt);
            if (strip) stripFileExtension(mainText.data());

            CommandLineArgs arguments;
            if (attributes.arguments != nullptr) {
                RefString expanded;
                // Variables are expanded before the line is split into arguments, so a value with
                // spaces can become several arguments unless the description quotes it.
                installer.variables.expandToString(attributes.arguments, expanded, false);
                if (expanded.length() > 0) {
                    ErrorChain splitError;
                    separateSingle(splitError, expanded.c_str(), arguments, 0);
                    if (splitError) {
                        runActionLog(installer, "ERROR: Failed parsing expanded command line with error: %s (cmd: \"%s\")",
                                     errorMessage(splitError), expanded.c_str());
                        // A command line that cannot be split is never run in part: the action is
                        // dropped and the error's code becomes the return value, unless a later
                        // action overwrites it.
                        overall = errorCode(splitError);
                        continue;
                    }
                }
            }
            const char* main = mainText.data();
            // Null without the attribute, so that runProgram can tell "no work directory given"
            // from one that expanded to an empty string.
            const char* workDirectory = attributes.workDir != nullptr ? workDir.data() : nullptr;
            int32_t result = 0;
            switch (kind->kind) {
                case kRunOpenDocument:
                case kRunOpenURL: {
                    ErrorChain err;
                    // The flag RUN_DOCUMENT marks the text as something to open, not a program to
                    // start. The arguments, work directory and UI are not passed on.
                    installer.runProgram(err, main, nullptr, 0, runFlags | RUN_DOCUMENT, nullptr, nullptr, 100,
                                         nullptr, nullptr);
                    const std::string detail = err ? std::string(" | ") + err.head()->message : std::string();
                    runActionLog(installer, "%s%s was %sopened: (%d%s) \"%s\"", err ? "ERROR: " : "",
                                 kind->kind == kRunOpenDocument ? "Document" : "URL", err ? "NOT " : "",
                                 errorCode(err), detail.c_str(), main);
                    result = errorCode(err);
                    break;
                }
                case kRunProgram: {
                    RefString captured;
                    const bool hasOutput = attributes.outputVariable != nullptr && *attributes.outputVariable != '\0';
                    if (hasOutput) {
                        // Output can be stored just after the program has ended, so capturing
                        // needs a run that waits and is not asynchronous. Flags that say otherwise
                        // are overridden with a warning instead of failing the action.
                        if (!((runFlags & RUN_WAIT) && !(runFlags & RUN_ASYNCHRONOUS))) {
                            runActionLog(installer,
                                         "WARNING: Capturing output in a variable in RunProgram tag requires the "
                                         "'wait' flag and can not run asynchronously. It is implicitly added.");
                            runFlags = (runFlags | RUN_WAIT) & ~RUN_ASYNCHRONOUS;
                        }
                        runFlags |= RUN_CAPTURE_OUTPUT;
                    }
                    ErrorChain err;
                    RunProgramParameters parameters{main, arguments.data(), arguments.count(), workDirectory, runFlags};
                    runProgramAction(err, installer, parameters, nullptr, ui, interval, "RunProgram",
                                     (details & kDetailsLessDebug) != 0, hasOutput ? &captured : nullptr);
                    // Set whether or not the program could be started. After a failed start the
                    // variable holds what was captured up to then, which may be nothing, and not a
                    // value from an earlier run.
                    if (hasOutput) installer.variables.setValue(attributes.outputVariable, captured.c_str());
                    result = errorCode(err);
                    break;
                }
                case kRunProgramEx: {
                    RunProgramOptions options;
                    RefString program;
                    ErrorChain err;
                    extractExtendedRunParams(err, installer, options, arguments, program, child);
                    const bool hasOutput = attributes.outputVariable != nullptr && *attributes.outputVariable != '\0';
                    if (hasOutput) {
                        // A kind of -1 means that the tag defines no stdout redirection of its
                        // own. OutputVariable is then a short way of writing one: kind 2, with
                        // `path` holding the name of a variable instead of a file. A redirection
                        // in the tag takes precedence.
                        if (options.stdoutSpec.kind == -1) {
                            options.stdoutSpec.kind = 2;
                            options.stdoutSpec.path = attributes.outputVariable;
                        } else {
                            runActionLog(installer,
                                         "WARNING: RunProgramEx has both 'OutputVariable' attribute and 'stdout' "
                                         "pipe. Only the latter will be used!");
                        }
                    }
                    if (err) {
                        runActionLog(installer, "ERROR: Failed to extract extended run program params: %s",
                                     errorMessage(err));
                        result = errorCode(err);
                        break;
                    }
                    // `options` receives pointers to these strings, so they must stay alive until
                    // runProgramAction has returned. Their content is moved to the variables after
                    // that.
                    RefString stdoutText, stderrText, stdinText;
                    if (options.stdoutSpec.kind == 2) options.stdoutString = &stdoutText;
                    if (options.stderrSpec.kind == 2) options.stderrString = &stderrText;
                    if (options.stdinSpec.kind == 2) {
                        // An undefined variable is reported, but the program still runs and gets
                        // the text as the lookup left it.
                        if (installer.variables.getValueString(options.stdinSpec.path.c_str(), stdinText) ==
                            VariableLookupResult::NotFound) {
                            runActionLog(installer,
                                         "WARNING: Undefined variable was used as piped stdin for extended running "
                                         "program: %s (variable: %s)",
                                         program.c_str(), options.stdinSpec.path.c_str());
                        }
                        options.stdinText = &stdinText;
                    }
                    const bool anyVariable = options.stdoutSpec.kind == 2 || options.stderrSpec.kind == 2 ||
                                             options.stdinSpec.kind == 2;
                    // The output variables are read right after the run, which makes sense just
                    // when the program has finished, so waiting is switched on when one of the
                    // three streams uses a variable.
                    if (anyVariable && !(runFlags & RUN_WAIT)) {
                        runActionLog(installer,
                                     "WARNING: Redirecting pipes to variables in RunProgramEx tag requires the "
                                     "'wait' flag. It is implicitly added.");
                        runFlags |= RUN_WAIT;
                    }
                    if (!options.signatureEntries.empty()) options.attachedStream.reset();
                    RunProgramParameters parameters{program.c_str(), arguments.data(), arguments.count(),
                                                    workDirectory, runFlags};
                    runProgramAction(err, installer, parameters, &options, ui, interval, "RunProgramEx",
                                     (details & kDetailsLessDebug) != 0, nullptr);
                    if (options.stdoutSpec.kind == 2)
                        installer.variables.setValue(options.stdoutSpec.path.c_str(), stdoutText.c_str());
                    if (options.stderrSpec.kind == 2)
                        installer.variables.setValue(options.stderrSpec.path.c_str(), stderrText.c_str());
                    result = errorCode(err);
                    break;
                }
                case kRunCopyFile: {
                    if (attributes.dest == nullptr || *attributes.dest == '\0') {
                        runActionLog(installer, "ERROR: Copy file without Dest attribute!");
                        result = 1;
                        break;
                    }
                    std::vector<char> dest(kPathBuffer, '\0');
                    expandPath(installer, attributes.dest, dest.data(), true);
                    // Both paths are checked after expansion, since a variable may be empty or
                    // hold the root. The check comes before the automatic directory creation, so a
                    // refused copy leaves no directories behind.
                    if (!isActionablePath(main) || !isActionablePath(dest.data())) {
                        runActionLog(installer, "ERROR: Refusing to copy \"%s\" to \"%s\"", main, dest.data());
                        result = 1;
                        break;
                    }
                    struct stat info {};
                    if (!(details & kDetailsNoAutoCreateDir) && ::stat(dest.data(), &info) != 0) {
                        int32_t created = 0;
                        // A failure here is just a warning: the copy is still attempted, and its
                        // own outcome decides the result.
                        if (createDirectoriesEx(dest.data(), created,
                                                modeApplied ? std::optional<mode_t>(fileMode) : std::nullopt) != 0)
                            runActionLog(installer,
                                         "WARNING: Automatic creation of directory \"%s\" failed, file copy might fail",
                                         dest.data());
                    }
                    // A copy of the running installer (its uninstaller) is the
                    // engine alone: the product's payload stays behind.
                    std::string reason;
                    // Three outcomes: the source is not the running installer and is copied as an
                    // ordinary file, the engine was copied, or copying it failed. After a failure
                    // there is no fallback to copyFile, which would take the payload along.
                    const EngineCopyResult engineCopy = copyRunningEngine(main, dest.data(), reason);
                    const bool copied = engineCopy == EngineCopyResult::NotTheRunningInstaller
                                            ? installer.copyFile(main, dest.data())
                                            : engineCopy == EngineCopyResult::Copied;
                    if (engineCopy == EngineCopyResult::Failed) {
                        runActionLog(installer, "ERROR: The installer's engine could not be copied to \"%s\": %s",
                                     dest.data(), reason.c_str());
                    }
                    runActionLog(installer, "%sAdditional copy %s: \"%s\"", copied ? "" : "ERROR: ",
                                 copied ? "" : "FAILED ", dest.data());
                    result = copied ? 0 : 1;
                    break;
                }
                case kRunRenameFile: {
                    if (attributes.dest == nullptr || *attributes.dest == '\0') {
                        runActionLog(installer, "ERROR: Rename file requires a 'Dest' attribute!");
                        result = 1;
                        break;
                    }
                    struct stat info {};
                    // lstat looks at the link itself, so a link whose target is gone still counts
                    // as existing and is renamed. A missing source is a warning with a result of
                    // 0.
                    if (::lstat(main, &info) != 0) {
                        runActionLog(installer, "WARNING: Skipping rename of non-existing file: \"%s\"", main);
                        break;
                    }
                    std::vector<char> dest(kPathBuffer, '\0');
                    expandPath(installer, attributes.dest, dest.data(), true);
                    ErrorChain err;
                    if (!isActionablePath(main) || !isActionablePath(dest.data())) {
                        // The refusal is put into the same error chain that moveFile uses, so both
                        // kinds of failure share the log line and the result below.
                        makeError(err, "RunFiles", -1, "an empty path or the root is refused");
                    } else {
                        (void)moveFile(main, dest.data(), err);
                    }
                    if (err) {
                        runActionLog(installer, "ERROR: Failed renaming of file: \"%s\" to \"%s\". Error: %s", main,
                                     dest.data(), errorMessage(err));
                        result = 1;
                    } else {
                        runActionLog(installer, "Successful rename of file: \"%s\" to \"%s\"", main, dest.data());
                    }
                    break;
                }
                case kRunRegistry:
                    runActionLog(installer, "WARNING: Registry operation on Linux/OSX system!");
                    break;
                case kRunRemoveFile: {
                    struct stat info {};
                    if (!isActionablePath(main)) {
                        runActionLog(installer, "ERROR: Remove file could not remove file \"%s\"!", main);
                        result = 1;
                    } else if (removeFile(main) == 0) {
                        // Removal is tried first, and existence is examined after a failure alone.
                        // That separates a file that resisted (error, result 1) from one that was
                        // not there (warning, result 0). With lstat, a dangling link that could
                        // not be removed counts as present.
                        runActionLog(installer, "Additionally removed file : \"%s\"", main);
                    } else if (::lstat(main, &info) == 0) {
                        runActionLog(installer, "ERROR: Remove file could not remove file \"%s\"!", main);
                        result = 1;
                    } else {
                        runActionLog(installer, "WARNING: Tried to remove a file that doesn't exist \"%s\".", main);
                    }
                    break;
                }
                case kRunRemoveDir: {
                    struct stat info {};
                    int removed = 0;
                    if (isActionablePath(main)) {
                        if (details & kDetailsRecursive) {
                            // The tree's contents, then the directory itself once empty.
                            if (::lstat(main, &info) == 0 && S_ISDIR(info.st_mode)) {
                                const int matched = removeWildcardRecursive(main, "*", true);
                                // rmdir succeeds when the emptied directory is still there. When
                                // it is already gone after something was removed, rmdir fails but
                                // the second lstat confirms that it no longer exists, which also
                                // counts as success.
                                if (::rmdir(main) == 0 || (matched > 0 && ::lstat(main, &info) != 0)) removed = 1;
                                else if (matched > 0) removed = matched;
                            }
                        } else {
                            removed = removeEmptyDirectories(main);
                        }
                    }
                    if (removed > 0) {
                        runActionLog(installer, "Additionally removed dir : \"%s\"", main);
                    } else if (!isActionablePath(main) || ::lstat(main, &info) == 0) {
                        runActionLog(installer, "ERROR: Remove dir could not remove directories \"%s\"!", main);
                        result = 1;
                    } else {
                        runActionLog(installer, "WARNING: Tried to remove a directory that doesn't exist \"%s\".", main);
                    }
                    break;
                }
                case kRunCreateFile: {
                    if (attributes.dest == nullptr) {
                        runActionLog(installer, "ERROR: Create file without Dest attribute (alias: \"%s\")!", main);
                        result = 1;
                        break;
                    }
                    std::vector<char> dest(kPathBuffer, '\0');
                    expandPath(installer, attributes.dest, dest.data(), true);
                    struct stat info {};
                    // The path test keeps an empty destination or the root away from directory
                    // creation. createFileFromAlias then decides whether it can use the
                    // destination.
                    if (!(details & kDetailsNoAutoCreateDir) && isActionablePath(dest.data()) &&
                        ::stat(dest.data(), &info) != 0) {
                        std::string withSlash(dest.data());
                        // The trailing slash marks the whole path as a directory, the last
                        // component included. The same is done in CreateDir.
                        if (!endsWithSeparator(withSlash.c_str())) withSlash.push_back('/');
                        int32_t created = 0;
                        if (createDirectoriesEx(withSlash.c_str(), created,
                                                modeApplied ? std::optional<mode_t>(fileMode) : std::nullopt) != 0)
                            runActionLog(installer,
                                         "WARNING: Automatic creation of directory \"%s\" failed, file creation might "
                                         "fail",
                                         dest.data());
                    }
                    // createFileFromAlias reports failures by exception. Caught here, they end
                    // this one action and not the remaining ones.
                    try {
                        std::string created;
                        createFileFromAlias(created, installer, main, dest.data(),
                                            attributes.expandVarsInFile != nullptr &&
                                                conditionTrue(installer, attributes.expandVarsInFile),
                                            strip, fileMode);
                        runActionLog(installer, "Created a file from alias (%s) : \"%s\" (0%o)", main, dest.data(),
                                     fileMode);
                    } catch (const GenericError& error) {
                        runActionLog(installer, "%s", error.getMessage());
                        result = 1;
                        overall = 1;
                    }
                    break;
                }
                case kRunCreateDir: {
                    struct stat info {};
                    if (!isActionablePath(main)) {
                        runActionLog(installer, "ERROR: Failed creating directory (or its parents): \"%s\"", main);
                        result = -1;
                        // stat follows links, so a link to a directory passes as an existing
                        // directory and is left alone. The root and empty paths never get this
                        // far.
                        overall = 1;
                    } else if (::stat(main, &info) == 0) {
                        if (S_ISDIR(info.st_mode)) runActionLog(installer, "Directory \"%s\" already exists.", main);
                        else
                            runActionLog(installer,
                                         "ERROR: The specified directory for creation already exists and is NOT a "
                                         "directory: \"%s\"",
                                         main);
                    } else {
                        std::string withSlash(main);
                        if (!endsWithSeparator(withSlash.c_str())) withSlash.push_back('/');
                        int32_t created = 0;
                        result = createDirectoriesEx(withSlash.c_str(), created,
                                                     modeApplied ? std::optional<mode_t>(fileMode) : std::nullopt);
                        if (result != 0) {
                            runActionLog(installer, "ERROR: Failed creating directory (or its parents): \"%s\"", main);
                            overall = 1;
                        } else {
                            // `created` includes the requested directory itself. With just "/a"
                            // present, creating "/a/b/c" makes two directories and the log speaks
                            // of one parent.
                            runActionLog(installer, "Created directory \"%s\" and %d parent directories.", main,
                                         created - 1);
                            overall = 0;
                        }
                    }
                    break;
                }
                case kRunChangeOwner:
                    // `main` is the tag's text, here the owner list, and Dest names the file.
                    // changeFileOwner expands the path itself, so the raw attribute is passed.
                    result = changeFileOwner(installer, attributes.dest, main, (details & kDetailsRecursive) != 0);
                    break;
                case kRunSetTelemetry:
                    result = runTelemetry(installer, attributes);
                    break;
                case kRunScheduleTask:
                    result = runScheduleTask(context, child, attributes, details, arguments, workDir.data());
                    break;
                default:
                    break;
            }
            if (attributes.resultVariable != nullptr && *attributes.resultVariable != '\0') {
                char number[16];
                // The variable receives the absolute value, so a result of -1 is stored as "1" and
                // 0 still means success. Widening to long long first matters for the smallest
                // int32_t, whose absolute value, 2147483648, does not fit in 32 bits; its ten
                // digits fit easily in the 16 bytes.
                std::snprintf(number, sizeof number, "%lld", std::llabs(static_cast<long long>(result)));
                installer.variables.setValue(attributes.resultVariable, number);
            }
        }
        if (ui != nullptr) ui->addLogLine(nullptr, true);
    }
    // Elements that were found but skipped by their condition still count as found, so the warning
    // points to a tag missing from the description, not to a condition that was false.
    if (!foundAny) runActionLog(installer, "WARNING: No <%s> tag found in installation.", tag);
    return overall;
}
