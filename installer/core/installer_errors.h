// Failure reporting shared by the installing operations.
//
// GenericError and InstallerError are the exceptions used where a failure has
// to cross several calls at once (the action-log rewrite, the registry of
// installations, the uninstall and revert runs, resource loading of the
// GUI). They are thrown by value and caught by reference as GenericError by
// the operation that started the work, which logs getMessage(). Ordinary
// fallible functions keep reporting through ErrorChain.
//
// FailedOperationsList is the Installer's list of messages about steps that
// failed during an installation or uninstallation; the operations append to
// it and the controller shows it to the user at the end. It is only ever
// appended to, so messages of earlier operations are shown again later.
// One thread uses a list at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/errors.h"

class InstallerUI;

// An exception with one formatted message.
class GenericError {
public:
    // The longest message kept; longer texts are cut.
    static constexpr int32_t kMaxMessageLength = 4095;

    // printf-style; the message is formatted once, cut to kMaxMessageLength
    // characters. A null format gives the empty message.
    explicit GenericError(const char* format, ...) ZYNDO_PRINTF(2, 3);
    GenericError(const GenericError&) = default;
    GenericError& operator=(const GenericError&) = default;
    virtual ~GenericError();

    // The message; valid while the exception object lives.
    virtual const char* getMessage() const;

protected:
    GenericError() = default;
    void formatMessage(const char* format, va_list args);

    char message_[kMaxMessageLength + 1] = {};
};

// The installer engine's exception: a GenericError of its own type, so a
// catcher can tell engine failures from the registry's.
class InstallerError : public GenericError {
public:
    explicit InstallerError(const char* format, ...) ZYNDO_PRINTF(2, 3);
    InstallerError(const InstallerError&) = default;
    InstallerError& operator=(const InstallerError&) = default;
    ~InstallerError() override;
};

// The Installer's list of failure messages.
class FailedOperationsList {
public:
    // The size of one message cell; a message keeps at most kCellSize - 1
    // characters.
    static constexpr int32_t kCellSize = 1560;

    FailedOperationsList() { init(); }
    ~FailedOperationsList();
    FailedOperationsList(const FailedOperationsList&) = delete;
    FailedOperationsList& operator=(const FailedOperationsList&) = delete;

    // Makes the list empty (count and capacity 0, capacity doubling, no
    // storage). Meant for a fresh list: storage already held is not freed.
    void init();

    // Appends a copy of `text`, cut to kCellSize - 1 characters. A null text
    // is ignored. Growth doubles the capacity (the first growth takes the
    // exact count), so appending stays cheap for long lists.
    void add(const char* text);

    int32_t count() const { return count_; }
    // The message at `index` (0 .. count()-1); null outside.
    const char* get(int32_t index) const;

    // Writes `heading` (when not null) and every message to the UI's log
    // view, keeping the UI alive before each line; the first message and then
    // every 32nd are flushed, and a final empty flush ends the block. Does
    // nothing without a UI.
    void showAll(InstallerUI* ui, const char* heading) const;

private:
    void growTo(int32_t needed);

    int32_t count_ = 0;
    int32_t growStep_ = -1;  // -1: the capacity doubles
    int32_t capacity_ = 0;
    char (*entries_)[kCellSize] = nullptr;
};
