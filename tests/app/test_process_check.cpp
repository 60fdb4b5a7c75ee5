// isProcessRunning over the process list.
#include "installer/core/process_check.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/system_info.h"

TEST(ProcessCheck, FindsThisProcessAndNotAnInventedOne) {
    char path[4096];
    // A failure must end the test here, since path is uninitialized until this call fills it.
    ASSERT_TRUE(getExecutablePath(path, sizeof path, 0));
    const std::string full(path);
    // With no slash, npos + 1 wraps to 0 and the whole path is kept.
    const std::string name = full.substr(full.rfind('/') + 1);
    EXPECT_TRUE(isProcessRunning(name.c_str())) << name;
    EXPECT_FALSE(isProcessRunning("zyndo-no-such-process-name"));
    EXPECT_FALSE(isProcessRunning(nullptr));
    EXPECT_FALSE(isProcessRunning(""));
}
