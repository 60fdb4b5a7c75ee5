// The usage-tracking service with the local text provider: sessions, result
// codes, event names, the file the provider writes and where it refuses to.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/telemetry/console_track_provider.h"
#include "foundation/telemetry/telemetry_settings.h"
#include "foundation/telemetry/tracker.h"
#include "tests/support/temp_dir.h"

namespace {

// The lines of a provider file without their "  12:  [date]    " prefixes
// and line ends.
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readWholeFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at '\n' alone, so a line that ends in "\r\n" still carries its '\r' here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line starts with its number, "[date|time]" and four blanks; the
        // raw lines of a stack trace have none of it.
        size_t colon = line.find(":  [");
        // The search for the closing bracket starts at the colon, so a "]    " before it cannot
        // match. Without a colon, npos is passed on and the line is kept whole below.
        size_t end = colon == std::string::npos ? colon : line.find("]    ", colon);
        // The prefix counts only if nothing but blanks and digits stands before the colon. In "
        // 12:  [date]    text" the first other character is the colon itself, at 4; a message that
        // merely contains ":  [" further on has letters before it and stays uncut.
        bool numbered = colon != std::string::npos && line.find_first_not_of(" 0123456789") == colon;
        // The 5 skips the bracket and the four blanks after it.
        lines.push_back(numbered && end != std::string::npos ? line.substr(end + 5) : line);
    }
    return lines;
}

// Consent and feedback directory come from the environment alone: the work
// directory of the process-wide settings does not exist, so no settings file
// (and none of the machine's) is read.
class TrackerTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is built, and so before the initialiser of tracker_
    // creates a tracker.
    static void SetUpTestSuite() { ::setenv("ZYNDO_WORK_DIR", "/nonexistent/zyndo-tracker-test", 1); }

    void SetUp() override {
        ::setenv(kFeedbackWorkDirVariable, dir_.path().c_str(), 1);
        // Has to follow the directory variable: setConsent also applies the settings, so one call
        // takes in both values. Of the consent values tried in this file, "2" is the one that lets
        // initialize succeed.
        setConsent("2");
    }
    void TearDown() override {
        // The tracker goes first, while its directory still exists: dir_ is destroyed only after
        // TearDown. A test that has already deleted the tracker leaves null here, which delete
        // accepts.
        delete tracker_;
        ::unsetenv(kAnonymizedFeedbackKey);
        ::unsetenv(kFeedbackWorkDirVariable);
        // The settings are process-wide and outlive tracker_, so they must be read again after the
        // variables are gone. With the fixture's tracker deleted, a temporary one makes that call.
        ZUtils::Tracker scratch;
        (void)scratch.applyFeedbackSettings();
    }

    // Sets (or with null unsets) the anonymous consent and makes the
    // settings read it again.
    void setConsent(const char* value) {
        if (value) {
            ::setenv(kAnonymizedFeedbackKey, value, 1);
        } else {
            ::unsetenv(kAnonymizedFeedbackKey);
        }
        (void)tracker_->applyFeedbackSettings();
    }

    // `name` is the product's code, version and build joined by underscores: "prod_2.5_101" gives
    // "prod_2.5_101_track_info.txt" in the test's directory.
    std::string filePath(const std::string& name) const { return dir_.file(name + "_track_info.txt"); }

    TempDir dir_{"tracker_test"};
    // A raw pointer owned by the fixture, so that a test can delete the tracker midway; it must
    // then set this to null or TearDown deletes it twice.
    ZUtils::Tracker* tracker_ = ZUtils::newTracker();
};

}  // namespace

// Makes one call of each kind in a single session and compares the whole file, so the order of the
// lines is checked as well as their text. The expected list follows the order of the calls, with
// more than one line for an exception with a trace and for an error chain.
TEST_F(TrackerTest, LocalSessionWritesOpeningLineEventsAndClosingLine) {
    tracker_->setProductInfo("prod", "Product", "2.5", "101");
    ProductInfo other;
    other.code = "addon";
    other.name = "Add-on";
    other.version = "1.0";
    other.build = "7";
    EXPECT_EQ(tracker_->addAdditionalProduct(other).name, "Add-on");
    ASSERT_EQ(tracker_->initialize(), 0);
    EXPECT_TRUE(tracker_->isInitialized());

    // The chain is built from the inside out, but trackError writes it from the outside in, one
    // exception line per link: "outer" (-1) comes before "inner" (5).
    ErrorChain chain;
    makeError(chain, "inner", 5, "disk full");
    pushError(chain, "outer", -1, "cannot save");
    // Longer than a category can hold: 300 characters go in and 255 come out in the file, without
    // an error code.
    const std::string longCategory(300, 'c');
    // The zero in the middle means the length must be passed along; read as a C string the data
    // would end after 'a'. The text provider does not print data events, it only names their kind,
    // 5.
    const char data[] = {'a', '\0', 'b'};
    EXPECT_EQ(tracker_->trackEvent("Setup", "Start"), 0);
    EXPECT_EQ(tracker_->trackDouble("Setup", "Ratio", 0.5), 0);
    EXPECT_EQ(tracker_->trackInt("Setup", "Negative", -5), 0);
    EXPECT_EQ(tracker_->trackInt64("Setup", "Big", 5000000000LL), 0);
    EXPECT_EQ(tracker_->trackString("Setup", "Name", RefString("value")), 0);
    EXPECT_EQ(tracker_->trackData("Setup", "Blob", data, sizeof data, "three bytes"), 0);
    // The null type is written as "<null>". The trace is split into lines that carry no number or
    // date, and its final newline adds no empty line.
    EXPECT_EQ(tracker_->trackException(nullptr, "copyFiles", "it broke", "frame 1\nframe 2\n"), 0);
    EXPECT_EQ(tracker_->trackError(chain), 0);
    // Id 42 was never registered, so the category reads "None" and the id stands in for the name.
    EXPECT_EQ(tracker_->trackEventById(42), 0);
    EXPECT_EQ(tracker_->trackEvent(longCategory.c_str(), "Cut"), 0);
    // The closing line is written by shutdown, so the file can be compared in full only after
    // this.
    EXPECT_EQ(tracker_->shutdown(), 0);
    EXPECT_FALSE(tracker_->isInitialized());

    const std::vector<std::string> expected = {
        "Initializing tracking info for \"prod\" ver: 2.5 (build: 101)",
        "Additional product info: (code addon) \"Add-on\" ver: 1.0 (build: 7)",
        "Event: [Setup] (Start)",
        "Event: [Setup] (Ratio) :D: 0.500000",
        "Event: [Setup] (Negative) :I: -5",
        "Event: [Setup] (Big) :I: 5000000000",
        "Event: [Setup] (Name) :S: value",
        "Event: [Setup] (Blob) : Unknown event type (5)",
        "Exception: (<null>) copyFiles(..) - \"it broke\" (0)",
        "Stack Trace:",
        "frame 1",
        "frame 2",
        "Exception: (<null>) outer(..) - \"cannot save\" (-1)",
        "Exception: (<null>) inner(..) - \"disk full\" (5)",
        "Event: [None] (42)",
        "Event: [" + std::string(255, 'c') + "] (Cut)",
        "Finishing tracking session",
    };
    EXPECT_EQ(fileLines(filePath("prod_2.5_101")), expected);
}

// Walks a single tracker through its states, so the order of the steps matters: no product,
// refused consent, unusable directory, open session, closed session, second session. A refused
// initialize must leave the tracker closed, or the next case would get 7 instead of its own code.
TEST_F(TrackerTest, ResultCodes) {
    // Not initialised: every event operation answers 2, shutdown 4.
    EXPECT_EQ(tracker_->trackEvent("a", "b"), 2);
    EXPECT_EQ(tracker_->trackEventById(0), 2);
    EXPECT_EQ(tracker_->trackException("t", "f", "m", nullptr), 2);
    EXPECT_EQ(tracker_->shutdown(), 4);
    // An empty chain is answered with -1 even without a session, where the other event calls
    // answer 2.
    EXPECT_EQ(tracker_->trackError(ErrorChain()), -1);

    // No product yet.
    EXPECT_EQ(tracker_->initialize(), 1);
    tracker_->setProductInfo("codes", "Codes", "1", "1");

    struct Case {
        // Text that is no number gives the same answer as an unset variable, and so do 0 and -1.
        // Only "3" is refused with a code of its own, 6.
        const char* consent;  // null: unset
        int32_t expected;
    } cases[] = {{nullptr, 2}, {"0", 2}, {"-1", 2}, {"3", 6}, {"x", 2}};
    for (const Case& c : cases) {
        setConsent(c.consent);
        EXPECT_EQ(tracker_->initialize(), c.expected) << (c.consent ? c.consent : "unset");
        EXPECT_FALSE(tracker_->isInitialized());
    }

    // The local provider cannot create its file in a missing directory.
    setConsent("2");
    ::setenv(kFeedbackWorkDirVariable, dir_.file("missing").c_str(), 1);
    (void)tracker_->applyFeedbackSettings();
    EXPECT_EQ(tracker_->initialize(), 13);
    // The failed provider start has not left a half-open session behind.
    EXPECT_EQ(tracker_->trackEvent("a", "b"), 2);

    ::setenv(kFeedbackWorkDirVariable, dir_.path().c_str(), 1);
    (void)tracker_->applyFeedbackSettings();
    ASSERT_EQ(tracker_->initialize(), 0);
    // A second initialize is refused with 7 but does not disturb the running session: the shutdown
    // after it still answers 0.
    EXPECT_EQ(tracker_->initialize(), 7);
    EXPECT_EQ(tracker_->shutdown(), 0);
    EXPECT_EQ(tracker_->trackEvent("a", "b"), 2);
    EXPECT_EQ(tracker_->shutdown(), 4);

    // A second session reuses the provider and starts the file afresh.
    ASSERT_EQ(tracker_->initialize(), 0);
    EXPECT_EQ(tracker_->trackEvent("second", "session"), 0);
    EXPECT_EQ(tracker_->shutdown(), 0);
    // Nothing of the first session may show here, neither its opening nor its closing line.
    const std::vector<std::string> expected = {
        "Initializing tracking info for \"codes\" ver: 1 (build: 1)",
        "Event: [second] (session)",
        "Finishing tracking session",
    };
    EXPECT_EQ(fileLines(filePath("codes_1_1")), expected);
}

// An empty or null version becomes "0.0", while an empty build leaves the earlier one in place.
// Both end up in the file name, so finding the file is already part of the check.
TEST_F(TrackerTest, ProductInfoDefaultsShowInTheFileName) {
    tracker_->setProductInfo("prod", "Product", "", "55");
    tracker_->setProductInfo("prod", "Product", nullptr, "");  // the build stays
    ASSERT_EQ(tracker_->initialize(), 0);
    EXPECT_EQ(tracker_->shutdown(), 0);
    EXPECT_EQ(fileLines(filePath("prod_0.0_55")).front(),
              "Initializing tracking info for \"prod\" ver: 0.0 (build: 55)");

    // Unlike the empty build above, a null code and name do not leave the earlier product usable:
    // initialize answers 1, as if none had been set.
    tracker_->setProductInfo(nullptr, nullptr, "1", nullptr);
    EXPECT_EQ(tracker_->initialize(), 1);
}

TEST_F(TrackerTest, EventNamesById) {
    // Id 0 counts as taken from the start, so it needs the last argument, which allows replacing,
    // to be true. Without it a taken id is answered with 8, as for the second registration of 77
    // below.
    EXPECT_EQ(tracker_->registerEvent(0, "Other", "Zero", false), 8);
    EXPECT_EQ(tracker_->registerEvent(0, "Other", "Zero", true), 0);
    // A missing name is refused with 1 even when replacing is allowed, and it leaves id 77 free
    // for the next call.
    EXPECT_EQ(tracker_->registerEvent(77, "Cat", nullptr, true), 1);
    EXPECT_EQ(tracker_->registerEvent(77, "Stats", "Files", false), 0);
    EXPECT_EQ(tracker_->registerEvent(77, "Stats", "Again", false), 8);

    tracker_->setProductInfo("ids", "Ids", "1", "2");
    ASSERT_EQ(tracker_->initialize(), 0);
    EXPECT_EQ(tracker_->trackEventById(0), 0);
    // The id supplies only category and name; the kind of value comes from the method. That is why
    // 77 can appear below as an integer, a double and a string.
    EXPECT_EQ(tracker_->trackIntById(77, 12), 0);
    EXPECT_EQ(tracker_->trackInt64ById(-3, 1), 0);
    EXPECT_EQ(tracker_->trackDoubleById(77, 1.25), 0);
    EXPECT_EQ(tracker_->trackStringById(77, RefString("x")), 0);
    EXPECT_EQ(tracker_->shutdown(), 0);
    const std::vector<std::string> expected = {
        "Initializing tracking info for \"ids\" ver: 1 (build: 2)",
        "Event: [Other] (Zero)",
        "Event: [Stats] (Files) :I: 12",
        "Event: [None] (-3) :I: 1",
        "Event: [Stats] (Files) :D: 1.250000",
        "Event: [Stats] (Files) :S: x",
        "Finishing tracking session",
    };
    EXPECT_EQ(fileLines(filePath("ids_1_2")), expected);
}

TEST_F(TrackerTest, InterfacesById) {
    struct Case {
        int32_t id;
        const char* name;
    } cases[] = {
        {2016061542, "EVENT_TRACKING_INTERFACE"},
        {2016061543, "EXCEPTION_TRACKING_INTERFACE"},
        {2016090142, "TRACKING_SERVICE_PERSISTENT_SETTINGS_INTERFACE"},
    };
    for (const Case& c : cases) {
        PluginInterface* found = tracker_->getInterface(c.id);
        ASSERT_NE(found, nullptr) << c.id;
        EXPECT_EQ(found->getID(), c.id);
        EXPECT_STREQ(found->getName(), c.name);
        // The cast brings both sides to the same base type before the pointers are compared.
        EXPECT_EQ(found->getPlugin(), static_cast<PluginBase*>(tracker_->getTrackingService()));
        found->release();
    }
    EXPECT_EQ(tracker_->getInterface(0), nullptr);
    EXPECT_EQ(tracker_->getInterface(2016061544), nullptr);

    // The interfaces act on the tracker that holds them.
    auto* events = static_cast<ZUtils::EventTrackingInterface*>(tracker_->getInterface(2016061542));
    auto* exceptions = static_cast<ZUtils::ExceptionTrackingInterface*>(tracker_->getInterface(2016061543));
    // The interface is fetched before any session exists and reports the tracker's own code, 2.
    // The same pointer works once the session is open.
    EXPECT_EQ(events->trackEvent("a", "b"), 2);
    tracker_->setProductInfo("iface", "Iface", "1", "1");
    ASSERT_EQ(tracker_->initialize(), 0);
    EXPECT_EQ(events->trackInt("via", "interface", 3), 0);
    EXPECT_EQ(exceptions->trackException("std::bad_alloc", "load", "no memory", ""), 0);
    EXPECT_EQ(tracker_->shutdown(), 0);
    const std::vector<std::string> lines = fileLines(filePath("iface_1_1"));
    // Opening line, two events and closing line: the empty stack trace adds no "Stack Trace:"
    // line. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Event: [via] (interface) :I: 3");
    EXPECT_EQ(lines[2], "Exception: (std::bad_alloc) load(..) - \"no memory\" (0)");
}

// The file's name is made of product data, and it may lie in a directory that
// every user can write to.
TEST_F(TrackerTest, LocalFileStaysInItsDirectoryAndFollowsNoLink) {
    // A level below the test's own directory, so that a name that climbs out with "../" would land
    // where the test can look for it.
    const std::string inner = dir_.file("inner");
    ASSERT_EQ(::mkdir(inner.c_str(), 0755), 0);
    ::setenv(kFeedbackWorkDirVariable, inner.c_str(), 1);
    (void)tracker_->applyFeedbackSettings();

    // Each of the three parts of the name is tried with a path separator. The last case has none,
    // yet a code of ".." is refused too.
    struct Case {
        const char* code;
        const char* version;
        const char* build;
    } cases[] = {
        {"../escape", "1", "1"}, {"a/b", "1", "1"}, {"ok", "../../x", "1"}, {"ok", "1", "x/.."}, {"..", "1", "1"},
    };
    for (const Case& c : cases) {
        tracker_->setProductInfo(c.code, "P", c.version, c.build);
        EXPECT_EQ(tracker_->initialize(), 13) << c.code << " " << c.version << " " << c.build;
    }
    // This is where inner + "/../escape_1_1_track_info.txt" would have ended up.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("escape_1_1_track_info.txt")));

    // A symbolic link or a second hard link at the name: refused, the target
    // untouched.
    const std::string target = dir_.file("target");
    writeWholeFile(target, "keep me");
    ASSERT_EQ(::symlink(target.c_str(), (inner + "/link_1_1_track_info.txt").c_str()), 0);
    ASSERT_EQ(::link(target.c_str(), (inner + "/hard_1_1_track_info.txt").c_str()), 0);
    // The two need separate cases: a hard link is an ordinary directory entry, so refusing
    // symbolic links alone would let it through.
    for (const char* code : {"link", "hard"}) {
        tracker_->setProductInfo(code, "P", "1", "1");
        EXPECT_EQ(tracker_->initialize(), 13) << code;
    }
    // Unchanged content shows that the refusal comes before anything is emptied or written.
    EXPECT_EQ(readWholeFile(target), "keep me");

    // An old plain file of the same name is emptied and reused.
    writeWholeFile(inner + "/old_1_1_track_info.txt", "stale text that is longer than the new content\n");
    tracker_->setProductInfo("old", "P", "1", "1");
    ASSERT_EQ(tracker_->initialize(), 0);
    EXPECT_EQ(tracker_->shutdown(), 0);
    const std::vector<std::string> expected = {"Initializing tracking info for \"old\" ver: 1 (build: 1)",
                                               "Finishing tracking session"};
    EXPECT_EQ(fileLines(inner + "/old_1_1_track_info.txt"), expected);
}

// Deleting a tracker in session stops its loop fast: nothing is left running
// in a freed object (the sanitizers check), and the session is closed.
TEST_F(TrackerTest, DeletingTrackerInSessionClosesIt) {
    tracker_->setProductInfo("gone", "Gone", "1", "1");
    ASSERT_EQ(tracker_->initialize(), 0);
    for (int i = 0; i < 500; ++i) (void)tracker_->trackInt("loop", "i", i);
    delete tracker_;
    tracker_ = nullptr;
    const std::vector<std::string> lines = fileLines(filePath("gone_1_1"));
    // How many of the 500 events reach the file is left open; only the opening and closing lines
    // are required.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Finishing tracking session");
}

// The provider on its own: the default directory, and lines that only a
// direct caller can produce.
TEST(ConsoleTrackProviderTest, WritesToTheTemporaryDirectoryAndRefusesWithoutSession) {
    TempDir dir("console_provider");
    const char* previous = std::getenv("TMPDIR");
    // Copied because the setenv below may invalidate the pointer from getenv. After that
    // `previous` serves only to tell whether the variable was set.
    std::string saved = previous ? previous : "";
    ::setenv("TMPDIR", (dir.path() + "/").c_str(), 1);

    ZUtils::PConsoleTrackProvider provider;
    TrackEvent event;
    EXPECT_EQ(provider.handleEvent(&event), 2);
    EXPECT_EQ(provider.initSession(nullptr, nullptr, nullptr), 1);
    ProductInfo product;
    // A product without a code is refused just like a null product.
    EXPECT_EQ(provider.initSession(&product, nullptr, nullptr), 1);
    product.code = "tmp";
    product.version = "3";
    product.build = "4";
    ASSERT_EQ(provider.initSession(&product, nullptr, nullptr), 0);
    // A kind the provider does not know is still written, with its number, and answered with 0.
    event.kind = 9;
    event.setCategory("c");
    event.setName("n");
    EXPECT_EQ(provider.handleEvent(&event), 0);
    event.kind = kTrackException;
    // For an exception the category holds the type, the name holds the function and asInt64 holds
    // the code. The name "n" is still there from the event before; the empty type is written as
    // "<null>".
    event.setCategory("");
    event.value.asInt64 = 7;
    EXPECT_EQ(provider.handleEvent(&event), 0);
    EXPECT_EQ(provider.finishSession(), 0);
    EXPECT_EQ(provider.handleEvent(&event), 2);
    // Finishing without a session is answered with 0 here, whereas the tracker's shutdown answers
    // 4.
    EXPECT_EQ(provider.finishSession(), 0);

    const std::vector<std::string> expected = {
        "Initializing tracking info for \"tmp\" ver: 3 (build: 4)",
        "Event: [c] (n) : Unknown event type (9)",
        "Exception: (<null>) n(..) - \"\" (7)",
        "Finishing tracking session",
    };
    EXPECT_EQ(fileLines(dir.path() + "/tmp_3_4_track_info.txt"), expected);
    if (previous) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(TrackEventTest, CopiesAreDeep) {
    TrackEvent event;
    event.kind = kTrackData;
    const char bytes[] = {'x', '\0', 'y', 'z'};
    ASSERT_TRUE(event.setData(bytes, sizeof bytes));
    ASSERT_TRUE(event.setExtra("description"));
    TrackEvent copy(event);
    // Freed before the copy is read, so a copy that shared the original's buffers would be caught
    // reading freed memory.
    event.freeHeapParts();
    EXPECT_EQ(copy.value.asLength, sizeof bytes);
    ASSERT_NE(copy.text, nullptr);
    // Built with an explicit length, since the zero at index 1 would otherwise end the comparison
    // after 'x'.
    EXPECT_EQ(std::string(copy.text, sizeof bytes), std::string(bytes, sizeof bytes));
    EXPECT_STREQ(copy.extra, "description");

    const std::string longName(400, 'n');
    // Names are cut at 255 characters, like categories, and a null category is stored as an empty
    // string.
    copy.setName(longName.c_str());
    EXPECT_EQ(std::string(copy.name), std::string(255, 'n'));
    copy.setCategory(nullptr);
    EXPECT_STREQ(copy.category, "");
}
