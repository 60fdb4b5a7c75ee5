// Reading the children of RunProgramEx and ScheduleTask actions.
#include "installer/actions/extended_run.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/paths.h"
#include "installer/actions/run_actions.h"
#include "installer/core/installer.h"

namespace {

// Null-tolerant and case-insensitive, so the description may write "filename" or "FileName". The
// same rule holds for every child tag that both extract functions look up.
bool isTag(const char* name, const char* expected) { return name != nullptr && strcasecmp(name, expected) == 0; }

// A child's Condition: true unless it evaluates to false.
bool childPasses(Installer& installer, int32_t child) {
    const char* condition = installer.description.GetAttribute(child, "Condition");
    // A child without a Condition, or with an empty one, is kept without calling the evaluator.
    // Otherwise only a result of 0 drops the child.
    if (condition == nullptr || *condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// Null or empty text gives a default RefString and never reaches the variable store. The outcome
// of expandToString is not looked at here, so callers judge failure by the length of the result.
// They pass `strict` as true for environment names and FileName data, where an empty result is an
// error.
RefString expandText(Installer& installer, const char* text, bool strict) {
    RefString out;
    if (text == nullptr || *text == '\0') return out;
    installer.variables.expandToString(text, out, strict);
    return out;
}

// cleanPath works in place on a writable buffer, hence the copy of the shared text. The result is
// read back only up to its first null character, so a path that became shorter carries no leftover
// tail. Callers pass only text of non-zero length.
RefString cleaned(const RefString& text) {
    std::string copy(text.c_str());
    copy.push_back('\0');
    cleanPath(copy.data());
    return RefString(copy.c_str());
}

// Takes the value by copy so that it can be moved into the list. False means the list could not
// grow, which both callers report as out of memory and stop on.
bool appendArgument(CommandLineArgs& arguments, RefString value) { return arguments.append(std::move(value)); }

// Strict hexadecimal unsigned 32-bit number (the whole text).
bool parseHex32(const char* text, uint32_t& value) {
    if (text == nullptr || *text == '\0') return false;
    // strtoull reports overflow only through errno, which it never clears itself, so a stale value
    // from an earlier call has to be reset first.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 16);
    // `end == text` catches text without any digit and `*end` catches trailing characters, so
    // "80z" fails. A leading minus needs its own test because strtoull negates such a number
    // instead of refusing it. Base 16 also accepts a "0x" prefix: "8001" and "0x8001" both give
    // 32769.
    if (errno != 0 || end == text || *end != '\0' || parsed > 0xffffffffULL || *text == '-') return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// Gives 0 to 15, or -1 for anything that is not a hexadecimal digit, the terminating null
// included.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const char* scheduleTaskActionName(int32_t action) {
    switch (action) {
        case kTaskActionRegister: return "Register";
        case kTaskActionRun: return "Run";
        case kTaskActionStop: return "Stop";
        case kTaskActionDelete: return "Delete";
        case kTaskActionQuery: return "Query";
        default: return "<none>";
    }
}

// Writes exactly `count` bytes, so `text` must hold at least 2 * count characters; the caller
// derives the count from the text's length. Each pair is high digit first: "A7" gives 10 * 16 + 7
// = 167. A pair with a bad first digit gives 0, and one with a bad second digit gives the first
// digit alone, so "4G" gives 4.
void decodeHexBytes(const char* text, uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = high < 0 ? -1 : hexValue(text[2 * i + 1]);
        if (high < 0) bytes[i] = 0;
        else if (low < 0) bytes[i] = static_cast<uint8_t>(high);
        else bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
}

// Builds one command line text from the list and replaces whatever `line` held. With `quote` set,
// the arguments -f and My File become: -f "My File". Without it they are joined by single spaces
// as they are.
void joinTaskArguments(RefString& line, const CommandLineArgs& arguments, bool quote) {
    std::string out;
    for (const RefString& argument : arguments) {
        if (!out.empty()) out.push_back(' ');
        const char* text = argument.c_str();
        bool needsQuotes = false;
        // An argument that already starts with a quote is taken as quoted by the description's
        // author, and a second pair around it would change its meaning.
        if (quote && *text != '\0' && *text != '"') {
            for (const char* p = text; *p != '\0'; ++p) {
                // Codes 9 to 13 are the tab, line feed, vertical tab, form feed and carriage
                // return, which separate arguments just as a space does.
                if (*p == ' ' || (*p >= 9 && *p <= 13)) needsQuotes = true;
            }
        }
        if (needsQuotes) out.push_back('"');
        out.append(text);
        if (needsQuotes) out.push_back('"');
    }
    line = RefString(std::string_view(out));
}

// Fills one environment override from an Environment element. The name is expanded strictly and
// must not come out empty. The mode is 0 without a recognized flag, 1 for KeepCurrent, 2 for
// Append and 3 for Prepend. On an error `entry` may be partly filled, so the caller has to drop
// it, as extractExtendedRunParams does.
void extractExtendedRunEnvironment(ErrorChain& err, Installer& installer, ZUtils::EnvOverride& entry,
                                   int32_t element) {
    const PXML& xml = installer.description;
    const char* name = xml.GetAttribute(element, "Name");
    RefString expandedName = expandText(installer, name, true);
    if (expandedName.length() <= 0) {
        makeError(err, "extractExtendedRunEnvironment", -1, "Could not expand environment variable name: %s",
                  name != nullptr ? name : "<unknown>");
        return;
    }
    int32_t mode = 0;
    if (const char* flags = xml.GetAttribute(element, "Flags"); flags != nullptr) {
        std::string list(flags);
        size_t start = 0;
        // With `<=` a list ending in ';' takes one more pass with an empty token, which matches
        // nothing. The loop ends because the last token moves `start` to size + 1. Tokens are
        // compared with case and the last recognized one wins: "Append;Prepend" gives mode 3.
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            const std::string token = list.substr(start, end - start);
            if (token == "KeepCurrent") mode = 1;
            else if (token == "Append") mode = 2;
            else if (token == "Prepend") mode = 3;
            start = end + 1;
        }
    }
    entry.mode = mode;
    entry.name = expandedName;
    entry.value = RefString();
    // KeepCurrent needs no value, so this return has to come before the check for missing text;
    // otherwise an element without data would be refused.
    if (mode == 1) return;
    const char* text = xml.GetText(element);
    if (text == nullptr) {
        makeError(err, "extractExtendedRunEnvironment", -1, "Environment variable tag is missing a value");
        return;
    }
    RefString value = expandText(installer, text, false);
    // Text that expands to nothing is stored as an empty string instead of a null one, so the
    // variable is set to empty.
    entry.value = value.isNull() ? RefString("") : value;
}

// Turns a Pipe element into a redirect. `stream` receives 0, 1 or 2 for stdin, stdout or stderr,
// and -1 when Type is missing or unknown. It is already set when a later destination check fails,
// so a valid stream number alone does not mean success: the caller must look at `err` too. In the
// result, kind 1 carries a file path and kind 2 the name of a variable.
void extractExtendedRunPipe(ErrorChain& err, Installer& installer, ZUtils::RedirectSpec& redirect, int32_t& stream,
                            int32_t element) {
    const PXML& xml = installer.description;
    stream = -1;
    const char* type = xml.GetAttribute(element, "Type");
    if (type == nullptr || *type == '\0') {
        makeError(err, "extractExtendedRunPipe", -1, "Pipes require \"Type\" attribute");
        return;
    }
    if (strcasecmp(type, "stdin") == 0) stream = 0;
    else if (strcasecmp(type, "stdout") == 0) stream = 1;
    else if (strcasecmp(type, "stderr") == 0) stream = 2;
    else {
        makeError(err, "extractExtendedRunPipe", -1, "Unknown pipe type %s", type);
        return;
    }
    const char* dest = xml.GetAttribute(element, "Dest");
    const char* text = xml.GetText(element);
    if (dest != nullptr && strcasecmp(dest, "void") == 0) {
        // Mode 0 would leave the child without the stream at all, and a
        // program that writes to a closed descriptor fails; /dev/null gives
        // it an empty input or a sink.
        redirect.kind = 1;
        redirect.path = "/dev/null";
        return;
    }
    if (dest != nullptr && strcasecmp(dest, "variable") == 0) {
        if (text == nullptr || *text == '\0') {
            makeError(err, "extractExtendedRunPipe", -1,
                      "Variable pipe destination requires a name of a variable in the node data");
            return;
        }
        // Only the lookup's result code matters here; the characters placed in the probe are never
        // read.
        char probe[2];
        if (installer.variables.getValue(text, probe, sizeof probe) == VariableLookupResult::Answered) {
            makeError(err, "extractExtendedRunPipe", -2, "Predefined variable can not be used as pipe output variable: %s",
                      text);
            return;
        }
        redirect.kind = 2;
        // The variable's name is stored as written, without expansion, because it names where the
        // output goes and is not a value to read.
        redirect.path = text;
        return;
    }
    if (dest != nullptr && *dest != '\0' && strcasecmp(dest, "file") != 0) {
        makeError(err, "extractExtendedRunPipe", -1, "Specified pipe destination is not supported: %s", dest);
        return;
    }
    // Reached when Dest is missing, empty or "file", so a plain file is the default destination
    // and the element's text is its path.
    RefString target = expandText(installer, text, false);
    if (target.length() <= 0) {
        makeError(err, "extractExtendedRunPipe", -1, "Invalid or no pipe destination file name provided");
        return;
    }
    // The file is opened by name as root: a link placed there would send the
    // child's output (or take its input) anywhere.
    struct stat info {};
    // lstat describes the link itself, where stat would follow it and report the target. A file
    // that does not exist yet makes lstat fail and is accepted.
    if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        makeError(err, "extractExtendedRunPipe", -1, "The pipe file is a symbolic link and is not used: %s",
                  target.c_str());
        return;
    }
    redirect.kind = 1;
    redirect.path = target;
}

// Walks the children in document order and sorts them into `options`, `arguments` and `program`.
// Errors in FileName or in growing the argument list end the walk through `err`, leaving the
// outputs filled as far as it got. Problems in the other children are logged as warnings and the
// walk goes on. A missing FileName is not reported here: `program` then keeps the caller's value.
void extractExtendedRunParams(ErrorChain& err, Installer& installer, RunProgramOptions& options,
                              CommandLineArgs& arguments, RefString& program, int32_t elementIndex) {
    const PXML& xml = installer.description;
    if (elementIndex < 0 || elementIndex >= xml.GetTagCount()) {
        makeError(err, "extractExtendedRunParams", -1, "%s: Invalid input node index", "RunProgramEx");
        return;
    }
    std::vector<int32_t> children;
    xml.GetChildren(elementIndex, children);
    for (int32_t child : children) {
        const char* tag = xml.GetName(child);
        if (tag == nullptr || *tag == '\0' || !childPasses(installer, child)) continue;
        const char* text = xml.GetText(child);
        if (isTag(tag, "FileName")) {
            RefString expanded = expandText(installer, text, true);
            if (expanded.length() <= 0) {
                makeError(err, "RunProgramEx", -3, "Could not expand the FileName tag data (missing variables?)");
                return;
            }
            program = cleaned(expanded);
        } else if (isTag(tag, "Environment")) {
            ZUtils::EnvOverride entry;
            // A chain of its own keeps a bad Environment child from failing the whole action: its
            // message is logged and only this entry is left out. Pipe children are handled the
            // same way.
            ErrorChain entryError;
            extractExtendedRunEnvironment(entryError, installer, entry, child);
            if (entryError) {
                runActionLog(installer, "WARNING: [%s] %s", "RunProgramEx", entryError.head()->message);
            } else {
                options.envEntries.push_back(std::move(entry));
            }
        } else if (isTag(tag, "Pipe")) {
            ZUtils::RedirectSpec redirect;
            int32_t stream = -1;
            ErrorChain pipeError;
            extractExtendedRunPipe(pipeError, installer, redirect, stream, child);
            if (pipeError || stream < 0) {
                runActionLog(installer, "WARNING: [%s] %s", "RunProgramEx",
                             stream < 0 && !pipeError ? "Invalid pipe type"
                                                      : (pipeError ? pipeError.head()->message : "Invalid pipe type"));
                continue;
            }
            ZUtils::RedirectSpec& slot =
                stream == 0 ? options.stdinSpec : (stream == 1 ? options.stdoutSpec : options.stderrSpec);
            // Kind -1 marks a stream that no Pipe has claimed yet. A second Pipe for the same
            // stream overwrites the first after the warning; one that failed to parse never gets
            // here and leaves the earlier redirect in place.
            if (slot.kind != -1) {
                const char* type = xml.GetAttribute(child, "Type");
                runActionLog(installer,
                             "WARNING: [%s] Pipe type '%s' specified more than once, only the last one will be used",
                             "RunProgramEx", type != nullptr ? type : "<Unknown>");
            }
            slot = redirect;
        } else if (isTag(tag, "Argument")) {
            RefString value = expandText(installer, text, false);
            // An argument that expands to nothing is still added, as an empty string, so that the
            // arguments after it keep their positions.
            if (!appendArgument(arguments, value.isNull() ? RefString("") : value)) {
                makeError(err, "extractExtendedRunParams", -2, "Out of memory for the argument list");
                return;
            }
        } else if (isTag(tag, "SystemErrorHandling")) {
            uint32_t mode = 0;
            if (text == nullptr) {
                runActionLog(installer, "WARNING: SystemErrorHandling requires node data");
            } else if (!parseHex32(text, mode)) {
                runActionLog(installer, "WARNING: SystemErrorHandling data must be a number");
            } else {
                options.systemErrorMode = mode;
                // The separate flag tells an explicit mode of 0 apart from a description that
                // gives no mode at all.
                options.hasSystemErrorMode = true;
            }
        } else if (isTag(tag, "SignatureVerification")) {
            SignatureEntry entry;
            if (text != nullptr && *text != '\0') entry.text = text;
            const char* thumbprint = xml.GetAttribute(child, "Thumbprint");
            if (thumbprint != nullptr && *thumbprint != '\0') {
                const size_t length = std::strlen(thumbprint);
                if (length % 2 != 0) {
                    runActionLog(installer,
                                 "WARNING: Provided Thumbprint for verification contains an odd number of hex digits - "
                                 "valid hex string is expected.");
                } else {
                    // Two digits make one byte, so "A1B2" has length 4 and gives the bytes 0xA1
                    // and 0xB2. The vector must have its final size before decoding, because
                    // decodeHexBytes writes through the raw pointer.
                    entry.thumbprint.resize(length / 2);
                    decodeHexBytes(thumbprint, entry.thumbprint.data(), static_cast<int32_t>(length / 2));
                }
            }
            options.signatureEntries.push_back(std::move(entry));
        } else {
            runActionLog(installer, "WARNING: Unrecognized child tag in %s encountered (%s)", "RunProgramEx", tag);
        }
    }
}

// Works in two passes: the children are read first, in any order, and only then is the combination
// checked, since what is required depends on the action. Unlike in RunProgramEx, an unknown
// Action, Trigger or RunLevel value ends the reading with an error, while unknown flags and tags
// only give a warning. When a single-valued tag is repeated, the later one replaces the earlier.
void extractScheduleTaskParams(ErrorChain& err, Installer& installer, ScheduleTaskParams& params,
                               CommandLineArgs& arguments, bool quoteArguments, int32_t elementIndex) {
    static const char* const kContext = "extractScheduleTaskParams";
    const PXML& xml = installer.description;
    if (elementIndex < 0 || elementIndex >= xml.GetTagCount()) {
        makeError(err, kContext, -1, "%s: Invalid input node index", "ScheduleTask");
        return;
    }
    std::vector<int32_t> children;
    xml.GetChildren(elementIndex, children);
    for (int32_t child : children) {
        const char* tag = xml.GetName(child);
        if (tag == nullptr || *tag == '\0' || !childPasses(installer, child)) continue;
        const char* text = xml.GetText(child);
        if (isTag(tag, "Action")) {
            RefString value = expandText(installer, text, false);
            static const char* const kNames[] = {"Register", "Run", "Stop", "Delete", "Query"};
            int32_t code = 0;
            for (int32_t i = 0; i < 5; ++i) {
                // The code is the table index plus one, which leaves 0 free for "not recognized";
                // "stop" matches index 2 and gives 3. The table's order must therefore follow the
                // kTaskAction constants.
                if (strcasecmp(value.c_str(), kNames[i]) == 0) code = i + 1;
            }
            if (code == 0) {
                makeError(err, "ScheduleTask", -3, "Unrecognized scheduling action: \"%s\"", value.c_str());
                return;
            }
            params.action = code;
        } else if (isTag(tag, "TaskName")) {
            params.taskName = expandText(installer, text, false);
        } else if (isTag(tag, "Folder")) {
            RefString value = expandText(installer, text, false);
            // Folder is optional, so an empty value is stored as it is and only a real path goes
            // through the cleaning. WorkingDirectory follows the same rule.
            params.folder = value.length() > 0 ? cleaned(value) : value;
        } else if (isTag(tag, "Author")) {
            params.author = expandText(installer, text, false);
        } else if (isTag(tag, "Description")) {
            params.description = expandText(installer, text, false);
        } else if (isTag(tag, "FileName")) {
            RefString value = expandText(installer, text, true);
            if (value.length() <= 0) {
                makeError(err, "ScheduleTask", -4, "Could not expand the FileName tag data (missing variables?)");
                return;
            }
            params.fileName = cleaned(value);
        } else if (isTag(tag, "WorkingDirectory")) {
            RefString value = expandText(installer, text, false);
            params.workingDirectory = value.length() > 0 ? cleaned(value) : value;
        } else if (isTag(tag, "UserId")) {
            params.userId = expandText(installer, text, false);
        } else if (isTag(tag, "Argument")) {
            RefString value = expandText(installer, text, false);
            if (!appendArgument(arguments, value.isNull() ? RefString("") : value)) {
                makeError(err, kContext, -2, "Out of memory for the argument list");
                return;
            }
        } else if (isTag(tag, "Trigger")) {
            RefString value = expandText(installer, text, false);
            static const char* const kTriggers[] = {"OnDemand", "Logon", "Boot", "Time", "Daily"};
            // Here the index itself is the stored trigger type and 0 is a valid one (OnDemand), so
            // "not found" has to be -1. The check for time based triggers further down relies on
            // this order: 3 is Time and 4 is Daily.
            int32_t found = -1;
            for (int32_t i = 0; i < 5; ++i) {
                if (strcasecmp(value.c_str(), kTriggers[i]) == 0) found = i;
            }
            if (found < 0) {
                makeError(err, "ScheduleTask", -5, "Unrecognized task trigger type: \"%s\"", value.c_str());
                return;
            }
            params.triggerType = static_cast<uint8_t>(found);
            RefString start = expandText(installer, xml.GetAttribute(child, "StartTime"), false);
            // Without a StartTime the field is left alone, so a repeated Trigger child lacking the
            // attribute does not erase the time an earlier one gave.
            if (start.length() > 0) params.startTime = start;
        } else if (isTag(tag, "RunLevel")) {
            RefString value = expandText(installer, text, false);
            if (strcasecmp(value.c_str(), "LimitedUser") == 0) params.highestRunLevel = false;
            else if (strcasecmp(value.c_str(), "Highest") == 0) params.highestRunLevel = true;
            else {
                makeError(err, "ScheduleTask", -6, "Unrecognized task run level: \"%s\"", value.c_str());
                return;
            }
        } else if (isTag(tag, "Flags")) {
            static const char* const kFlags[] = {"ReplaceExisting", "AllowStartOnDemand", "StartWhenAvailable",
                                                 "StopIfGoingOnBatteries", "DisallowStartIfOnBatteries"};
            std::string list(text != nullptr ? text : "");
            size_t start = 0;
            while (start < list.size()) {
                size_t end = list.find(';', start);
                if (end == std::string::npos) end = list.size();
                const std::string token = list.substr(start, end - start);
                // `start` has to move on before the empty-token `continue`; moved after it, a list
                // such as "a;;b" would loop forever on the empty part.
                start = end + 1;
                if (token.empty()) continue;
                bool known = false;
                for (int32_t i = 0; i < 5; ++i) {
                    if (strcasecmp(token.c_str(), kFlags[i]) == 0) {
                        // Each flag's bit is its index in kFlags, so reordering the table changes
                        // the stored values. "ReplaceExisting;StartWhenAvailable" sets bits 0 and
                        // 2, which gives 5. Bits are only ever added, so several Flags children
                        // combine.
                        params.taskFlags |= 1u << i;
                        known = true;
                    }
                }
                if (!known)
                    runActionLog(installer, "WARNING: [%s] Unrecognized task flag encountered (%s)", "ScheduleTask",
                                 token.c_str());
            }
        } else {
            runActionLog(installer, "WARNING: Unrecognized child tag in %s encountered (%s)", "ScheduleTask", tag);
        }
    }
    // These checks wait until the loop is done because Action may follow the tags that depend on
    // it. The missing action comes first, since the later messages print its name.
    if (params.action == kTaskActionNone) {
        makeError(err, kContext, -7, "%s: Missing or unrecognized <Action> child tag", "ScheduleTask");
        return;
    }
    const char* actionName = scheduleTaskActionName(params.action);
    if (params.taskName.length() <= 0) {
        makeError(err, kContext, -8, "%s: The %.*s action requires a non-empty <TaskName> child tag", "ScheduleTask",
                  static_cast<int>(std::strlen(actionName)), actionName);
        return;
    }
    if (params.action == kTaskActionRegister) {
        if (params.fileName.length() <= 0) {
            makeError(err, kContext, -9, "%s: The Register action requires a non-empty <FileName> child tag",
                      "ScheduleTask");
            return;
        }
        // Only Register creates a trigger from these fields, so the start time is not demanded for
        // the other actions even when they carry a Time or Daily trigger.
        if ((params.triggerType == 3 || params.triggerType == 4) && params.startTime.length() <= 0) {
            makeError(err, kContext, -10,
                      "%s: Time based triggers require a 'StartTime' attribute in the <Trigger> child tag",
                      "ScheduleTask");
            return;
        }
        // The list was collected without knowing the action and is turned into the task's single
        // argument text only now. With an empty list `params.arguments` keeps what it held.
        if (!arguments.empty()) joinTaskArguments(params.arguments, arguments, quoteArguments);
    } else if (!arguments.empty()) {
        runActionLog(installer, "WARNING: [%s] Arguments are used only by the Register action and are ignored for the %.*s action",
                     "ScheduleTask", static_cast<int>(std::strlen(actionName)), actionName);
    }
}
