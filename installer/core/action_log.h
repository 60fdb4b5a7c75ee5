// The action log: the record of one installation, written by the installing
// run and read back by the uninstaller, the previous-installation check and
// the `installvar` default values.
//
// Format (8-bit text, every line ended by CR LF, fields separated by TAB):
//   line 1  path of the saved installation description (may be empty)
//   line 2  path of the backup archive (may be empty)
//   line 3  "NUMVARS" TAB count, then count lines "VAR" TAB name TAB value
//   then one change record a line, in the order the installation made them:
//     "DIR" TAB levels TAB path/        "FILE" TAB CREATE|OVER TAB path
//     "ENV" TAB undo record             "INI" TAB undo record
//     "MODIFYFILE" TAB record           "SHORTCUT" TAB SYMLINK|SHORTCUT TAB path LF
//     "FIREWALL" TAB APP TAB path       "FIREWALL" TAB PORT TAB port TAB protocols TAB name
// The SHORTCUT record carries a line feed of its own, so the reader sees an
// empty line after it; readers skip empty lines.
//
// Values are written byte for byte, except one holding CR or LF: that one is
// written escaped ('\\' -> "\\\\", CR -> "\\r", LF -> "\\n", TAB -> "\\t")
// followed by one more field, TAB "ESCAPED", so no reader can take part of a
// value for a record of its own. Readers here undo the escape; a plain value
// holding a TAB was never readable past that TAB, so the marker field cannot
// be confused with a plain value.
//
// Paths and records that hold CR, LF or TAB (in a path) cannot be written
// without changing what a reader finds; the record writers refuse them and
// answer false, writing nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/console.h"
#include "foundation/errors.h"
#include "foundation/stream.h"

// Bits of parseLogAttribute.
constexpr uint8_t kLogUninstall = 0x1;  // record the change in the action log
constexpr uint8_t kLogCleanup = 0x2;    // record it in the cleanup log

// The "Log" attribute of a file element or an environment entry: a ';' list
// compared without regard to case. "Uninstall" adds kLogUninstall, "Cleanup"
// adds kLogCleanup, "None" gives 0 and ends the scan, other items are
// ignored. A null or empty text gives kLogUninstall.
uint8_t parseLogAttribute(const char* text);

// The value of `name` as the first variable block of the action log at
// `logPath` holds it: 1 with the value in `buffer` (cut to size - 1
// characters), or 0 when the log cannot be opened, has no block, the name is
// not there or its value is empty. Lines of another form inside the block
// count against its announced number and are skipped.
int32_t readVariableFromLog(const char* logPath, const char* name, char* buffer, int32_t size);

// The longest record line the readers of the format take (without its line end).
constexpr int32_t kActionLogLineLimit = 2603;

// ---- Values of the variable block ------------------------------------------

// Whether `value` must be written in the escaped form (holds CR or LF).
bool logValueNeedsEscape(std::string_view value);
// The text that follows "VAR" TAB name TAB on the line: the value itself, or
// its escaped form followed by TAB "ESCAPED".
std::string encodeLogValue(std::string_view value);
// Splits the text after "VAR" of a trimmed VAR line into name and value,
// undoing the escaped form. Fields may be separated by runs of blanks and
// TABs; the value runs to the next TAB. False when no name is found.
bool parseLogVariableLine(std::string_view afterKind, std::string& name, std::string& value);

// ---- Record writers ---------------------------------------------------------
// Each writes one record line through `console` (whose prefix flags must be
// 0) and answers false, writing nothing, when the record cannot be written
// faithfully (a null path, or CR, LF or TAB in a path; CR or LF in a record).

bool writeDirRecord(PConsole& console, int32_t levels, const char* directory);
bool writeFileRecord(PConsole& console, bool overwritten, const char* path);
bool writeEnvRecord(PConsole& console, const char* undoRecord);
bool writeIniRecord(PConsole& console, const char* undoRecord);
bool writeModifyFileRecord(PConsole& console, const char* record);
bool writeShortcutRecord(PConsole& console, bool symlink, const char* path);
bool writeFirewallAppRecord(PConsole& console, const char* applicationPath);
bool writeFirewallPortRecord(PConsole& console, int64_t port, const char* protocols, const char* ruleName);
// "NUMVARS" TAB count.
void writeVariableCount(PConsole& console, int32_t count);
// "VAR" TAB name TAB value (value encoded as above; null is empty). False,
// nothing written, for a null or empty name or one holding TAB, CR or LF.
bool writeVariableRecord(PConsole& console, const char* name, const char* value);

// ---- The variable block of an installation ---------------------------------

class Installer;

// Writes the variable block through the action-log console: "NUMVARS" TAB
// count, then one VAR line per variable of the installer's store (table
// order), leaving out those the exclusion list marks as excluded from the
// log (flag 1) and any whose name cannot be written on one line. Always 0.
int32_t writeLogVariables(Installer& installer, PConsole& console);

// Replaces the variable block of the final action log
// (Installer::getInstallLogFile) with the current values, keeping every
// other line in place. The new log is written beside the old one under a
// unique temporary name and renamed over it (mode and owner kept), so any
// failure leaves the log as it was. Throws InstallerError: "ERROR: Obtaining
// install actionlog filename", "ERROR: Opening action file (%s)", "ERROR:
// Creating temp file for new log (%s)", "ERROR: No variables in action file"
// (no NUMVARS line, or nothing after the block), "ERROR: Replacing action
// file (%s): %s".
void rewriteLogVariables(Installer& installer);

// Sets the installer's variables from the VAR lines of its parsed action log
// (values in the escaped form decoded), with recalculation frozen, then
// recalculates. Errors (context "initValuesFromLogFile", code -1): the log is
// not parsed; a VAR line without a name ("ERROR: Format error in variable
// format in log file (Read buff: %s)").
void initValuesFromLogFile(ErrorChain& err, Installer& installer);

// Loads the variables of the installed copy of this product: its action log
// from the registry of installations, parsed, applied with
// initValuesFromLogFile, then the parsed log cleared again. Errors (context
// "initValuesFromLogWrapper", code -1): "ERROR: Obtaining app name", "ERROR:
// Obtaining actionlog filename (%s)"; the parser's error unchanged.
void initValuesFromLogWrapper(ErrorChain& err, Installer& installer);

// A log console that collects its lines in a buffer and writes them to its
// file in blocks of at least 64 KiB (and on Flush and Close), so that an
// installation of many thousands of files does not pay a system call per
// record. Prefix flags start at 0: every line is bare. What was not flushed
// is lost if the process dies; the action log is a temporary file until the
// installing run ends and closes it.
//
// The records are not kept in memory beside the file: once a write to the
// file failed, nothing more is written to it, and what it did not take
// (from the failed block on) is kept instead, so that the whole of what was
// written since Open can still be had (readRecorded).
class ActionLogConsole : public PConsole {
public:
    ActionLogConsole();
    ~ActionLogConsole() override;

    // Creates or truncates `path` (flags as PFileConsole::Open). Any open
    // file is closed first.
    [[nodiscard]] bool Open(const char* path, int32_t flags, ErrorChain& err) override;
    // Writes the buffer out and closes the file; the error of the last write
    // or of close is answered.
    [[nodiscard]] bool Close(ErrorChain& err) override;
    // Writes the buffer out (no fsync).
    void Flush() override;
    void Write(const char* text, uint32_t length) override;

    // Writes the buffer out and fsyncs the file: the records written so far
    // survive a crash of the machine. False when a write or the sync failed.
    [[nodiscard]] bool sync();

    // Whether a write to the file failed since Open.
    bool hasWriteError() const { return writeFailed_; }
    // Everything written since Open, whether or not it reached the file
    // (also after Close): what the file took, read back from it, followed
    // by what it did not take. The installing run undoes itself from it
    // when the file could not take it all. False when the file could not
    // be read back.
    [[nodiscard]] bool readRecorded(std::string& out) const;
    // Bytes the file took since Open.
    uint64_t writtenBytes() const { return written_; }

private:
    bool drain();
    void closeReadBack();

    std::unique_ptr<PFileStream> stream_;
    std::string buffer_;
    // What the file did not take: from the first failed write on.
    std::string unwritten_;
    uint64_t written_ = 0;
    // The file, open for reading, from Open until the next Open or the end.
    int readBack_ = -1;
    bool writeFailed_ = false;
};
