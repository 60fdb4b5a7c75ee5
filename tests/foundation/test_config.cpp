/*
 * Tests an INI key/value store, the manager that combines it with environment variables, and the
 * error chains both report into. INI text reaches the parser through a memory stream or a
 * temporary file, and the outcome is read back through getters, the formatted text and the
 * modified flag. Edits set that flag, a parse or a successful write leaves it clear, and an
 * unforced manager save depends on it. Chains are often reused between calls, so assertions look
 * at the head, where the newest error sits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/hash_map.h"
#include "foundation/stream.h"
#include "tests/support/temp_dir.h"

namespace {

// Parses `text` into `ini` through a memory stream.
bool parseText(IniConfigSystem& ini, std::string text, ErrorChain& err) {
    // `text` is taken by value so that data() gives writable bytes that outlive the stream, which
    // is a local of this function.
    PBufStream stream;
    stream.SetBuffer(text.data(), static_cast<int32_t>(text.size()));
    // Kept apart from `err`, so that the caller's chain holds parser errors and can be compared
    // link by link.
    ErrorChain openError;
    EXPECT_TRUE(stream.Open(openError));
    return ini.parseStream(stream, err);
}

// Copies the texts from the head on, so the newest error comes first and the result does not
// depend on the chain's lifetime. An empty chain gives an empty vector.
std::vector<std::string> messages(const ErrorChain& chain) {
    std::vector<std::string> out;
    for (const ErrorRecord* link = chain.head(); link; link = link->next) out.emplace_back(link->message);
    return out;
}

// Each row is parsed into a new system. A line splits at its first '=', so "b = x = y" gives key b
// and value "x = y". Comment lines wait for the next key: ";  first " and ";second" are trimmed
// and joined to "first\nsecond", while a blank line or a section drops them. Section names are not
// part of the key, which is why c is found without one.
TEST(IniConfigSystem, ParsesCommentsSectionsAndValues) {
    struct Case {
        const char* label;
        const char* text;
        const char* key;
        const char* value;    // null = absent
        const char* comment;  // null = none
    } cases[] = {
        {"plain", "a=1\n; note\nb = x = y\n", "a", "1", nullptr},
        {"comment attaches to next key, value keeps '='", "a=1\n; note\nb = x = y\n", "b", "x = y", "note"},
        {"blank line detaches", "; one\n\nc=3\n", "c", "3", nullptr},
        {"section detaches", "; one\n[section]\nc=3\n", "c", "3", nullptr},
        {"section with blanks and CR", "; one\n  [section]  \r\nc=3\r\n", "c", "3", nullptr},
        {"comment lines join", ";  first \n;second\nk=v\n", "k", "v", "first\nsecond"},
        {"CR LF line ends", "; c\r\nk = v\r\n", "k", "v", "c"},
        {"later value wins, comment kept", "; c\nk=1\nk=2\n", "k", "2", "c"},
        {"no trailing line feed", "k=v", "k", "v", nullptr},
    };
    for (const Case& c : cases) {
        IniConfigSystem ini;
        ErrorChain err;
        EXPECT_TRUE(parseText(ini, c.text, err)) << c.label;
        RefString value = ini.getValue(c.key);
        RefString comment = ini.getComment(c.key);
        if (c.value) {
            EXPECT_EQ(value, c.value) << c.label;
        } else {
            EXPECT_TRUE(value.isNull()) << c.label;
        }
        if (c.comment) {
            EXPECT_EQ(comment, c.comment) << c.label;
        } else {
            EXPECT_TRUE(comment.isNull()) << c.label << ": " << comment.c_str();
        }
        // Text that was just read counts as unmodified, even when a later line replaced an earlier
        // value.
        EXPECT_EQ(ini.getFlags() & kConfigModified, 0u) << c.label;
    }
}

TEST(IniConfigSystem, BadLinesFormOneChainLastLineFirst) {
    IniConfigSystem ini;
    ErrorChain err;
    ASSERT_TRUE(ini.setValue("old", "1", err));
    EXPECT_FALSE(parseText(ini, "a=1\n=5\n; kept\nk=\nmy key=5\n[section\nb=2\n", err));
    EXPECT_EQ(messages(err), (std::vector<std::string>{
                                 "Value of property [section is missing (line 6)",
                                 "The key \"my key\" on line 5 contains invalid character!",
                                 "Value of property k is missing (line 4)",
                                 "Empty key on line 2",
                             }));
    for (const ErrorRecord* link = err.head(); link; link = link->next) {
        EXPECT_STREQ(link->context, "parseStream");
        EXPECT_EQ(link->code, -1);
    }
    EXPECT_EQ(ini.getValue("a"), "1");
    EXPECT_EQ(ini.getValue("b"), "2");
    EXPECT_EQ(ini.getComment("b"), "kept") << "a bad line leaves the pending comment for the next key";
    EXPECT_EQ(ini.getValue("old"), "1") << "parsing merges";
    // The flag is clear although setValue ran before the parse and the parse itself returned
    // false.
    EXPECT_EQ(ini.getFlags() & kConfigModified, 0u);
}

// The refused keys and values are mostly those the file format would change. "[k" with "v]" would
// be written as "[k=v]", a section line; "a=b" with "c" would come back as key a with value "b=c";
// blanks around a value would be trimmed. "k[" and the value "[v] = w" pass because the line still
// starts with a plain key.
TEST(IniConfigSystem, SetValueAndCommentRules) {
    IniConfigSystem ini;
    struct Case {
        const char* key;
        const char* value;
        const char* expectedError;  // null = success
    } values[] = {
        {nullptr, "1", "The key can not be nullptr or empty string"},
        {"", "1", "The key can not be nullptr or empty string"},
        {"a;b", "1", "The key can not contain invalid characters"},
        {"a b", "1", "The key can not contain invalid characters"},
        {"a\tb", "1", "The key can not contain invalid characters"},
        {"a\rb", "1", "The key can not contain invalid characters"},
        {"k", "two\nlines", "The value can not contain new line characters"},
        // Accepted once, but the file could not give them back.
        {"[k", "v]", "The key \"[k\" could not be read back from the file"},
        {"[k]", "v", "The key \"[k]\" could not be read back from the file"},
        {"a=b", "c", "The key \"a=b\" could not be read back from the file"},
        {"\vk", "v", "The key \"\vk\" could not be read back from the file"},
        {"k", " ", "The value of \"k\" can not consist of blanks only"},
        {"k", "\t\r\v\f", "The value of \"k\" can not consist of blanks only"},
        {"k", " v", "The value of \"k\" could not be read back from the file"},
        {"k", "v\t", "The value of \"k\" could not be read back from the file"},
        {"k", "v\r", "The value of \"k\" could not be read back from the file"},
        {"k", "a b", nullptr},
        {"k[", "v", nullptr},
        {"k", "[v] = w", nullptr},
        {"k", "v", nullptr},
    };
    // The rows share one system, so accepted values pile up: k becomes "a b", then "[v] = w", then
    // "v", and the reread below expects the last.
    for (const Case& c : values) {
        ErrorChain err;
        EXPECT_EQ(ini.setValue(c.key, c.value, err), c.expectedError == nullptr);
        if (c.expectedError) {
            // Stops here when no error was recorded, since head() is dereferenced next.
            ASSERT_TRUE(err);
            EXPECT_STREQ(err.head()->message, c.expectedError);
            EXPECT_STREQ(err.head()->context, "setValue");
        }
    }
    ErrorChain err;
    // What setValue accepts, a save and a load give back.
    {
        TempDir dir;
        const std::string file = dir.file("back.ini");
        ASSERT_TRUE(ini.save(file.c_str(), err));
        IniConfigSystem reread;
        ASSERT_TRUE(reread.load(file.c_str(), err));
        EXPECT_EQ(reread.getValue("k["), "v");
        EXPECT_EQ(reread.getValue("k"), "v");
    }
    // Empties the store so that the flag checks below start from a parsed, unmodified system.
    ini.clear();
    ASSERT_TRUE(parseText(ini, "k=v\n", err));
    ASSERT_EQ(ini.getFlags(), 0u);
    ASSERT_TRUE(ini.setValue("k", "v", err));
    EXPECT_EQ(ini.getFlags(), 0u) << "the same value changes nothing";
    ASSERT_TRUE(ini.setComment("k", "note", err));
    EXPECT_EQ(ini.getFlags(), kConfigModified);
    EXPECT_EQ(ini.getComment("k"), "note");
    // An empty comment removes the old one; the getter then answers null, not an empty string.
    ASSERT_TRUE(ini.setComment("k", "", err));
    EXPECT_TRUE(ini.getComment("k").isNull());

    EXPECT_FALSE(ini.setComment("absent", "x", err));
    EXPECT_STREQ(err.head()->message, "The property does not exist");
    EXPECT_STREQ(err.head()->context, "setComment");
    // The key is checked before the lookup, so an empty key gets the key error and not "does not
    // exist".
    EXPECT_FALSE(ini.setComment("", "x", err));
    EXPECT_STREQ(err.head()->message, "The key can not be nullptr or empty string");

    // Empty differs from blank: "" succeeds and removes the key, while " " was refused above.
    ASSERT_TRUE(ini.setValue("k", "", err));
    EXPECT_TRUE(ini.getValue("k").isNull()) << "an empty value removes the key";
    EXPECT_TRUE(ini.getValue(nullptr).isNull());
}

TEST(IniConfigSystem, WritesTheExactLayoutInBucketOrder) {
    IniConfigSystem ini;
    ErrorChain err;
    ASSERT_TRUE(ini.setValue("PRAX_SEND_ANONYMIZED_FEEDBACK", "1", err));
    ASSERT_TRUE(ini.setComment("PRAX_SEND_ANONYMIZED_FEEDBACK",
                               "Configuration variable for controlling the Zyndo anonymized telemetry.", err));
    // An entry is its comment lines, the key=value line and one blank line. The blank line also
    // keeps a comment from reaching a neighbouring entry when the text is parsed.
    EXPECT_EQ(ini.formatText(),
              "; Configuration variable for controlling the Zyndo anonymized telemetry.\n"
              "PRAX_SEND_ANONYMIZED_FEEDBACK=1\n"
              "\n");

    ASSERT_TRUE(ini.setComment("PRAX_SEND_ANONYMIZED_FEEDBACK", "first\n\nsecond\n", err));
    EXPECT_EQ(ini.formatText(), "; first\n; second\nPRAX_SEND_ANONYMIZED_FEEDBACK=1\n\n")
        << "empty comment lines are dropped";
    ASSERT_TRUE(ini.setComment("PRAX_SEND_ANONYMIZED_FEEDBACK", "\n\n", err));
    EXPECT_EQ(ini.formatText(), "; \nPRAX_SEND_ANONYMIZED_FEEDBACK=1\n\n")
        << "a comment of line feeds alone keeps its one comment line";

    // Many keys: the file follows the key table's bucket order and reads back
    // to the same entries.
    IniConfigSystem many;
    // Filled with the same keys in the same sequence as `many`, so its iteration order predicts
    // the file's. The comparison holds only while both tables hash and grow alike.
    StringHashMap<int> order;
    for (int i = 0; i < 40; ++i) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_TRUE(many.setValue(key.c_str(), std::to_string(i * 7).c_str(), err));
        order[key] = i;
    }
    std::string expected;
    for (const auto& entry : order) {
        // Without a comment no ';' line is written. For i = 3 the entry is "key3=21" and a blank
        // line.
        expected += std::string(entry.keyView()) + "=" + std::to_string(entry.value() * 7) + "\n\n";
    }
    const std::string text = many.formatText();
    EXPECT_EQ(text, expected);

    IniConfigSystem reread;
    ASSERT_TRUE(parseText(reread, text, err));
    for (const auto& entry : order) {
        // Copied into a string because getValue needs a terminated C string and a view does not
        // promise one.
        const std::string key(entry.keyView());
        EXPECT_EQ(reread.getValue(key.c_str()), std::to_string(entry.value() * 7)) << key;
    }
}

TEST(IniConfigSystem, WriteFileReplacesTheFileDurably) {
    TempDir dir;
    // Neither sub nor sub/dir exists yet, so the write has to create the missing parents.
    const std::string path = dir.file("sub/dir/settings.ini");
    IniConfigSystem ini;
    ErrorChain err;
    ASSERT_TRUE(ini.setValue("k", "v", err));
    ASSERT_TRUE(ini.setComment("k", "c", err));
    ASSERT_TRUE(ini.writeFile(path.c_str(), err)) << messages(err)[0];
    EXPECT_EQ(readWholeFile(path), "; c\nk=v\n\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the permission and special bits and drops the file type.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(ini.getFlags(), 0u);

    IniConfigSystem loaded;
    ASSERT_TRUE(loaded.load(path.c_str(), err));
    EXPECT_EQ(loaded.getValue("k"), "v");
    EXPECT_EQ(loaded.getComment("k"), "c");

    // A symbolic link at the target is replaced, not followed.
    const std::string victim = dir.file("victim");
    writeWholeFile(victim, "untouched");
    const std::string linked = dir.file("linked.ini");
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    ASSERT_TRUE(ini.setValue("k", "w", err));
    ASSERT_TRUE(ini.writeFile(linked.c_str(), err));
    EXPECT_EQ(readWholeFile(victim), "untouched");
    // lstat looks at the entry itself; stat would follow a surviving link and report the regular
    // file behind it.
    ASSERT_EQ(lstat(linked.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // A failed write leaves the system modified.
    ASSERT_TRUE(ini.setValue("k", "x", err));
    // `victim` is a regular file, so nothing can be created below it and the write must fail.
    EXPECT_FALSE(ini.writeFile(dir.file("victim/below.ini").c_str(), err));
    EXPECT_TRUE(err);
    // The flag has to survive the failure, otherwise a later unforced save would skip the unsaved
    // value.
    EXPECT_EQ(ini.getFlags(), kConfigModified);

    EXPECT_FALSE(ini.writeFile("", err));
    EXPECT_STREQ(err.head()->message, "Invalid file name!");
    EXPECT_STREQ(err.head()->context, "writeFile");
    EXPECT_FALSE(ini.parseFile(nullptr, err));
    EXPECT_STREQ(err.head()->context, "parseFile");
    EXPECT_FALSE(ini.parseFile(dir.file("missing.ini").c_str(), err));
}

TEST(ConfigurationManager, IniFirstThenEnvironment) {
    TempDir dir;
    const char* variable = "ZYNDO_CONFIG_TEST_SETTING";
    // The variable may be inherited from the calling shell, which would spoil the first lookup.
    unsetenv(variable);
    ConfigurationManager manager;
    ErrorChain err;
    // The file does not exist yet; adding a system does not require it. Systems are numbered in
    // the order they are added, so system(0) below is this one.
    ASSERT_TRUE(manager.addSystem(kConfigTypeIni, dir.file("a.ini").c_str(), err));
    ASSERT_TRUE(manager.addSystem(kConfigTypeEnvironment, nullptr, err));

    EXPECT_TRUE(manager.getValue(variable).isNull());
    setenv(variable, "from-env", 1);
    // The variable was set after its system was added, so the environment is consulted at lookup
    // time.
    EXPECT_EQ(manager.getValue(variable), "from-env");

    // One call reaches both systems: the variable is changed, and the INI entry gets the value
    // with its comment.
    ASSERT_TRUE(manager.setValue(variable, "both", "why", err));
    EXPECT_STREQ(std::getenv(variable), "both");
    EXPECT_EQ(manager.system(0)->getComment(variable), "why");
    setenv(variable, "env-only", 1);
    EXPECT_EQ(manager.getValue(variable), "both") << "the INI value wins when not empty";

    ASSERT_TRUE(manager.save(false, err));
    EXPECT_EQ(readWholeFile(dir.file("a.ini")), "; why\nZYNDO_CONFIG_TEST_SETTING=both\n\n");
    // Removing the file shows whether the next save writes. The unforced one finds the flag
    // cleared by the first save and does nothing; the forced one writes again.
    std::filesystem::remove(dir.file("a.ini"));
    ASSERT_TRUE(manager.save(false, err));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.ini"))) << "an unmodified system is not saved";
    ASSERT_TRUE(manager.save(true, err));
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.ini")));

    // A null value removes the INI key and unsets the variable.
    ASSERT_TRUE(manager.setValue(variable, nullptr, nullptr, err));
    EXPECT_EQ(std::getenv(variable), nullptr);
    EXPECT_TRUE(manager.getValue(variable).isNull());
}

// The first three rows give a path so that the type alone is at fault; the last two give a valid
// type without a usable path.
TEST(ConfigurationManager, ErrorsOfAllSystemsAreJoinedInOrder) {
    struct Case {
        int32_t type;
        const char* path;
        const char* expectedError;
    } cases[] = {
        {0, "x", "Invalid configuration type"},
        {2, "x", "Unsupported configuration type"},
        {4, "x", "Unsupported configuration type"},
        {kConfigTypeIni, nullptr, "Ini configurations require valid path"},
        {kConfigTypeIni, "", "Ini configurations require valid path"},
    };
    ConfigurationManager manager;
    for (const Case& c : cases) {
        ErrorChain err;
        EXPECT_FALSE(manager.addSystem(c.type, c.path, err));
        ASSERT_TRUE(err);
        EXPECT_STREQ(err.head()->message, c.expectedError);
        EXPECT_STREQ(err.head()->context, "addSystem");
    }
    EXPECT_EQ(manager.systemCount(), 0u);

    TempDir dir;
    writeWholeFile(dir.file("bad.ini"), "=1\n");
    writeWholeFile(dir.file("good.ini"), "k=v\n");
    ErrorChain err;
    // Adding does not read the file, so the missing and the malformed one are both accepted here
    // and fail in load.
    ASSERT_TRUE(manager.addSystem(kConfigTypeIni, dir.file("missing.ini").c_str(), err));
    ASSERT_TRUE(manager.addSystem(kConfigTypeIni, dir.file("good.ini").c_str(), err));
    ASSERT_TRUE(manager.addSystem(kConfigTypeIni, dir.file("bad.ini").c_str(), err));
    EXPECT_FALSE(manager.load(err));
    std::vector<std::string> texts = messages(err);
    // The missing file may add more than one link, so the test compares just the first and the
    // last.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(err.head()->code, ENOENT) << texts.front();
    EXPECT_EQ(texts.back(), "Empty key on line 1");
    EXPECT_EQ(manager.getValue("k"), "v") << "one failing system does not stop the others";

    manager.removeAll();
    EXPECT_EQ(manager.systemCount(), 0u);
}

TEST(ConfigurationManager, ChainErrorsCopiesEveryLink) {
    ErrorChain first, second, none;
    // makeError starts a chain and pushError puts a link in front, so `first` reads "head", then
    // "cause".
    makeError(first, "inner", 2, "cause");
    pushError(first, "outer", 1, "head");
    makeError(second, "other", 3, "alone");
    // The empty chain in the middle must add no link and must not cut off what follows it.
    std::vector<ErrorChain> list{first, none, second};
    ErrorChain joined = chainErrors(list);
    EXPECT_EQ(messages(joined), (std::vector<std::string>{"head", "cause", "alone"}));
    EXPECT_NE(joined.head(), first.head()) << "the links are copies";
    EXPECT_FALSE(chainErrors({}));
}

}  // namespace
