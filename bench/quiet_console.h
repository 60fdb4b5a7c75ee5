// A console that drops everything: the benchmarks measure the work, not its
// log output.
#pragma once

#include <cstdint>

#include "foundation/console.h"

class QuietConsole : public PConsole {
public:
    void Write(const char*, uint32_t) override {}
};
