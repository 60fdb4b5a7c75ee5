// Values from installed applications' saved descriptions (the cache, element
// texts, old defaults, version comparison) and from property lists.
#include <gtest/gtest.h>

#include <string>

#include "installer/core/app_xml_cache.h"
#include "installer/core/property_list.h"
#include "tests/actions/installed_app_support.h"

namespace {

// Every test starts with a loaded description of the product "Demo". That name matters to
// getOldDefaultFromXml, which is given no application name and works for the loaded product.
class AppValues : public InstalledAppTest {
protected:
    void SetUp() override {
        InstalledAppTest::SetUp();
        load("<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc></ZyndoGroupInstallation>");
    }
    // Turns the whole error chain into one text, so a test can search for a part of it without
    // knowing which link holds that part.
    std::string errorText(const ErrorChain& err) {
        RefString text;
        errorToString(text, err);
        return text.str();
    }
};

TEST_F(AppValues, CompareVersion) {
    // Five is version 5.2. NoMinor lacks one of the two elements, and Bad has a major version that
    // is not a number; the first counts as having no usable version, the second as an error.
    install("Five", savedDescription("Five", "<MajorVersion>5</MajorVersion><MinorVersion>2</MinorVersion>"));
    install("NoMinor", savedDescription("NoMinor", "<MajorVersion>5</MajorVersion>"));
    install("Bad", savedDescription("Bad", "<MajorVersion>5x</MajorVersion><MinorVersion>2</MinorVersion>"));
    struct Case {
        const char* application;
        const char* version;
        const char* expected;  // null: an error
        const char* error;     // part of the error text
    };
    const Case cases[] = {
        {"Five", "5.2", "0", nullptr},
        {"Five", "5.3", "1", nullptr},
        {"Five", "5", "0", nullptr},
        {"Five", "5.2.0.1", "1", nullptr},
        {"Five", "6", "1", nullptr},
        {"Five", "4.9.9.9", "0", nullptr},
        {"NoMinor", "1", "1", nullptr},
        {"Unregistered", "1", "1", nullptr},
        {"Five", "1.2.3.4.5", nullptr, "Failed to compare app versions \"1.2.3.4.5\" for \"Five\". Too many version"},
        {"Five", "1.x", nullptr, "Error parsing xml version number \"x\" for app \"Five\""},
        {"Bad", "1", nullptr, "Error parsing installed version \"ZyndoGroupInstallation/ProductDesc/MajorVersion\""},
        {"Five", "", nullptr, "Failed to compare app versions"},
    };
    for (const Case& c : cases) {
        ErrorChain err;
        RefString result;
        compareAppVersion(err, installer_, c.application, c.version, result);
        if (c.expected != nullptr) {
            EXPECT_FALSE(err) << c.application << " " << c.version << ": " << errorText(err);
            EXPECT_EQ(result.str(), c.expected) << c.application << " " << c.version;
        } else {
            EXPECT_NE(errorText(err).find(c.error), std::string::npos) << c.version << ": " << errorText(err);
            // The failing rows share the code -1, so only the message tells them apart.
            EXPECT_EQ(getErrorCode(err), -1);
        }
    }
}

TEST_F(AppValues, SavedDescriptionIsParsedOnceAndTrailingBlanksAreCut) {
    install("Cached", savedDescription("Cached", "<MajorVersion>1</MajorVersion>"), {}, "   \t");
    RefString text;
    ErrorChain err;
    getAppXMLData(err, installer_, "Cached", "ZyndoGroupInstallation/ProductDesc/MajorVersion", text);
    ASSERT_FALSE(err) << errorText(err);
    EXPECT_EQ(text.str(), "1");
    // A changed file is not read again.
    writeWholeFile(dir_.file("Cached-saved.xml"), savedDescription("Cached", "<MajorVersion>2</MajorVersion>"));
    getAppXMLData(err, installer_, "Cached", "ZyndoGroupInstallation/ProductDesc/MajorVersion", text);
    // The file now says 2, but the answer comes from the document parsed on the first call. The
    // cache is keyed by application name and does not look at the file again.
    EXPECT_EQ(text.str(), "1");
    ASSERT_TRUE(installer_.appXmlCache);
    EXPECT_TRUE(installer_.appXmlCache->documents.contains("Cached"));

    // The document is cached and found, but the element is not in it. That is an error and not an
    // empty text.
    getAppXMLData(err, installer_, "Cached", "ZyndoGroupInstallation/Nothing", text);
    EXPECT_NE(errorText(err).find("Could not find the requested data in the installation XML file "
                                  "(ZyndoGroupInstallation/Nothing)"),
              std::string::npos);
    // Dropping the earlier error ensures that the next check can only match the text of the new
    // one.
    err.reset();
    getAppXMLData(err, installer_, "Nobody", "ZyndoGroupInstallation", text);
    EXPECT_NE(errorText(err).find("Could not extract the XML file content for app: Nobody"), std::string::npos);
}

TEST_F(AppValues, BrokenSavedDescriptionIsNotCached) {
    install("Broken", "<ZyndoGroupInstallation><ProductDesc>");
    PXML* document = nullptr;
    ErrorChain err;
    // The end tags are missing, so parsing fails. The caller must get a null document along with
    // the error, and the cache must get no entry for the name.
    getAppXMLHelper(err, installer_, "Broken", document);
    EXPECT_EQ(document, nullptr);
    EXPECT_NE(errorText(err).find("Failed parsing installation XML file"), std::string::npos);
    EXPECT_NE(getErrorCode(err), 0);
    EXPECT_FALSE(installer_.appXmlCache->documents.contains("Broken"));

    // Repairing the file is enough for the next call to succeed. Had the failure left an entry in
    // the cache, this call would not read the file again.
    writeWholeFile(dir_.file("Broken-saved.xml"), savedDescription("Broken", ""));
    err.reset();
    getAppXMLHelper(err, installer_, "Broken", document);
    EXPECT_FALSE(err);
    EXPECT_NE(document, nullptr);
}

TEST_F(AppValues, OldDefaultOfThisProduct) {
    // The description is saved under the name Demo, which is the Fullname of the description
    // loaded in SetUp. Under another name the lookup would not reach these values.
    install("Demo", savedDescription("Demo", "", R"(<Value Name="PORT" DataType="value">80</Value>
                                                    <Value name="OTHER" DataType="value">x</Value>)"));
    RefString old;
    ErrorChain err;
    getOldDefaultFromXml(err, installer_, "PORT", old);
    EXPECT_FALSE(err);
    EXPECT_EQ(old.str(), "80");
    // A variable that the old description does not have is no error. The result is emptied, so the
    // "80" from the previous call does not remain in it.
    getOldDefaultFromXml(err, installer_, "MISSING", old);
    EXPECT_FALSE(err);
    EXPECT_TRUE(old.empty());
    // An empty name, unlike an unknown one, is reported as an error.
    getOldDefaultFromXml(err, installer_, "", old);
    EXPECT_NE(errorText(err).find("Error: empty app name or variable name"), std::string::npos);
}

TEST_F(AppValues, PropertyLists) {
    const std::string plist = dir_.file("Info.plist");
    writeWholeFile(plist, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Name</key><string>Zyndo &amp; Co</string>
  <key>Build</key><integer>-9000000000</integer>
  <key>Ratio</key><real>3.5</real>
  <key>Enabled</key><true/>
  <key>Disabled</key><false/>
  <key>List</key><array><string>a</string></array>
  <key>Empty</key><string></string>
</dict>
</plist>)");
    writeWholeFile(dir_.file("array.plist"), "<plist version=\"1.0\"><array/></plist>");
    // The text starts with the signature of a binary property list. That form is recognised and
    // refused with a message of its own.
    writeWholeFile(dir_.file("binary.plist"), std::string("bplist00\xd1\x01\x02", 11));
    struct Case {
        std::string path;
        const char* key;
        const char* value;  // expected text when no error
        int32_t code;       // 0: no error
    };
    // A missing key and a real number both give empty text without an error, so a caller cannot
    // tell them from an empty string. Booleans become "1" and "0", and the integer does not fit in
    // 32 bits, so it must not pass through a 32-bit type. The codes separate an empty key (-1), a
    // file or root that cannot be used (-2) and a value of an unsupported type (-3).
    const Case cases[] = {
        {plist, "Name", "Zyndo & Co", 0},
        {plist, "Build", "-9000000000", 0},
        {plist, "Ratio", "", 0},
        {plist, "Enabled", "1", 0},
        {plist, "Disabled", "0", 0},
        {plist, "Missing", "", 0},
        {plist, "Empty", "", 0},
        {plist, "List", "", -3},
        {plist, "", "", -1},
        {dir_.file("none.plist"), "Name", "", -2},
        {dir_.file("array.plist"), "Name", "", -2},
        {dir_.file("binary.plist"), "Name", "", -2},
    };
    for (const Case& c : cases) {
        RefString value;
        ErrorChain err;
        getPlistInfoValue(err, c.path.c_str(), c.key, value);
        EXPECT_EQ(getErrorCode(err), c.code) << c.path << " " << c.key << ": " << errorText(err);
        if (c.code == 0) {
            EXPECT_EQ(value.str(), c.value) << c.key;
        }
    }
    ErrorChain err;
    RefString value;
    // A binary file and a wrong root object share the code -2, so their messages are checked
    // separately.
    getPlistInfoValue(err, dir_.file("binary.plist").c_str(), "Name", value);
    EXPECT_NE(errorText(err).find("binary property lists are not supported"), std::string::npos);
    getPlistInfoValue(err, dir_.file("array.plist").c_str(), "Name", value);
    EXPECT_NE(errorText(err).find("Unexpected root object of the property list"), std::string::npos);
}

}  // namespace
