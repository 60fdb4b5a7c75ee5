// Run actions and extended run parameters: RunFiles over a small description
// built in a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/console.h"
#include "installer/actions/extended_run.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/run_actions.h"
#include "tests/support/installer_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the actions of small install descriptions for real, touching files and starting programs
// under a temporary root. The fixture's load() writes a payload file, opens the description,
// prepares the file manager and declares the variables; RunFiles then carries out the elements
// with the given name. Outcomes are read back from result variables, the file system and the
// captured console, because the overall return value hides many failures. Pipe and environment
// parsing is checked without starting a program, and the text helpers for scheduled tasks are
// called directly.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again: "a" to "aa" turns "a" into "aa" and stops. The searched text must not
    // be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class RunActionsTest : public InstallerFixture {
protected:
    // `body` goes after ProductDesc; "@R" stands for the temporary root.
    void load(const std::string& body) {
        ::mkdir(dir_.file("files").c_str(), 0755);
        // The [NAME] placeholder shows whether a created file had its variables expanded.
        writeWholeFile(dir_.file("files/hello.conf"), "name=[NAME]\n");
        // A fatal failure inside openTree returns from openTree only; the wrapper makes load()
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(
            openTree(replaceAll("<ZyndoGroupInstallation><ProductDesc><Fullname>Demo</Fullname></ProductDesc>"
                                "<FileSet Name=\"P\"><FN Alias=\"hello\">files/hello.conf</FN></FileSet>" +
                                    body + "</ZyndoGroupInstallation>",
                                "@R", root())));
        ErrorChain err;
        // Follows openTree because it builds on the opened description.
        installer_.initFileManagerFull(err, nullptr);
        ASSERT_FALSE(err) << err.head()->message;
        // Placeholders are resolved when an action runs, so declaring variables after the
        // description is opened is early enough, and a test may add its own after load().
        installer_.variables.declareVariable("NAME", "demo");
        installer_.variables.declareVariable("EMPTY", "");
        installer_.variables.declareVariable("IN", "line one\nline two\n");
    }
    // Kept apart from the payload directory. load() does not create it, so tests make it
    // themselves before putting files in it.
    std::string root() const { return dir_.path() + "/root"; }
    std::string value(const char* name) {
        // Zeroed, so a variable for which nothing is written reads as an empty string.
        char buffer[4096] = {};
        installer_.variables.getValue(name, buffer, sizeof buffer);
        return buffer;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        // A missing path gives 0, which cannot be told from a file with no permissions. A link
        // reports its own mode.
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
};

TEST_F(RunActionsTest, ActionTable) {
    ::mkdir(root().c_str(), 0755);
    ::mkdir((root() + "/a").c_str(), 0755);
    ::mkdir((root() + "/outside").c_str(), 0755);
    // This file is reachable from tree only through the link made below. It must survive the
    // recursive removal, which has to delete the link and not enter its target.
    writeWholeFile(root() + "/outside/keep.txt", "keep");
    ::mkdir((root() + "/tree").c_str(), 0755);
    ::mkdir((root() + "/tree/sub").c_str(), 0755);
    writeWholeFile(root() + "/tree/sub/f", "x");
    ASSERT_EQ(::symlink((root() + "/outside").c_str(), (root() + "/tree/link").c_str()), 0);
    writeWholeFile(root() + "/own1", "1");
    writeWholeFile(root() + "/own2", "2");
    // Actions run in order and some depend on earlier ones: hello.conf is created, copied to
    // h2.conf, renamed to h3.conf and removed. With EMPTY blank, "[EMPTY]/" becomes "/", so the
    // recursive removal and the recursive owner change near the end would hit the whole file
    // system if they were not refused.
    load(R"(<Act>
  <CreateDir FileMod="0750" ResultVariable="R_DIR">@R/a/b/c</CreateDir>
  <CreateFile Dest="@R/out" ExpandVarsInFile="1" ResultVariable="R_CF">hello</CreateFile>
  <CopyFile Dest="@R/copy/h2.conf" ResultVariable="R_CP">@R/out/hello.conf</CopyFile>
  <RenameFile Dest="@R/copy/h3.conf">@R/copy/h2.conf</RenameFile>
  <RemoveFile ResultVariable="R_RF">@R/copy/h3.conf</RemoveFile>
  <RemoveDir Details="Recursive" ResultVariable="R_RD">@R/tree</RemoveDir>
  <RunProgram Wait="1" Arguments="-c 'exit 2'" ResultVariable="R_EXIT">/bin/sh</RunProgram>
  <runprogram Arguments="hello world" OutputVariable="OUT" Asynchronous="1">/bin/echo</runprogram>
  <RunProgramEx ResultVariable="R_ENV">
    <FileName>/usr/bin/env</FileName>
    <Environment Name="ONLY">1</Environment>
    <Pipe Type="stdout" Dest="variable">ENVOUT</Pipe>
  </RunProgramEx>
  <RunProgramEx>
    <FileName>/bin/cat</FileName>
    <Pipe Type="stdin" Dest="variable">IN</Pipe>
    <Pipe Type="stdout" Dest="variable">CATOUT</Pipe>
  </RunProgramEx>
  <RunProgramEx Arguments="-c 'echo x; cat'" ResultVariable="R_VOID">
    <FileName>/bin/sh</FileName>
    <Pipe Type="stdin" Dest="void"/>
    <Pipe Type="stdout" Dest="variable">VOIDOUT</Pipe>
  </RunProgramEx>
  <ChangeOwner Dest="@R/own1" ResultVariable="R_OWN">65534</ChangeOwner>
  <ChangeOwner Dest="@R/own2">x;65534</ChangeOwner>
  <CreateDir Condition="0" ResultVariable="R_SKIP">@R/skipped</CreateDir>
  <CreateDir Details="Lowercase;Uppercase">@R/MixedCase</CreateDir>
  <ScheduleTask ResultVariable="R_T9"><Action>Register</Action><TaskName>t</TaskName></ScheduleTask>
  <ScheduleTask ResultVariable="R_T7"><TaskName>t</TaskName></ScheduleTask>
  <ScheduleTask ResultVariable="R_T3"><Action>Jump</Action></ScheduleTask>
  <ScheduleTask ResultVariable="R_TQ"><Action>Query</Action><TaskName>t</TaskName></ScheduleTask>
  <ScheduleTask ResultVariable="R_TR"><Action>Run</Action><TaskName>t</TaskName></ScheduleTask>
  <RemoveDir Details="Recursive" ResultVariable="R_ROOT">[EMPTY]/</RemoveDir>
  <ChangeOwner Dest="[EMPTY]/" Details="Recursive" ResultVariable="R_ROOTOWN">0</ChangeOwner>
  <Run>x</Run>
</Act>
<Act Condition="0"><CreateDir>@R/never</CreateDir></Act>
<Act><CreateDir>@R/second</CreateDir></Act>)");
    // Zero does not mean that each action worked: R_EXIT is 2 and R_ROOT is 1 in this same run.
    EXPECT_EQ(RunFiles(installer_, nullptr, "Act"), 0) << console_.captured;

    EXPECT_EQ(value("R_DIR"), "0");
    // The directory a existed already and keeps its mode; FileMod applies to b and c, which the
    // action creates.
    EXPECT_EQ(modeOf(root() + "/a"), 0755u);
    EXPECT_EQ(modeOf(root() + "/a/b"), 0750u);
    EXPECT_EQ(modeOf(root() + "/a/b/c"), 0750u);
    EXPECT_EQ(value("R_CF"), "0") << console_.captured;
    EXPECT_EQ(readWholeFile(root() + "/out/hello.conf"), "name=demo\n");
    // No FileMod was given, so this is the default mode.
    EXPECT_EQ(modeOf(root() + "/out/hello.conf"), 0644u);
    EXPECT_EQ(value("R_CP"), "0");
    EXPECT_EQ(value("R_RF"), "0");
    // R_RF being 0 shows that the rename had produced h3.conf; both names must be gone afterwards.
    EXPECT_NE(::access((root() + "/copy/h2.conf").c_str(), F_OK), 0);
    EXPECT_NE(::access((root() + "/copy/h3.conf").c_str(), F_OK), 0);
    EXPECT_EQ(value("R_RD"), "0");
    EXPECT_NE(::access((root() + "/tree").c_str(), F_OK), 0);
    EXPECT_EQ(readWholeFile(root() + "/outside/keep.txt"), "keep");
    // The result variable receives the program's exit status, here from "exit 2".
    EXPECT_EQ(value("R_EXIT"), "2");
    // The element is written runprogram, so action names match regardless of case. The output is
    // complete when RunFiles returns, even with Asynchronous set.
    EXPECT_EQ(value("OUT"), "hello world\n");
    EXPECT_EQ(value("R_ENV"), "0");
    // The child sees the listed variable and nothing inherited from the test's own environment.
    EXPECT_EQ(value("ENVOUT"), "ONLY=1\n");
    EXPECT_EQ(value("CATOUT"), "line one\nline two\n");
    EXPECT_EQ(value("R_VOID"), "0");
    // A void stdin gives cat an immediate end of input, so only the echo remains and the program
    // does not hang.
    EXPECT_EQ(value("VOIDOUT"), "x\n");
    struct stat own {};
    ASSERT_EQ(::stat((root() + "/own1").c_str(), &own), 0);
    EXPECT_EQ(own.st_uid, 65534u);
    // A single value changes the user and leaves the group alone. In "x;65534" below, the first
    // part is not usable as a user, so only the group changes.
    EXPECT_EQ(own.st_gid, ::getgid());
    ASSERT_EQ(::stat((root() + "/own2").c_str(), &own), 0);
    EXPECT_EQ(own.st_uid, ::getuid());
    EXPECT_EQ(own.st_gid, 65534u);
    // A skipped action does not write its result variable, so empty differs from the "0" of a
    // success.
    EXPECT_EQ(value("R_SKIP"), "");
    EXPECT_EQ(::access((root() + "/skipped").c_str(), F_OK), -1);
    // The two options contradict each other: a message is logged and the name keeps its case.
    EXPECT_EQ(::access((root() + "/MixedCase").c_str(), F_OK), 0);
    // The codes tell the causes apart: 9 for Register with nothing but a name, 7 for a missing
    // Action, 3 for an unknown one. Query and Run give 1 here.
    EXPECT_EQ(value("R_T9"), "9");
    EXPECT_EQ(value("R_T7"), "7");
    EXPECT_EQ(value("R_T3"), "3");
    EXPECT_EQ(value("R_TQ"), "1");
    EXPECT_EQ(value("R_TR"), "1");
    EXPECT_EQ(value("R_ROOT"), "1");
    EXPECT_EQ(value("R_ROOTOWN"), "1");
    EXPECT_EQ(::access((root() + "/never").c_str(), F_OK), -1);
    // A false condition skips its own Act element only; the one after it still runs.
    EXPECT_EQ(::access((root() + "/second").c_str(), F_OK), 0);
    EXPECT_NE(console_.captured.find("WARNING: Unknown action (skipped): Run"), std::string::npos);
    EXPECT_NE(console_.captured.find("both Lowercase and Uppercase"), std::string::npos);
}

TEST_F(RunActionsTest, OverallResult) {
    ::mkdir(root().c_str(), 0755);
    writeWholeFile(root() + "/plain", "x");
    // The overall result is neither a sum nor a maximum. A split error alone gives 2, but the same
    // error followed by a successful CreateDir gives 0, and a program that exits with failure does
    // not count at all.
    struct Case {
        const char* label;
        const char* actions;
        int32_t expected;
    } cases[] = {
        {"nothing failed", "<CreateDir>@R/ok</CreateDir>", 0},
        {"create file without Dest", "<CreateFile>hello</CreateFile>", 0},
        {"create file of a missing alias", "<CreateFile Dest=\"@R/o\">nope</CreateFile>", 1},
        {"split error", "<RunProgram Arguments=\"'open\">/bin/true</RunProgram>", 2},
        {"split error then CreateDir", "<RunProgram Arguments=\"'open\">/bin/true</RunProgram><CreateDir>@R/d2</CreateDir>", 0},
        {"CreateDir over a plain file", "<CreateDir>@R/plain</CreateDir>", 0},
        {"failing program", "<RunProgram Wait=\"1\">/bin/false</RunProgram>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own directory, installer and variables, so no result can carry over.
        // The action root is shared, because the plain file in it is needed by a later case.
        TempDir again;
        LinuxInstaller installer(0, 0, 0, again.file("registry").c_str());
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console_, err));
        installer.setLogConsole(&console_, 0);
        ::mkdir((again.path() + "/files").c_str(), 0755);
        writeWholeFile(again.file("files/hello.conf"), "x");
        // Only the directory is passed to initFileManager, so the description must have the file
        // name that the installer looks for.
        writeWholeFile(again.file("zyndo_install.xml"),
                       replaceAll(std::string("<ZyndoGroupInstallation><ProductDesc><Fullname>D</Fullname></ProductDesc>"
                                              "<FileSet Name=\"P\"><FN Alias=\"hello\">files/hello.conf</FN></FileSet>"
                                              "<Act>") +
                                      c.actions + "</Act></ZyndoGroupInstallation>",
                                  "@R", root()));
        installer.initFileManager(err, again.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        // The same error chain is passed to both steps, so it is checked after each to tell which
        // one failed.
        ASSERT_FALSE(err);
        installer.initFileManagerFull(err, nullptr);
        ASSERT_FALSE(err);
        EXPECT_EQ(RunFiles(installer, nullptr, "Act"), c.expected);
    }
    // A null element name is reported as -1, distinct from the results of actions, and without a
    // description having been loaded.
    EXPECT_EQ(RunFiles(installer_, nullptr, nullptr), -1);
}

TEST(ExtendedRun, JoinTaskArgumentsAndHexBytes) {
    CommandLineArgs arguments;
    ASSERT_TRUE(arguments.append(RefString("one")));
    ASSERT_TRUE(arguments.append(RefString("two words")));
    ASSERT_TRUE(arguments.append(RefString("\"already quoted\"")));
    ASSERT_TRUE(arguments.append(RefString("")));
    RefString line;
    joinTaskArguments(line, arguments, true);
    // Only the argument with a blank gains quotes; one already quoted is left as it is. The empty
    // argument adds no text, but its separator remains as the trailing blank.
    EXPECT_STREQ(line.c_str(), "one \"two words\" \"already quoted\" ");
    joinTaskArguments(line, arguments, false);
    // The second call replaces the earlier content of line instead of adding to it.
    EXPECT_STREQ(line.c_str(), "one two words \"already quoted\" ");

    uint8_t bytes[4] = {};
    // Two characters make one byte: 0a, Ff, x1, 7z. Reading a pair stops at the first character
    // that is not a hex digit, so x1 gives 0 and 7z gives 7, not 0x70.
    decodeHexBytes("0aFfx17z", bytes, 4);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[1], 0xff);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x07);
}

// A password field's value passed on a program's command line reaches the
// log masked (with its trailing blank), also inside a longer word; other
// values stay readable.
TEST_F(RunActionsTest, CommandLinesLogPasswordsMasked) {
    load(R"(<Act><RunProgram Wait="1" Arguments="[NAME] [PASS] x[PASS]y">/bin/true</RunProgram>
<RunProgram Wait="1" Arguments="--password [PASS]">/bin/true</RunProgram></Act>)");
    installer_.variables.declareVariable("PASS", "s3cret ");
    installer_.variables.maskInDump("PASS");
    // Drops what loading logged, so the checks below see only the output of the run.
    console_.captured.clear();
    EXPECT_EQ(RunFiles(installer_, nullptr, "Act"), 0);
    EXPECT_EQ(console_.captured.find("s3cret"), std::string::npos) << console_.captured;
    // The mask has eight characters for a value of seven, so its width does not give the length
    // away.
    EXPECT_NE(console_.captured.find("demo ********x********y"), std::string::npos) << console_.captured;
    // Split into arguments, the value loses its trailing blank: still masked.
    EXPECT_NE(console_.captured.find("--password ********"), std::string::npos) << console_.captured;
}

TEST_F(RunActionsTest, CreatedFilesDoNotFollowLinks) {
    ::mkdir(root().c_str(), 0755);
    ::mkdir((root() + "/out").c_str(), 0755);
    writeWholeFile(root() + "/victim", "victim\n");
    // Both destinations already exist as links to victim, so simply opening them for writing would
    // overwrite it.
    ASSERT_EQ(::symlink((root() + "/victim").c_str(), (root() + "/out/hello.conf").c_str()), 0);
    ASSERT_EQ(::symlink((root() + "/victim").c_str(), (root() + "/copied").c_str()), 0);
    load(R"(<Act>
  <CreateFile Dest="@R/out" ResultVariable="R_CF">hello</CreateFile>
  <CopyFile Dest="@R/copied" ResultVariable="R_CP">@R/out/hello.conf</CopyFile>
  <RemoveFile ResultVariable="R_EMPTY">[EMPTY]</RemoveFile>
</Act>)");
    EXPECT_EQ(RunFiles(installer_, nullptr, "Act"), 1);
    EXPECT_EQ(value("R_CF"), "1");
    EXPECT_EQ(value("R_CP"), "1");
    // The path expands to nothing, and the action fails instead of treating it as a file name.
    EXPECT_EQ(value("R_EMPTY"), "1");
    EXPECT_EQ(readWholeFile(root() + "/victim"), "victim\n");
}

TEST_F(RunActionsTest, PipesAndEnvironmentChildren) {
    ::mkdir(root().c_str(), 0755);
    // A link as the source of stdin, to be refused whatever it points to.
    ASSERT_EQ(::symlink("/etc/passwd", (root() + "/linked").c_str()), 0);
    load(R"(<X>
  <Pipe Type="stdin">@R/linked</Pipe>
  <FileName>/bin/true</FileName>
  <Pipe Type="stdout">@R/first</Pipe>
  <Pipe Type="stdout" Dest="file">@R/second</Pipe>
  <Pipe Type="stderr">@R/err</Pipe>
  <Pipe Type="stdout" Dest="variable">?NAME</Pipe>
  <Pipe Type="sideways">x</Pipe>
  <Environment Name="A" Flags="append">v</Environment>
  <Environment Name="B" Flags="KeepCurrent"/>
  <Argument></Argument>
  <Argument>[NAME]</Argument>
</X>)");
    RunProgramOptions options;
    CommandLineArgs arguments;
    RefString program;
    ErrorChain err;
    // Only fills the options from the element; /bin/true is not started.
    extractExtendedRunParams(err, installer_, options, arguments, program, installer_.description.FindNextTag("X"));
    ASSERT_FALSE(err);
    EXPECT_STREQ(program.c_str(), "/bin/true");
    // A refused pipe is logged and its kind stays -1, while the error chain remains empty, so the
    // caller gets no error for it.
    EXPECT_EQ(options.stdinSpec.kind, -1);
    EXPECT_NE(console_.captured.find("symbolic link"), std::string::npos);
    EXPECT_EQ(options.stdoutSpec.kind, 1);
    // The later of two valid stdout pipes wins, with or without an explicit Dest="file". The third
    // names a predefined variable and is rejected, which leaves the second in force.
    EXPECT_EQ(std::string(options.stdoutSpec.path.c_str()), root() + "/second");
    EXPECT_EQ(std::string(options.stderrSpec.path.c_str()), root() + "/err");
    ASSERT_EQ(options.envEntries.size(), 2u);
    // The flag "append" is not recognised and gives the plain mode 0, unlike action names, whose
    // case does not matter.
    EXPECT_EQ(options.envEntries[0].mode, 0);  // tokens are case-sensitive
    EXPECT_EQ(options.envEntries[1].mode, 1);
    ASSERT_EQ(arguments.count(), 2);
    // An empty Argument element still counts, so the positions of those after it do not shift.
    EXPECT_STREQ(arguments[0].c_str(), "");
    EXPECT_STREQ(arguments[1].c_str(), "demo");
    EXPECT_NE(console_.captured.find("specified more than once"), std::string::npos);
    EXPECT_NE(console_.captured.find("Predefined variable can not be used as pipe output variable: ?NAME"),
              std::string::npos);
    EXPECT_NE(console_.captured.find("Unknown pipe type sideways"), std::string::npos);
}

}  // namespace
