#include <gtest/gtest.h>

#include "foundation/errors.h"

TEST(ErrorChain, SmokeFormatsOneLine) {
    ErrorChain root;
    makeError(root, "ParseFileStrict", 2, nullptr);
    ErrorChain head;
    wrapError(head, root, "unpackAndParseXML", -1, "Failed parsing the installation file!");
    EXPECT_TRUE(root.empty());
    RefString text;
    errorToString(text, head);
    EXPECT_EQ(text, "[unpackAndParseXML] -1: Failed parsing the installation file! | [ParseFileStrict] 2");
}
