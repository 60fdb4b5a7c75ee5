// Installer checksum trailer: detects a broken download of an installer that
// carries its payload inside the executable.
//
// The packaging step ends the file with a tag and the 16 raw bytes of an MD5
// digest over the stretch of the file that ends right before the tag:
//   "MD5SUM: "  from offset 0
//   "v2sum: "   from offset 5000
//   "v3sum: "   from the payload base
// The tag is searched in the last sixtieth of the file (the nearest to the
// end wins). Start-up calls verifyInstallerChecksum once, on the main thread,
// and turns the answer into its messages and exit code.
#pragma once

#include <cstdint>
#include <string>

// True when the trailer was found and its digest matches the file. Every
// failure (the file cannot be opened, read or sought, no tag, an empty
// stretch, a mismatch, a negative base) answers false; nothing else is
// reported. Files of any size up to 0x1DFFFFFFC3 bytes are checked.
bool verifyInstallerChecksum(const char* path, int32_t payloadBase);

// What checkInstallerFile found about a single-file installer.
struct InstallerFileCheck {
    bool intact = false;
    int64_t presentBytes = 0;   // the file's size
    // The size the file must have: exact when `expectedKnown`, else the
    // least it could have (the file ends before its payload header, so the
    // payload's own sizes are not there to be read).
    int64_t expectedBytes = 0;
    bool expectedKnown = false;
};

// Checks an installer that carries its payload at `payloadBase`, before
// anything else reads it: every size and offset of the payload header and
// the embedded-installations table is checked against the file's size before
// anything past it is read; the file must reach the end of its payload plus
// the checksum trailer; then the trailer must verify
// (verifyInstallerChecksum). A file cut short, a header with impossible
// sizes, a base past 0x7FFFFFFE and a digest that does not match all answer
// `intact` false. Reads only; nothing is held after the call.
InstallerFileCheck checkInstallerFile(const char* path, int64_t payloadBase);

// "The installer file is incomplete or damaged (N of M bytes). Download it
// again." for a failed check ("N of at least M bytes" when M is a least size).
std::string describeInstallerFileCheck(const InstallerFileCheck& check);
