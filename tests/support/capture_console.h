// A console that keeps everything written to it, for tests that check what
// was logged.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/console.h"

class CaptureConsole : public PConsole {
public:
    CaptureConsole() { SetFlags(0); }
    void Write(const char* text, uint32_t length) override { captured.append(text, length); }
    std::string captured;
};
