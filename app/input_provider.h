// Input providers: where the console UI's answers come from. The console UI
// and its fields never read the terminal themselves; every question goes to
// the InputProvider that GenericUI::createInputProvider chose and started.
//
// User answers from the terminal: prompts on standard output, answers from
// standard input through the one read layer of terminal_input.h. Automated
// answers every question with the default it is given (unattended runs with
// `auto` or an answers file).
//
// Threads: main thread only. A cancel request (SIGINT, SIGTERM, SIGQUIT)
// never runs here in signal context: the read layer wakes up on the signal,
// lets the cancel handler run on the main thread (which may call abort()),
// and then the prompt sees the abort and returns.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/containers.h"
#include "foundation/refstring.h"

class InputProvider {
public:
    virtual ~InputProvider() = default;

    // Prepares the provider; false when it is not usable.
    virtual bool start() = 0;
    // Asks for a text into `buffer` (`size` bytes, always terminated). An
    // empty answer takes `defaultValue`, or `alternative` when the default is
    // empty (either may be null). `echo` false reads without echo and never
    // shows the default (it may be a password's current value). False when
    // input was aborted (the buffer then holds what was read).
    virtual bool askText(const char* prompt, char* buffer, int32_t size, const char* defaultValue,
                         const char* alternative, bool echo) = 0;
    // 0 for `first`, 1 for `second`, -1 when input was aborted. `defaultIndex`
    // 0 or 1 answers an empty line; other values make the question ask again.
    // Comparison: ignoring case and whole when `caseSensitive` is false;
    // exact and whole when `caseSensitive` and not `prefixes`; exact as a
    // leading part of the answer when both are true.
    virtual int32_t askYesNo(const char* prompt, int32_t defaultIndex, const char* first, const char* second,
                             bool caseSensitive, bool prefixes) = 0;
    // The chosen index of `items`, -1 when aborted. `defaultIndex` -1 = none;
    // `enabled` (may be shorter than `items`; missing flags mean enabled).
    virtual int32_t askChoice(const char* prompt, int32_t defaultIndex, const DynArray<RefString>& items,
                              const DynArray<bool>& enabled) = 0;
    // Shows a text the user acknowledges.
    virtual void showText(const char* text) = 0;
    virtual void waitForEnter(const char* prompt) = 0;
    // The run ends; `failed` tells whether it failed.
    virtual void finish(bool failed) = 0;
    // Ends every question from now on: they answer "aborted".
    virtual void abort() = 0;
    // True while answers can still come (User: not aborted).
    virtual bool isActive() = 0;
};

class User : public InputProvider {
public:
    explicit User(int32_t uninstallMode) : uninstallMode_(uninstallMode) {}

    bool start() override { return true; }
    bool askText(const char* prompt, char* buffer, int32_t size, const char* defaultValue, const char* alternative,
                 bool echo) override;
    int32_t askYesNo(const char* prompt, int32_t defaultIndex, const char* first, const char* second,
                     bool caseSensitive, bool prefixes) override;
    int32_t askChoice(const char* prompt, int32_t defaultIndex, const DynArray<RefString>& items,
                      const DynArray<bool>& enabled) override;
    void showText(const char* text) override;
    void waitForEnter(const char* prompt) override;
    // Once, and not in uninstall mode: flushes standard output.
    void finish(bool failed) override;
    void abort() override;
    bool isActive() override { return aborted_.load() == 0; }

private:
    // Reads one line (without its newline) of at most `limit` bytes; false
    // when aborted or at the end of input (which aborts the provider: a
    // question that can get no answer would otherwise ask for ever).
    bool readLine(char* buffer, int32_t limit);

    int32_t uninstallMode_ = 0;
    bool finished_ = false;
    std::atomic<int32_t> aborted_{0};
};

class Automated : public InputProvider {
public:
    // `answersFile` null or empty: no file. A path of 1,560 characters or
    // more is kept whole (a cut path would name another file).
    Automated(const char* answersFile, int32_t uninstallMode);

    // Without a file: prints the start notice and answers true. With one: the
    // file must exist and parse strictly as XML with a "DefValues" element;
    // otherwise its message is printed and the answer is false.
    bool start() override;
    bool askText(const char* prompt, char* buffer, int32_t size, const char* defaultValue, const char* alternative,
                 bool echo) override;
    int32_t askYesNo(const char*, int32_t defaultIndex, const char*, const char*, bool, bool) override {
        return defaultIndex;
    }
    int32_t askChoice(const char*, int32_t defaultIndex, const DynArray<RefString>&,
                      const DynArray<bool>&) override {
        return defaultIndex;
    }
    void showText(const char* text) override;
    void waitForEnter(const char*) override {}
    void finish(bool failed) override;
    void abort() override {}
    bool isActive() override { return false; }

    const RefString& answersFile() const { return answersFile_; }

private:
    RefString answersFile_;
    int32_t uninstallMode_ = 0;
};

// The maker's web address that opens the usage text and the unattended
// start notice.
inline constexpr const char* kMakerWebAddress = "https://www.zyndo-group.example";
