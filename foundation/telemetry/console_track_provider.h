// The local text provider of the usage-tracking service: when the user chose
// to record usage locally (anonymous consent 2), the tracker writes its
// session and events as log lines to
//   <directory>/<code>_<version>_<build>_track_info.txt
// where the directory is the one the tracker hands over (else the temporary
// directory). Called only from the tracker's event loop.
#pragma once

#include <cstdint>

#include "foundation/console.h"
#include "foundation/telemetry/track_provider.h"

// The console the provider writes through: a file console whose file is
// opened without following a symbolic link at its name and is refused when
// it is not a plain file with a single link. The file may lie in a directory
// that every user can write to (the temporary directory), where someone else
// could have placed a link to a file of their choice under the expected name.
class TrackInfoConsole : public PConsole {
public:
    TrackInfoConsole() = default;
    ~TrackInfoConsole() override;

    // Closes an open file, then opens `path` for writing, creating it (mode
    // 0644, close-on-exec) or emptying it. `flags` must be 0. Errors (context
    // "Open"): the system's errno when the file cannot be opened ("(40) Too
    // many levels of symbolic links" for a link at the name), -1 "<path> is
    // not a plain file with one link" when the name holds anything else.
    [[nodiscard]] bool Open(const char* path, int32_t flags, ErrorChain& err) override;
    // Closes the file (its error dropped). Always succeeds.
    [[nodiscard]] bool Close(ErrorChain& err) override;
    // Writes all bytes when a file is open; failures are dropped.
    void Write(const char* text, uint32_t length) override;

    bool isOpen() const { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

namespace ZUtils {

class PConsoleTrackProvider : public TrackProviderBase {
public:
    PConsoleTrackProvider() = default;
    // Closes an open session ("Finishing tracking session").
    ~PConsoleTrackProvider() override;

    // Creates the file of the session and writes its first lines. 1 without a
    // product or product code; 2 when the file cannot be created, also when
    // the code, version or build holds a '/' or "..", which would put the
    // file outside its directory.
    int32_t initSession(const ProductInfo* product, const char* directory,
                        const DynArray<ProductInfo>* additionalProducts) override;
    // Writes the closing line and closes the file. Always 0.
    int32_t finishSession() override;
    // Writes the event's line; 2 when no session is open, else 0.
    int32_t handleEvent(const TrackEvent* event) override;

    bool isSessionActive() const { return sessionActive_; }

private:
    TrackInfoConsole console_;
    bool sessionActive_ = false;
    ProductInfo product_;  // stays empty
};

}  // namespace ZUtils
