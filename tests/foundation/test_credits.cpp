/*
 * Compares the generated credits text, and the embedded file records, with the licence files in
 * the source tree. kLibraries lists the libraries in output order; section() builds the expected
 * block for one of them, and creditsBody() runs appendCredits() and strips the notice line and the
 * rule so that the rest can be compared exactly. The files are read at run time below
 * ZYNDO_SOURCE_DIR, so that tree must be present.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/credits.h"

namespace {

struct Library {
    const char* heading;
    const char* file;
    size_t size;
};

const Library kLibraries[] = {
    {"wxWidgets", "wxWidgets-licence.txt", 2497},   {"zlib-ng", "zlib-ng-LICENSE.md", 867},
    {"libpng", "libpng-LICENSE", 5345},             {"libjpeg-turbo", "libjpeg-turbo-LICENSE.md", 5213},
    {"libtiff", "libtiff-LICENSE.md", 1164},        {"openexr", "openexr-LICENSE", 1697},
};

std::string readSourceText(const char* name) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened yields an empty string,
    // which the size check in EmbeddedTextsAreTheLibrariesFiles catches.
    std::ifstream in(std::string(ZYNDO_SOURCE_DIR) + "/foundation/credits/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string section(const Library& library) {
    return "\n" + std::string(80, '_') + "\n\n" + library.heading + "\n" + std::string(80, '-') + "\n\n" +
           readSourceText(library.file);
}

// The credits for `names`, and the part after the '=' rule.
std::string creditsBody(std::initializer_list<const char*> names) {
    StringViewSet selection;
    for (const char* name : names) selection.insert(name);
    StringBuffer out;
    appendCredits(out, selection);
    std::string text(out.view());
    std::string rule = "\n" + std::string(80, '=') + "\n\n";
    size_t at = text.find(rule);
    EXPECT_NE(at, std::string::npos);
    EXPECT_GT(at, 0u);  // the notice line comes first
    // The first line break in the text belongs to the rule, so the notice is a single line.
    EXPECT_EQ(text.find('\n'), at);
    // Without the rule the whole text goes back, so the caller's comparison shows what was
    // produced.
    return at == std::string::npos ? text : text.substr(at + rule.size());
}

}  // namespace

TEST(Credits, EmbeddedTextsAreTheLibrariesFiles) {
    for (const Library& library : kLibraries) {
        std::string text = readSourceText(library.file);
        EXPECT_EQ(text.size(), library.size) << library.file;
    }
    std::string all;
    for (const Library& library : kLibraries) all += section(library);
    // An empty selection means every library, not none.
    EXPECT_EQ(creditsBody({}), all);
}

TEST(Credits, Selection) {
    const Library& wx = kLibraries[0];
    const Library& zlib = kLibraries[1];
    const Library& jpeg = kLibraries[3];
    const Library& exr = kLibraries[5];
    struct Case {
        const char* label;
        // The braces in the table keep each backing array alive as long as cases itself, so the
        // loop may read names.
        std::initializer_list<const char*> names;
        std::string expected;
    } cases[] = {
        {"zlib selects zlib-ng", {"zlib"}, section(zlib)},
        {"heading itself", {"zlib-ng"}, section(zlib)},
        {"libjpeg selects libjpeg-turbo", {"libjpeg"}, section(jpeg)},
        {"names are case-sensitive", {"LibPNG"}, ""},
        {"record names do not select", {"libjpeg_turbo", "zlib_ng"}, ""},
        {"table order, not selection order", {"openexr", "wxWidgets"}, section(wx) + section(exr)},
        {"unknown names ignored", {"nothing", "openexr"}, section(exr)},
    };
    for (const Case& c : cases) EXPECT_EQ(creditsBody(c.names), c.expected) << c.label;
}

TEST(Credits, EmbeddedFileRecordsNewestFirst) {
    std::vector<std::string> names;
    for (const EmbeddedFileRecord* record = embeddedFiles(); record; record = record->next) {
        names.push_back(record->name);
        ASSERT_NE(record->attributes, nullptr);
        EXPECT_STREQ(record->attributes->key, "lastModified");
        EXPECT_STREQ(record->attributes->next->key, "fileSize");
        EXPECT_EQ(std::to_string(record->size), record->attributes->next->value);
        EXPECT_STREQ(record->attributes->next->next->key, "filename");
        // Three attributes and no more, in this order.
        EXPECT_EQ(record->attributes->next->next->next, nullptr);
    }
    // The list is kLibraries in reverse, with underscores for the hyphens in the headings.
    EXPECT_EQ(names, (std::vector<std::string>{"openexr", "libtiff", "libjpeg_turbo", "libpng", "zlib_ng", "wxWidgets"}));
    const EmbeddedFileRecord* exr = embeddedFiles();
    EXPECT_STREQ(exr->attributes->value, "1793397991");
    EXPECT_STREQ(exr->attributes->next->next->value, "LICENSE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(exr->data), exr->size), readSourceText("openexr-LICENSE"));
}
