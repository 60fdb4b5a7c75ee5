// Disk-space evaluation: registration, totals that follow variable changes,
// grouping of destinations, free space and the path helpers.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

#include "installer/core/disk_space.h"
#include "installer/actions/linux_installer.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds a DiskSpaceEvaluator with tracked variables, set conditions and file sizes, then compares
// byte totals and grouped results with expected ones; the path helpers are checked from tables.
// Variables are tracked before the files that refer to them, because a file whose destination
// names no tracked variable is refused with -1. Calls of onVariableChanged move the totals, and
// evaluateDiskSpace turns totals and directories into results. The evaluator stands alone, where
// every condition holds, except in the last case, where it belongs to a LinuxInstaller whose
// variable store decides.
DynArray<RefString> namesOf(std::initializer_list<const char*> names) {
    DynArray<RefString> list;
    for (const char* name : names) list.append(RefString(name));
    return list;
}

// Flattens the results to one text so that order, grouping and sums are compared at once. The free
// amount depends on the machine, so only its sign enters the text: '+' above zero, '!' otherwise.
std::string describe(const DynArray<DiskSpaceInfo>& results) {
    std::string text;
    for (const DiskSpaceInfo& info : results) {
        text += info.directory.str() + "=" + std::to_string(info.requiredBytes) + (info.freeBytes > 0 ? "+" : "!") + ";";
    }
    return text;
}

}  // namespace

TEST(CommonPathPrefix, StopsAtComponentBoundaries) {
    // Components are compared whole: "/opt/app" and "/opt/app2" share eight characters but only
    // the component "/opt". Doubled and trailing slashes and ".." are resolved first, so
    // "/opt/a/../b/x" counts as "/opt/b/x". The root alone is no common prefix.
    const struct {
        const char* a;
        const char* b;
        const char* expected;  // null: none
    } cases[] = {
        {"/Applications/A", "/Applications/B", "/Applications"},
        {"/Applications/A", "/Users/B", nullptr},
        {"/opt/app", "/opt/app2", "/opt"},
        {"/opt/app", "/opt/app/sub", "/opt/app"},
        {"/opt/app/", "/opt//app", "/opt/app"},
        {"/opt/app", "/opt/app", "/opt/app"},
        {"/opt/a/../b/x", "/opt/b/y", "/opt/b"},
        {"/", "/opt", nullptr},
        {"/a", "/b", nullptr},
        {"rel/a", "rel/b", "rel"},
        {"rel", "rel/b", "rel"},
        {"", "/opt", nullptr},
    };
    for (const auto& c : cases) {
        const RefString result = commonPathPrefix(c.a, c.b);
        // A pair with nothing in common gives an empty string, so these rows check emptiness
        // instead of comparing text.
        if (c.expected == nullptr) {
            EXPECT_TRUE(result.empty()) << c.a << " | " << c.b << " gave " << result.c_str();
        } else {
            EXPECT_EQ(result, c.expected) << c.a << " | " << c.b;
        }
    }
}

TEST(FindExistingParent, WalksUpToAnExistingDirectory) {
    TempDir dir;
    // An absolute path ends at "/" at the latest, while a relative name that does not exist gives
    // an empty string and does not fall back to the working directory.
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {dir.path(), dir.path()},
        {dir.file("missing/deeper/still"), dir.path()},
        {"/zyndo-missing-directory-under-root", "/"},
        {"/", "/"},
        {"relative-missing-name", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(findExistingParent(c.path.c_str()), c.expected.c_str()) << c.path;
}

TEST(GetDiskFreeSpace, UsesTheNearestExistingParent) {
    TempDir dir;
    struct statvfs info {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &info), 0);
    int64_t freeBytes = -1;
    ErrorChain err;
    ASSERT_TRUE(getDiskFreeSpace(dir.file("not/yet/made").c_str(), freeBytes, err));
    // f_bfree counts blocks of f_frsize bytes and, unlike f_bavail, includes those reserved for
    // root. Both factors are widened before the product, which could overflow a narrower type.
    const int64_t expected = static_cast<int64_t>(info.f_bfree) * static_cast<int64_t>(info.f_frsize);
    // Other processes write meanwhile: allow some slack, but not a factor.
    EXPECT_NEAR(static_cast<double>(freeBytes), static_cast<double>(expected), 64.0 * 1024 * 1024);

    EXPECT_FALSE(getDiskFreeSpace("relative-missing-name", freeBytes, err));
    EXPECT_STREQ(err.head()->message,
                 "There is no parent directory of the chosen \"relative-missing-name\" directory that exists");
}

TEST(DiskSpaceEvaluator, RegistersFilesUnderTrackedDestinations) {
    DiskSpaceEvaluator evaluator;
    evaluator.trackVariable("INSTALL_DIR");
    evaluator.trackVariable("INSTALL_DIR");  // kept once
    evaluator.trackVariable("DATA_DIR");
    // The two texts become sets 0 and 1, the indexes that the file entries below pass as their
    // last argument.
    evaluator.addFileSetConditionText("[?WithDocs]='1'");
    evaluator.addFileSetConditionText("");

    // `expected` is the return value of addFileEntry: 0 for a registered file, -1 for a refused
    // one. Three of the six rows are kept.
    const struct {
        const char* destination;
        const char* condition;
        int32_t set;
        int32_t expected;
    } cases[] = {
        {"[INSTALL_DIR]/bin/app", "[Arch]='x86_64'", 0, 0},
        {"prefix/[DATA_DIR]/share", "[Lang]='en',[Arch]='arm'", 1, 0},  // plain text before the reference
        {"[OTHER]/x", "", 1, -1},                                       // not tracked
        {"/absolute/path", "", 1, -1},
        {"[INSTALL_DIR/unclosed", "", 1, -1},
        {"[INSTALL_DIR]/doc", "[Broken", 1, 0},                         // scan stops at an open '['
    };
    for (const auto& c : cases) {
        EXPECT_EQ(evaluator.addFileEntry(100, c.destination, c.condition, c.set), c.expected) << c.destination;
    }
    ASSERT_EQ(evaluator.fileCount(), 3);
    // Refused entries leave no gap: index 1 is the second row.
    EXPECT_EQ(evaluator.file(1)->destinationVariable, "DATA_DIR");
    // Variables named only in a condition are tracked as well, from file conditions (Arch, Lang)
    // and from set conditions. The '?' is part of the name, so "WithDocs" without it is unknown.
    for (const char* name : {"INSTALL_DIR", "DATA_DIR", "Arch", "Lang", "?WithDocs"}) {
        EXPECT_TRUE(evaluator.isTracked(name)) << name;
    }
    for (const char* name : {"WithDocs", "OTHER", "Broken", ""}) EXPECT_FALSE(evaluator.isTracked(name)) << name;
    // The third file names no variable: it counts from the start.
    EXPECT_EQ(evaluator.file(2)->included, 1);
    // Each file has 100 bytes. INSTALL_DIR has two, but the first still waits for its conditions;
    // the one file of DATA_DIR waits for Lang and Arch.
    EXPECT_EQ(evaluator.trackedBytes("INSTALL_DIR"), 100);
    EXPECT_EQ(evaluator.trackedBytes("DATA_DIR"), 0);
}

// Without an owning installer every condition holds, which isolates the
// bookkeeping of values, totals and groups.
TEST(DiskSpaceEvaluator, TotalsFollowChangesAndGroupsShareTheirVolume) {
    DiskSpaceEvaluator evaluator;
    evaluator.trackVariable("A");
    evaluator.trackVariable("B");
    evaluator.trackVariable("C");
    evaluator.trackVariable("EMPTY");
    evaluator.addFileSetConditionText("");
    // A and B wait for X, C waits for Y. The sizes differ by digit, so a sum shows its members:
    // 1020 can only be A plus B.
    ASSERT_EQ(evaluator.addFileEntry(1000, "[A]/f1", "[X]='1'", 0), 0);
    ASSERT_EQ(evaluator.addFileEntry(20, "[B]/f2", "[X]='1'", 0), 0);
    ASSERT_EQ(evaluator.addFileEntry(300, "[C]/f3", "[Y]='1'", 0), 0);

    // The first report of "" equals the initial value: nothing is counted.
    evaluator.onVariableChanged("X", "");
    EXPECT_EQ(evaluator.trackedBytes("A"), 0);
    evaluator.onVariableChanged("X", "1");
    EXPECT_EQ(evaluator.trackedBytes("A"), 1000);
    EXPECT_EQ(evaluator.trackedBytes("B"), 20);
    evaluator.onVariableChanged("X", "1");  // the same value again: nothing changes
    EXPECT_EQ(evaluator.trackedBytes("A"), 1000);
    evaluator.onVariableChanged("Y", nullptr);  // no value differs from "": re-evaluated
    EXPECT_EQ(evaluator.trackedBytes("C"), 300);

    // The value is kept in normal form, without the doubled and the trailing slash.
    evaluator.onVariableChanged("A", "/Applications//A/");
    EXPECT_EQ(evaluator.trackedValue("A"), "/Applications/A");
    evaluator.onVariableChanged("B", "/Applications/B");
    evaluator.onVariableChanged("C", "/Users/B");
    evaluator.onVariableChanged("EMPTY", "/Library/E");

    DynArray<DiskSpaceInfo> results;
    ErrorChain err;
    ASSERT_TRUE(evaluator.evaluateDiskSpace(namesOf({"A", "B", "C", "EMPTY"}), results, err));
    // A and B meet in "/Applications" and are added, 1000 + 20. C shares no component with them
    // and keeps its own full directory.
    EXPECT_EQ(describe(results), "/Applications=1020+;/Users/B=300+;");

    // EMPTY has no bytes: alone it gives no result at all.
    ASSERT_TRUE(evaluator.evaluateDiskSpace(namesOf({"EMPTY"}), results, err));
    // The array still held the two groups of the call before, so a count of zero also shows that
    // old results are dropped.
    EXPECT_EQ(results.count(), 0);
}

TEST(DiskSpaceEvaluator, EvaluationErrorsLeaveNoResults) {
    DiskSpaceEvaluator evaluator;
    evaluator.trackVariable("A");
    evaluator.trackVariable("UNSET");
    evaluator.trackVariable("REL");
    evaluator.addFileEntry(10, "[A]/f", "", 0);
    evaluator.onVariableChanged("A", "/opt/a");
    evaluator.onVariableChanged("REL", "nowhere/at/all");

    // The lists are initialised in place, which keeps their backing arrays alive as long as
    // `cases`. A list copied out of a row would not extend that life.
    const struct {
        std::initializer_list<const char*> names;
        const char* message;
    } cases[] = {
        {{"A", "NOT_TRACKED"}, "The destination variable \"NOT_TRACKED\" is not from the tracked variables"},
        {{"A", "UNSET"}, "Could not get free disk space from an empty directory with variable name \"UNSET\""},
        {{"REL"}, "Could not get free disk space from invalid directory name \"nowhere/at/all\""},
    };
    for (const auto& c : cases) {
        DynArray<DiskSpaceInfo> results;
        // The stale entry gives the count check below its meaning: a failure that left the array
        // untouched would be noticed. In the first two rows the valid name A comes first, so its
        // result must be dropped too.
        results.append(DiskSpaceInfo{RefString("stale"), 1, 1});
        ErrorChain err;
        EXPECT_FALSE(evaluator.evaluateDiskSpace(namesOf(c.names), results, err));
        ASSERT_TRUE(err);
        EXPECT_STREQ(err.head()->message, c.message);
        EXPECT_STREQ(err.head()->context, "evaluateDiskSpace");
        EXPECT_EQ(results.count(), 0);
    }
}

// With the installer's variable store the conditions decide.
TEST(DiskSpaceEvaluator, ConditionsThroughTheVariableStore) {
    // Declared before the installer, so the directory with its registry path outlives it.
    TempDir dir;
    LinuxInstaller installer(0, 0, 0, dir.file("registry").c_str());
    VariableManager& variables = installer.variables;
    ASSERT_EQ(variables.declareVariable("INSTALL_DIR", (dir.path() + "/app").c_str()), 0);
    ASSERT_EQ(variables.declareVariable("DOCS", "0"), 0);
    ASSERT_EQ(variables.declareVariable("LANG", "1"), 0);
    DiskSpaceEvaluator& evaluator = installer.diskSpace;
    evaluator.trackVariable("INSTALL_DIR");
    evaluator.addFileSetConditionText("");
    evaluator.addFileSetConditionText("[DOCS] == 1");
    evaluator.addFileSetConditionText("2 == 3");

    // Sizes are powers of ten, so each total spells out the files it counts: 101 is the first plus
    // the "doc" file.
    ASSERT_EQ(evaluator.addFileEntry(1, "[INSTALL_DIR]/always", "", 0), 0);         // counts from the start
    ASSERT_EQ(evaluator.addFileEntry(10, "[INSTALL_DIR]/never", "1 == 2", 0), 0);    // constant and false
    ASSERT_EQ(evaluator.addFileEntry(100, "[INSTALL_DIR]/doc", "[LANG] == 1", 1), 0);  // both conditions matter
    ASSERT_EQ(evaluator.addFileEntry(1000, "[INSTALL_DIR]/off", "", 2), 0);          // its set is off for good
    EXPECT_EQ(evaluator.trackedBytes("INSTALL_DIR"), 1);

    // The store is changed before the report, because the report makes the evaluator judge the
    // conditions against the store.
    variables.setValue("DOCS", "1");
    evaluator.onVariableChanged("DOCS", "1");
    EXPECT_EQ(evaluator.trackedBytes("INSTALL_DIR"), 101);
    // DOCS still holds, but the file's own condition now fails: 101 - 100 = 1.
    variables.setValue("LANG", "2");
    evaluator.onVariableChanged("LANG", "2");
    EXPECT_EQ(evaluator.trackedBytes("INSTALL_DIR"), 1);
    variables.setValue("LANG", "1");
    evaluator.onVariableChanged("LANG", "1");
    EXPECT_EQ(evaluator.trackedBytes("INSTALL_DIR"), 101);

    // No value reported yet: the directory is the variable's present value.
    DynArray<DiskSpaceInfo> results;
    ErrorChain err;
    ASSERT_TRUE(evaluator.evaluateDiskSpace(namesOf({"INSTALL_DIR"}), results, err)) << err.head()->message;
    ASSERT_EQ(results.count(), 1);
    // "app" was never created. The result names the wanted directory, not the existing parent.
    EXPECT_EQ(results[0].directory, (dir.path() + "/app").c_str());
    EXPECT_EQ(results[0].requiredBytes, 101);
    EXPECT_GT(results[0].freeBytes, 0);
}
