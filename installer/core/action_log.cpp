/*
 * Formats the changes of an installation as TAB-separated log lines, buffers such lines on their
 * way to a file, and looks up single variables in a finished log. The record writers check their
 * text first and print only when it fits on one line, so a refused record leaves no trace.
 * ActionLogConsole collects text in buffer_, drain moves it to the file, and after the first
 * failed write later text gathers in unwritten_, so file, buffer_ and unwritten_ in that order
 * stay the full record. encodeLogValue and parseLogVariableLine are the two halves of one escape
 * and must change together.
 */
#include "installer/core/action_log.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/install_fs.h"
#include "foundation/text_utils.h"

namespace {

constexpr const char* kEscapedMarker = "ESCAPED";
constexpr size_t kConsoleBlock = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// TAB counts as well as CR and LF because it separates fields: a path holding one would be read
// back as two fields.
bool holdsLineBreakOrTab(const char* text) { return std::strpbrk(text, "\r\n\t") != nullptr; }

// Strict inverse of the switch in encodeLogValue. A backslash before any other letter, or at the
// very end, gives false and leaves a partial result in `out` that the caller must drop. For
// example, the text C:\dir fails at \d.
bool decodeEscaped(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\': out.push_back('\\'); break;
            case 'r': out.push_back('\r'); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

// Items are compared whole and untrimmed, so " Cleanup" with a leading blank is ignored.
// "cleanup;UNINSTALL" gives 3, while "Cleanup;None" gives 0 because None discards the flags found
// before it. A text of only ";" gives 0, not the default for an empty text.
uint8_t parseLogAttribute(const char* text) {
    if (text == nullptr || *text == '\0') return kLogUninstall;
    uint8_t flags = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item.empty()) continue;
        // `item` is a view into the list without a terminator of its own, so the lengths must
        // match first and then bound the comparison.
        auto is = [&](const char* word) {
            return item.size() == std::strlen(word) && ::strncasecmp(item.data(), word, item.size()) == 0;
        };
        if (is("None")) return 0;
        if (is("Uninstall")) flags |= kLogUninstall;
        if (is("Cleanup")) flags |= kLogCleanup;
    }
    return flags;
}

bool logValueNeedsEscape(std::string_view value) {
    return value.find_first_of("\r\n") != std::string_view::npos;
}

// A value without CR or LF passes through unchanged, even with backslashes or TABs in it. Once one
// is present, backslash and TAB must be escaped too, or decoding would be ambiguous: a, LF, b
// becomes the four characters a\nb, then TAB and ESCAPED.
std::string encodeLogValue(std::string_view value) {
    if (!logValueNeedsEscape(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + 16);
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('\t');
    out += kEscapedMarker;
    return out;
}

bool parseLogVariableLine(std::string_view rest, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    size_t tab = rest.find('\t');
    // Without a TAB the count is npos and the whole rest becomes the name; such a line is accepted
    // with an empty value.
    name.assign(rest.substr(0, tab));
    if (name.empty()) return false;
    if (tab == std::string_view::npos) return true;
    rest.remove_prefix(tab);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    std::string_view after = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    while (!after.empty() && isLineSpace(after.back())) after.remove_suffix(1);
    // The line end was stripped from `after` above, so a CR LF still on the line does not hide the
    // marker. Any other text in this field is ignored.
    if (after == kEscapedMarker) {
        std::string decoded;
        // A field that does not decode was not written by us: take it as it stands.
        if (decodeEscaped(field, decoded)) {
            value = std::move(decoded);
            return true;
        }
    }
    value.assign(field);
    return true;
}

// With a null buffer or a size of 0 this only tells whether the variable has a value.
int32_t readVariableFromLog(const char* logPath, const char* name, char* buffer, int32_t size) {
    if (logPath == nullptr || name == nullptr) return 0;
    FILE* file = openFile(logPath, "r");
    if (file == nullptr) return 0;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    long count = -1;
    // Whole lines are read, however long: an over-long line is one line that
    // matches nothing, never a cut whose rest reads as a record.
    while ((length = ::getline(&line, &capacity, file)) >= 0) {
        const char* head = std::strstr(line, "NUMVARS");
        if (head == nullptr) continue;
        count = 0;
        // `count` stays 0 unless a TAB and a positive number follow the word, so a malformed
        // header makes the answer 0 instead of reading on.
        if (std::strncmp(head, "NUMVARS\t", 8) == 0) {
            char* end = nullptr;
            long parsed = std::strtol(head + 8, &end, 0);
            if (end != head + 8 && parsed > 0) count = parsed;
        }
        break;
    }
    int32_t found = 0;
    for (long k = 0; count > 0 && k < count; ++k) {
        length = ::getline(&line, &capacity, file);
        if (length < 0) break;
        std::string_view text(line, static_cast<size_t>(length));
        while (!text.empty() && isLineSpace(text.back())) text.remove_suffix(1);
        if (text.size() > static_cast<size_t>(kActionLogLineLimit) || !text.starts_with("VAR")) continue;
        std::string key;
        std::string value;
        if (!parseLogVariableLine(text.substr(3), key, value)) continue;
        // An empty value does not end the search: a later line with the same name and some text
        // can still answer.
        if (value.empty() || key != name) continue;
        if (buffer != nullptr && size > 0) {
            // One byte is kept for the terminator. With size 4 the value "abcdef" arrives as "abc"
            // and the answer is still 1, so the caller is not told of the cut.
            size_t take = std::min(value.size(), static_cast<size_t>(size - 1));
            std::memcpy(buffer, value.data(), take);
            buffer[take] = '\0';
        }
        found = 1;
        break;
    }
    // getline allocates and grows this buffer itself, and it must be freed even when no line could
    // be read.
    std::free(line);
    std::fclose(file);
    return found;
}

// ---- Record writers ---------------------------------------------------------

bool writeDirRecord(PConsole& console, int32_t levels, const char* directory) {
    if (directory == nullptr || holdsLineBreakOrTab(directory)) return false;
    console.Print("DIR\t%d\t%s", levels, directory);
    return true;
}

bool writeFileRecord(PConsole& console, bool overwritten, const char* path) {
    if (path == nullptr || holdsLineBreakOrTab(path)) return false;
    console.Print("FILE\t%s\t%s", overwritten ? "OVER" : "CREATE", path);
    return true;
}

namespace {
// Unlike the path writers, this accepts null, written as an empty field, and lets TABs through, so
// a record may consist of several fields.
bool writeRecordLine(PConsole& console, const char* kind, const char* record) {
    if (record != nullptr && holdsLineBreak(record)) return false;
    console.Print("%s\t%s", kind, record != nullptr ? record : "");
    return true;
}
}  // namespace

bool writeEnvRecord(PConsole& console, const char* undoRecord) { return writeRecordLine(console, "ENV", undoRecord); }
bool writeIniRecord(PConsole& console, const char* undoRecord) { return writeRecordLine(console, "INI", undoRecord); }
bool writeModifyFileRecord(PConsole& console, const char* record) {
    return writeRecordLine(console, "MODIFYFILE", record);
}

bool writeShortcutRecord(PConsole& console, bool symlink, const char* path) {
    if (path == nullptr || holdsLineBreakOrTab(path)) return false;
    // The record's own LF: the line ends LF CR LF and readers see an empty line after it.
    console.Print("SHORTCUT\t%s\t%s\n", symlink ? "SYMLINK" : "SHORTCUT", path);
    return true;
}

bool writeFirewallAppRecord(PConsole& console, const char* applicationPath) {
    if (applicationPath == nullptr || holdsLineBreakOrTab(applicationPath)) return false;
    console.Print("FIREWALL\tAPP\t%s", applicationPath);
    return true;
}

// Null protocols stand for both TCP and UDP, and a null rule name is written as an empty last
// field. The port is printed as given, without a range check.
bool writeFirewallPortRecord(PConsole& console, int64_t port, const char* protocols, const char* ruleName) {
    const char* protocolText = protocols != nullptr ? protocols : "TCP;UDP";
    const char* name = ruleName != nullptr ? ruleName : "";
    if (holdsLineBreakOrTab(protocolText) || holdsLineBreakOrTab(name)) return false;
    console.Print("FIREWALL\tPORT\t%lld\t%s\t%s", static_cast<long long>(port), protocolText, name);
    return true;
}

void writeVariableCount(PConsole& console, int32_t count) { console.Print("NUMVARS\t%d", count); }

// Only the name can cause a refusal, since the encoding removes line breaks from the value. A
// caller that announced a count with writeVariableCount must therefore have counted only names
// accepted here.
bool writeVariableRecord(PConsole& console, const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || holdsLineBreakOrTab(name)) return false;
    std::string encoded = encodeLogValue(value != nullptr ? value : "");
    console.Print("VAR\t%s\t%s", name, encoded.c_str());
    return true;
}

// ---- ActionLogConsole -------------------------------------------------------

ActionLogConsole::ActionLogConsole() { SetFlags(0); }

// Errors of the final write are lost here; call Close first to learn of them. The read-back
// descriptor is released separately because Close leaves it open for readRecorded.
ActionLogConsole::~ActionLogConsole() {
    ErrorChain ignored;
    (void)Close(ignored);
    closeReadBack();
}

void ActionLogConsole::closeReadBack() {
    if (readBack_ >= 0) (void)::close(readBack_);
    readBack_ = -1;
}

// The state of the previous file is dropped before the new one is created, so after a failed Open
// readRecorded gives only what was written since. buffer_ needs no reset: it receives text only
// while a stream is open, and Close empties it.
bool ActionLogConsole::Open(const char* path, int32_t flags, ErrorChain& err) {
    ErrorChain ignored;
    (void)Close(ignored);
    closeReadBack();
    writeFailed_ = false;
    written_ = 0;
    unwritten_.clear();
    unwritten_.shrink_to_fit();
    stream_ = std::make_unique<PFileStream>();
    if (!stream_->Create(path, flags, err)) {
        stream_.reset();
        // Nothing written from here on reaches a file.
        writeFailed_ = true;
        return false;
    }
    // The descriptor the records are written through, kept for reading them
    // back: never the file at the path by another name.
    readBack_ = ::fcntl(stream_->GetDescriptor(), F_DUPFD_CLOEXEC, 0);
    // buffer_ is below one block whenever Write appends to it, so a piece of up to 64 KiB fits
    // without a new allocation.
    buffer_.reserve(kConsoleBlock * 2);
    return true;
}

// Leaves buffer_ empty on every path: its bytes are then either counted in written_ or kept in
// unwritten_. The answer also covers earlier failures, not just this call.
bool ActionLogConsole::drain() {
    if (buffer_.empty()) return !writeFailed_;
    if (!stream_ || writeFailed_) {
        // The file took no further block after one failed (a gap would make
        // its records lie): what it did not take stays here.
        unwritten_ += buffer_;
        buffer_.clear();
        return false;
    }
    // Written here rather than through the stream, which does not tell how
    // much of a block went in before a write failed.
    const int descriptor = stream_->GetDescriptor();
    const char* data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, std::min<size_t>(left, 1u << 30));
        if (written < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, since retrying without progress could loop
        // forever.
        if (written <= 0) {
            writeFailed_ = true;
            // unwritten_ is still empty here, because text goes there only after a failure or
            // without a stream. If 50000 of 70000 bytes went in before the error, written_ has
            // grown by 50000 and the last 20000 are kept here.
            unwritten_.assign(data, left);
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
        written_ += static_cast<uint64_t>(written);
    }
    buffer_.clear();
    return !writeFailed_;
}

void ActionLogConsole::Flush() { (void)drain(); }

bool ActionLogConsole::sync() {
    if (!stream_) return !writeFailed_;
    // The buffer has to reach the descriptor first, or the sync would not cover the newest
    // records.
    if (!drain()) return false;
    ErrorChain err;
    // A failed sync also stops further writing, although the bytes already taken stay counted in
    // written_.
    if (!stream_->Flush(err)) writeFailed_ = true;
    return !writeFailed_;
}

void ActionLogConsole::Write(const char* text, uint32_t length) {
    if (text == nullptr) return;
    // Going straight to unwritten_ keeps the text in order behind what the failed block left
    // there.
    if (!stream_ || writeFailed_) {
        unwritten_.append(text, length);
        return;
    }
    buffer_.append(text, length);
    if (buffer_.size() >= kConsoleBlock) (void)drain();
}

bool ActionLogConsole::readRecorded(std::string& out) const {
    out.clear();
    // With nothing in the file no descriptor is needed, so this also works after a failed Open.
    if (written_ > 0) {
        if (readBack_ < 0) return false;
        out.resize(written_);
        uint64_t done = 0;
        while (done < written_) {
            // pread takes its own offset and does not move the one shared with the writing
            // descriptor, so later records still go to the end.
            const ssize_t got = ::pread(readBack_, out.data() + done, written_ - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            // A result of 0 means the file is now shorter than what was written to it; a partial
            // record is not handed out.
            if (got <= 0) {
                out.clear();
                return false;
            }
            done += static_cast<uint64_t>(got);
        }
    }
    out += buffer_;
    out += unwritten_;
    return true;
}

bool ActionLogConsole::Close(ErrorChain& err) {
    if (!stream_) return true;
    // The stream is closed even when this fails, so the descriptor does not leak. written_,
    // readBack_ and unwritten_ are left alone for readRecorded.
    bool wrote = drain();
    bool closed = stream_->Close(err);
    stream_.reset();
    // If closing failed as well, its own error is already in `err` and is kept.
    if (!wrote && closed) makeError(err, "Close", -1, "Writing the action log failed");
    return wrote && closed;
}
