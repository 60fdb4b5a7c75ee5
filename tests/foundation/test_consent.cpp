/*
 * Tests how two telemetry consent values are stored and read. Reads look in telemetry/config.ini
 * below the work directory first and then in the environment; -1 means no usable answer, and it is
 * cached like any other until a forced read. A write changes the file and the environment together
 * but leaves the cache alone, so tests use a new object or a forced read to see it. Further tests
 * cover links, file ownership when root acts for another user, and access through the tracker. The
 * fixture clears the shared environment around each test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/telemetry/telemetry_settings.h"
#include "foundation/telemetry/tracker.h"
#include "tests/support/temp_dir.h"

namespace {

// The environment belongs to the whole process, and the code under test writes to it, so a name
// left out here could carry a value from one test into the next.
const char* const kVariables[] = {kAnonymizedFeedbackKey, kPersonalizedFeedbackKey, kFeedbackWorkDirVariable,
                                  "ZYNDO_INSTALL_ORIGINAL_UID", "ZYNDO_INSTALL_ORIGINAL_GID", "SUDO_UID",
                                  "SUDO_GID"};

// A fresh work directory and none of the consent or identity variables set.
class ConsentTest : public ::testing::Test {
protected:
    // Clearing beforehand matters as well: a run under sudo inherits SUDO_UID and SUDO_GID, which
    // would change the owner of the files.
    void SetUp() override {
        for (const char* name : kVariables) ::unsetenv(name);
    }
    // Runs even when a fatal assertion ended the test body early.
    void TearDown() override {
        for (const char* name : kVariables) ::unsetenv(name);
    }

    std::string iniPath() const { return workDirectory_ + "/telemetry/config.ini"; }
    // Creates both directories itself and fails if either exists, so it can be called once per
    // test and before anything else has made them. A failed assertion leaves just this helper, not
    // the calling test.
    void writeIni(const std::string& text) {
        ASSERT_EQ(::mkdir(workDirectory_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((workDirectory_ + "/telemetry").c_str(), 0755), 0);
        writeWholeFile(iniPath(), text);
    }
    std::string readIni() const { return readWholeFile(iniPath()); }
    // The marker tells an unset variable from an empty one and keeps a null pointer out of the
    // string constructor.
    static std::string env(const char* name) {
        const char* value = std::getenv(name);
        return value ? value : "(unset)";
    }

    // The order of these members matters: root_ is initialised from dir_, and workDirectory_ from
    // root_.
    TempDir dir_{"consent_test"};
    const std::string root_ = dir_.path();
    // Only a path at first. Tests create the directory themselves when its owner, type or content
    // matters, or leave that to the write.
    const std::string workDirectory_ = root_ + "/work";
};

}  // namespace

TEST_F(ConsentTest, ReadsFileBeforeEnvironment) {
    {
        TelemetrySettings settings(RefString(workDirectory_.c_str()));
        EXPECT_EQ(settings.getAnonymizedFeedback(false), -1);
        EXPECT_EQ(settings.getPersonalizedFeedback(false), -1);
        ::setenv(kAnonymizedFeedbackKey, "1", 1);
        EXPECT_EQ(settings.getAnonymizedFeedback(false), -1);  // cached
        EXPECT_EQ(settings.getAnonymizedFeedback(true), 1);
    }
    // The variable still says "1" from the block above, so an answer of 0 can only come from the
    // file.
    writeIni("PRAX_SEND_ANONYMIZED_FEEDBACK=0\n");
    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    EXPECT_EQ(settings.getAnonymizedFeedback(false), 0);
}

// The stored text must be one complete number. "1x" and " 1" fail for their extra characters, and
// 99999999999 because it exceeds 2147483647; "+1" is accepted as 1. Values outside the consent
// range, such as -7, are still returned as read.
TEST_F(ConsentTest, OnlyWholeInt32ValuesCount) {
    struct Case {
        const char* stored;
        int32_t expected;
    } cases[] = {
        {"1x", -1}, {"99999999999", -1}, {"abc", -1}, {"+1", 1}, {"2", 2}, {"-7", -7}, {" 1", -1},
    };
    for (const Case& c : cases) {
        ::setenv(kPersonalizedFeedbackKey, c.stored, 1);
        // A new object per row, since a getter would go on giving the cached answer of the row
        // before.
        TelemetrySettings settings(RefString(""));
        EXPECT_EQ(settings.getPersonalizedFeedback(false), c.expected) << c.stored;
    }
    // An empty stored value is a bad line: no value.
    writeIni("PRAX_SEND_ANONYMIZED_FEEDBACK=\n");
    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    EXPECT_EQ(settings.getAnonymizedFeedback(false), -1);
}

TEST_F(ConsentTest, WriteRoundTripAndRemoval) {
    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    // Puts -1 into the cache before the write; the check after the write relies on it.
    EXPECT_EQ(settings.getAnonymizedFeedback(false), -1);
    ASSERT_EQ(settings.writeFeedbackSettings(1, 0), 0);

    std::string text = readIni();
    // Both entries are searched for separately, so the test does not depend on their order in the
    // file.
    EXPECT_NE(text.find("; Configuration variable for controlling the Zyndo anonymized telemetry.\n"
                        "PRAX_SEND_ANONYMIZED_FEEDBACK=1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; Configuration variable for controlling the Zyndo personalized telemetry.\n"
                        "PRAX_SEND_PERSONALIZED_FEEDBACK=0\n"),
              std::string::npos)
        << text;
    struct stat info {};
    ASSERT_EQ(::stat(iniPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(env(kAnonymizedFeedbackKey), "1");
    EXPECT_EQ(env(kPersonalizedFeedbackKey), "0");
    // Writing does not refresh the cache.
    EXPECT_EQ(settings.getAnonymizedFeedback(false), -1);

    // A new reader finds the values in the file alone.
    ::unsetenv(kAnonymizedFeedbackKey);
    ::unsetenv(kPersonalizedFeedbackKey);
    {
        TelemetrySettings reader(RefString(workDirectory_.c_str()));
        EXPECT_EQ(reader.getAnonymizedFeedback(false), 1);
        EXPECT_EQ(reader.getPersonalizedFeedback(false), 0);
    }

    ::setenv(kAnonymizedFeedbackKey, "1", 1);
    // -1 removes a value: its key leaves the file and its variable is unset. The line above set
    // one variable again so that the unsetting can be seen.
    ASSERT_EQ(settings.writeFeedbackSettings(-1, -1), 0);
    // Both keys begin with this text, so one search covers them.
    EXPECT_EQ(readIni().find("PRAX_SEND"), std::string::npos);
    EXPECT_EQ(env(kAnonymizedFeedbackKey), "(unset)");
    EXPECT_EQ(env(kPersonalizedFeedbackKey), "(unset)");
}

TEST_F(ConsentTest, InvalidValueChangesNothing) {
    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    ASSERT_EQ(settings.writeFeedbackSettings(1, 1), 0);
    std::string before = readIni();
    // These values lie outside -1..2. The 0 passed along is valid and differs from the stored 1,
    // so a write that handled the second value before refusing the first would show up.
    for (int32_t anonymized : {3, -2, 100}) {
        EXPECT_EQ(settings.writeFeedbackSettings(anonymized, 0), -1);
        EXPECT_EQ(readIni(), before);
        EXPECT_EQ(env(kAnonymizedFeedbackKey), "1");
        EXPECT_EQ(env(kPersonalizedFeedbackKey), "1");
    }
    // Without a work directory there is nowhere to keep the consent.
    TelemetrySettings homeless(RefString(""));
    EXPECT_EQ(homeless.writeFeedbackSettings(0, 0), -1);
    // The refused call had asked for 0, so the old "1" shows that the environment was not touched
    // either.
    EXPECT_EQ(env(kAnonymizedFeedbackKey), "1");
}

// Only the anonymous value has a range (-1..2); the personalised one is
// stored as given, and only -1 removes it.
TEST_F(ConsentTest, OnlyTheAnonymousValueIsRangeChecked) {
    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    struct Case {
        int32_t anonymized;
        int32_t personalized;
        const char* anonymizedLine;
        const char* personalizedLine;
    } cases[] = {
        {2, 7, "PRAX_SEND_ANONYMIZED_FEEDBACK=2\n", "PRAX_SEND_PERSONALIZED_FEEDBACK=7\n"},
        {-1, -5, nullptr, "PRAX_SEND_PERSONALIZED_FEEDBACK=-5\n"},
    };
    // The rows build on each other: the -1 of the second has to remove the line with 2 that the
    // first one wrote.
    for (const Case& c : cases) {
        ASSERT_EQ(settings.writeFeedbackSettings(c.anonymized, c.personalized), 0) << c.anonymized;
        std::string text = readIni();
        EXPECT_EQ(text.find(kAnonymizedFeedbackKey) != std::string::npos, c.anonymizedLine != nullptr) << text;
        if (c.anonymizedLine) {
            EXPECT_NE(text.find(c.anonymizedLine), std::string::npos) << text;
        }
        EXPECT_NE(text.find(c.personalizedLine), std::string::npos) << text;
        EXPECT_EQ(env(kPersonalizedFeedbackKey), std::to_string(c.personalized));
        // The forced reads are needed because the same object serves both rows and a write leaves
        // its cache as it was.
        EXPECT_EQ(settings.getAnonymizedFeedback(true), c.anonymized);
        EXPECT_EQ(settings.getPersonalizedFeedback(true), c.personalized);
    }
}

TEST_F(ConsentTest, LinkAtTheFileIsReplacedNotFollowed) {
    // Called for the directories it creates; the file is removed again to make room for the link.
    writeIni("");
    std::string victim = root_ + "/victim";
    std::ofstream(victim) << "keep me\n";
    ASSERT_EQ(::unlink(iniPath().c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), iniPath().c_str()), 0);

    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    ASSERT_EQ(settings.writeFeedbackSettings(0, 0), 0);
    std::ifstream in(victim);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep me");
    struct stat info {};
    // lstat does not follow links, so a regular file here means the link itself was replaced.
    ASSERT_EQ(::lstat(iniPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// The user id comes from the installer variable and the group id from the sudo one, so the two are
// looked up independently. What the write creates goes to that user; a directory that was already
// there keeps its owner.
TEST_F(ConsentTest, FileBelongsToTheOriginalUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "54321", 1);
    ::setenv("SUDO_GID", "54322", 1);
    ASSERT_EQ(::mkdir(workDirectory_.c_str(), 0755), 0);  // exists before: stays root's

    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    ASSERT_EQ(settings.writeFeedbackSettings(1, 1), 0);
    struct Expect {
        std::string path;
        uid_t user;
    } expects[] = {{iniPath(), 54321}, {workDirectory_ + "/telemetry", 54321}, {workDirectory_, 0}};
    for (const Expect& e : expects) {
        struct stat info {};
        ASSERT_EQ(::lstat(e.path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, e.user) << e.path;
        // The group is compared just for the entries that were handed over.
        if (e.user != 0) {
            EXPECT_EQ(info.st_gid, 54322u) << e.path;
        }
    }
}

// Acting as root for user 54321, a write must not pass through a link or into a directory owned by
// somebody else. The result is then the errno value, ELOOP or EPERM, and neither the link's target
// nor the environment may change.
TEST_F(ConsentTest, RootRefusesLinkedOrForeignDirectoriesForTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
    const std::string elsewhere = root_ + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas cannot capture anything and receive both paths
        // as arguments.
        void (*prepare)(const std::string& work, const std::string& elsewhere);
        int32_t expected;
    } cases[] = {
        {"telemetry directory is a link",
         [](const std::string& work, const std::string& target) {
             ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
             ASSERT_EQ(::symlink(target.c_str(), (work + "/telemetry").c_str()), 0);
         },
         ELOOP},
        {"work directory is a link",
         [](const std::string& work, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), work.c_str()), 0);
         },
         ELOOP},
        {"work directory of a third user",
         [](const std::string& work, const std::string&) {
             ASSERT_EQ(::mkdir(work.c_str(), 0777), 0);
             // 7777 is neither root nor the target user 54321, so the refusal depends on the
             // owner.
             ASSERT_EQ(::chown(work.c_str(), 7777, 7777), 0);
         },
         EPERM},
        {"telemetry directory of a third user",
         [](const std::string& work, const std::string&) {
             ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
             ASSERT_EQ(::mkdir((work + "/telemetry").c_str(), 0777), 0);
             ASSERT_EQ(::chown((work + "/telemetry").c_str(), 7777, 7777), 0);
         },
         EPERM},
        {"directories of the user",
         [](const std::string& work, const std::string&) {
             // The accepted case: the work directory already belongs to the target user, and the
             // telemetry directory is left for the write to create.
             ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
             ASSERT_EQ(::chown(work.c_str(), 54321, 54321), 0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The row's index names its directory, from root_/0 to root_/4, so no row meets what
        // another prepared.
        const std::string work = root_ + "/" + std::to_string(&c - cases);
        c.prepare(work, elsewhere);
        ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "54321", 1);
        ::unsetenv(kAnonymizedFeedbackKey);
        TelemetrySettings settings(RefString(work.c_str()));
        EXPECT_EQ(settings.writeFeedbackSettings(1, 0), c.expected);
        struct stat info {};
        // Two places have to be checked. A followed telemetry link would put config.ini directly
        // into `elsewhere`, while a followed work link would create a telemetry directory there.
        EXPECT_NE(::lstat((elsewhere + "/config.ini").c_str(), &info), 0) << "written through the link";
        EXPECT_NE(::lstat((elsewhere + "/telemetry").c_str(), &info), 0) << "created through the link";
        if (c.expected != 0) {
            EXPECT_EQ(env(kAnonymizedFeedbackKey), "(unset)") << "nothing may change when refused";
        } else {
            ASSERT_EQ(::lstat((work + "/telemetry/config.ini").c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 54321u);
        }
    }
}

TEST_F(ConsentTest, ApplySyncsTheEnvironmentAndForgetsTheCache) {
    writeIni("PRAX_SEND_ANONYMIZED_FEEDBACK=1\n");
    TelemetrySettings settings(RefString(workDirectory_.c_str()));
    // Fills the cache before the settings are applied; the directory is also asked for once before
    // its variable changes.
    EXPECT_EQ(settings.getAnonymizedFeedback(false), 1);
    RefString directory;
    settings.getFeedbackDirectory(directory);
    EXPECT_EQ(directory, workDirectory_ + "/telemetry");

    ::setenv(kPersonalizedFeedbackKey, "junk", 1);
    ::setenv(kFeedbackWorkDirVariable, "/elsewhere", 1);
    EXPECT_FALSE(settings.applyFeedbackSettings());
    // The environment now mirrors the usable settings: the 1 from the file is exported, and
    // "junk", which is no number and has no file value behind it, is unset.
    EXPECT_EQ(env(kAnonymizedFeedbackKey), "1");
    EXPECT_EQ(env(kPersonalizedFeedbackKey), "(unset)");
    settings.getFeedbackDirectory(directory);
    // The variable overrides the default below the work directory, and the answer given earlier is
    // no longer used.
    EXPECT_EQ(directory, "/elsewhere");
}

// The process-wide settings behind the tracker, on a work directory chosen
// before anything in this process asked for one.
TEST_F(ConsentTest, TrackerWritesThroughTheSettingsInterface) {
    ::setenv("ZYNDO_WORK_DIR", workDirectory_.c_str(), 1);
    ZUtils::Tracker* tracker = ZUtils::newTracker();
    EXPECT_EQ(tracker->getAnonymizedFeedback(false), -1);
    // An unknown id gives null, so callers have to check the result before using it.
    EXPECT_EQ(tracker->getInterface(1), nullptr);
    PluginInterface* found = tracker->getInterface(2016090142);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->getName(), "TRACKING_SERVICE_PERSISTENT_SETTINGS_INTERFACE");
    EXPECT_EQ(found->getPlugin(), static_cast<PluginBase*>(tracker));
    // The name and the owning plugin were checked first; the cast itself verifies nothing at run
    // time.
    auto* settings = static_cast<ZUtils::TrackingServicePersistentSettingsInterface*>(found);
    EXPECT_EQ(settings->writeFeedbackSettings(1, 1), 0);
    // Hands the interface back before the tracker is deleted. Neither `found` nor `settings` is
    // used after this.
    found->release();
    EXPECT_NE(readIni().find("PRAX_SEND_PERSONALIZED_FEEDBACK=1"), std::string::npos);
    // Has to be a forced read, because the -1 from the start of the test is still cached.
    EXPECT_EQ(tracker->getAnonymizedFeedback(true), 1);
    ZUtils::deleteTracker(tracker);
    ZUtils::deleteTracker(nullptr);
    ::unsetenv("ZYNDO_WORK_DIR");
}
