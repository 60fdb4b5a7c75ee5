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

// True when the trailer was found and its digest matches the file. Every
// failure (the file cannot be opened, read or sought, no tag, an empty
// stretch, a mismatch, a negative base) answers false; nothing else is
// reported. Files of any size up to 0x1DFFFFFFC3 bytes are checked.
bool verifyInstallerChecksum(const char* path, int32_t payloadBase);
