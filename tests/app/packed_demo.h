// The demo packed by zyndo-pack into one executable, for the test programs
// built with the packer's path (ZYNDO_PACK).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app_test_support.h"

// Packs samples/demo with this build's engine into `directory`; answers the
// installer's path (a failure to pack fails the test).
inline std::string packDemo(const std::string& directory) {
    const std::string installer = directory + "/zyndo-demo-installer";
    const ProcessResult packed = runProgram(
        ZYNDO_PACK, {"installer", std::string(ZYNDO_SOURCE_DIR) + "/samples/demo", installer, "--engine", ZYNDO_INSTALLER},
        "", {}, 120);
    EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
    return installer;
}
