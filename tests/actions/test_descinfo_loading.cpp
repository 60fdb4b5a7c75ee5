// The loading sequence, the default values and the start-up checks through
// the descinfo driver: "load", "defaults", "start -- ARGS...", "plist" and
// the options --configFile, --arg and --registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/actions/installs_registry.h"
#include "tests/core/descinfo_run.h"

// The fixtures are those of the core's descinfo tests.
#define ZYNDO_CORE_DATA_DIR ZYNDO_SOURCE_DIR "/tests/core/data"

namespace {

// The tests below run descinfo on fixtures or generated files and inspect its exit status, its
// results in `out` and its progress lines and warnings in `err`. The macro has to expand to string
// literals, since the path is joined by literal concatenation.
const std::string kData = ZYNDO_CORE_DATA_DIR "/loading";
// Built from kData, so it must stay below it: globals of one source file are initialised in the
// order in which they are defined.
const std::string kTree = kData + "/tree";

// The positions of `lines` in `text`, each searched after the previous one;
// fails the test at the first that is missing.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        // A failing ASSERT returns from this helper only; the calling test carries on with its
        // next statement.
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << line << "\" in\n" << text;
        // The search resumes behind the match, so a line listed twice has to occur twice in the
        // text.
        at = found + line.size();
    }
}

// This is a plain substring test, so callers include the closing quote of a value: without it, a
// search for a port of 80 would also be satisfied by 8000.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DescinfoLoading, SequenceLinesInOrder) {
    const DescinfoRun run = runDescinfo({"--fileTree", kTree, "load"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Other lines may stand between these; only their relative order is fixed. Default values come
    // last of the steps, after the names of the control variables, which is why an undeclared one
    // such as PREVIOUS can still be given a value.
    expectInOrder(run.err, {"Getting product description", "Getting information about the disk space evaluation",
                            "Getting file sets", "Getting UI dialogs", "Getting control variables names",
                            "Initializing default values", "Finished extraction of installation data"});
    EXPECT_FALSE(contains(run.err, "colour theme"));  // console mode
    EXPECT_TRUE(contains(run.out, "load: 0\n"));
    EXPECT_TRUE(contains(run.out, "[INSTALL_DIR] = \"/opt/loading\""));
    EXPECT_TRUE(contains(run.out, "[DOC_DIR] = \"/opt/loading/doc\""));
    EXPECT_TRUE(contains(run.out, "[EDITION_LABEL] = \"standard edition\""));
    EXPECT_TRUE(contains(run.out, "[PREVIOUS] = \"0\""));  // an undeclared control variable

    const DescinfoRun gui = runDescinfo({"--gui", "--fileTree", kTree, "load"});
    ASSERT_EQ(gui.status, 0) << gui.err;
    // GUI mode adds two steps at different places: the theme information is read between the file
    // sets and the dialogs, and the theme is initialised after the control variables but before
    // the default values.
    expectInOrder(gui.err, {"Getting file sets", "Getting GUI colour theme info", "Getting UI dialogs",
                            "Getting control variables names", "Initializing GUI colour theme",
                            "Initializing default values"});
}

TEST(DescinfoLoading, SamplesDemoLoads) {
    TempDir dir("demo-registry");
    // An empty list in a temporary directory stands in for the registry of the machine, so that
    // applications installed there cannot influence the result.
    writeWholeFile(dir.file("zyndo_installs"), "");
    const DescinfoRun run =
        runDescinfo({"--fileTree", ZYNDO_CORE_DATA_DIR "/demo", "--registry", dir.path(), "load"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "Finished extraction of installation data")) << run.err;
    // An exit status of 0 is not enough here: the shipped demo must also load without a single
    // error line.
    EXPECT_FALSE(contains(run.err, "ERROR: ")) << run.err;
}

TEST(DescinfoLoading, SourcesOverrideEachOther) {
    ::setenv("ZYNDO_FIXTURE_HOME", "/home/fixture", 1);
    // The environment variable is set just before this run and removed right after it, ahead of
    // the first assertion. A failing ASSERT leaves the test at once and would skip any cleanup
    // placed further down.
    const DescinfoRun run = runDescinfo({"--fileTree", kTree, "--configFile", kData + "/answers.xml", "--arg",
                                         "-VARIABLE_EXTRA=1", "--arg", "-edition=pro", "--arg",
                                         "-VARIABLE_INSTALLER_ARCH=arm", "load"});
    ::unsetenv("ZYNDO_FIXTURE_HOME");
    ASSERT_EQ(run.status, 0) << run.err;
    // EDITION_LABEL and DOC_DIR are set by neither the answers file nor an argument; they show
    // that values derived from an overridden variable are brought up to date as well.
    const char* expected[] = {
        "[INSTALL_DIR] = \"/srv/answered\"",  // the answers file over the description
        "[ANSWERED_ONLY] = \"yes\"",          // declared by the answers file
        "[EXTRA] = \"1\"",                    // VARIABLE_ argument
        "[EDITION] = \"pro\"",                // cmdlinearg
        "[EDITION_LABEL] = \"pro edition\"",  // trigger after the values
        "[USER_HOME] = \"/home/fixture\"",    // envvar
        "[DOC_DIR] = \"/srv/answered/doc\"",  // follows the answered INSTALL_DIR
    };
    for (const char* line : expected) EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
    // The argument that names INSTALLER_ARCH leaves no trace in the output, neither as a variable
    // nor in a message.
    EXPECT_FALSE(contains(run.out, "INSTALLER_ARCH"));
    EXPECT_TRUE(contains(run.err, "WARNING: The answers file may not set the environment variable $PATH"));
}

// the demo fixture (tests/core/data/demo) through each source of values in turn: its own DefValues, the
// answers file, an installed helper application in a temporary registry,
// command-line arguments, and a previous installation's action log.
TEST(DescinfoLoading, DemoValuesFromEverySource) {
    const std::string demo = ZYNDO_CORE_DATA_DIR "/demo";
    TempDir dir("demo");
    writeWholeFile(dir.file("zyndo_installs"), "");
    // Every run made through `load` names the same registry directory, so an application written
    // there later is seen by the following runs without a change to the arguments.
    const std::vector<std::string> base = {"--fileTree", demo, "--registry", dir.path()};
    // Works on a copy of `base`, so the options of one call do not leak into the next. The command
    // word is appended last, behind all options.
    auto load = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back("load");
        return runDescinfo(arguments);
    };
    auto expectValues = [](const DescinfoRun& run, const std::vector<std::string>& lines, const char* source) {
        EXPECT_EQ(run.status, 0) << source << "\n" << run.err;
        // EXPECT is used instead of ASSERT, so one run reports every line that is missing, each
        // labelled with its source.
        for (const std::string& line : lines) EXPECT_TRUE(contains(run.out, line)) << source << ": " << line << "\n" << run.out;
    };

    // With an empty registry the helper's entries fall back to their defaults. HELPER_OUTDATED is
    // "1" here too, so on its own it does not tell an absent helper from an old one.
    expectValues(load({}),
                 {"[INSTALL_DIR] = \"/opt/zyndo-demo\"", "[DOC_DIR] = \"/opt/zyndo-demo/doc\"",
                  "[EDITION] = \"standard\"", "[EDITION_LABEL] = \"standard edition\"", "[USER_SHELL] = \"/bin/sh\"",
                  "[HAS_OLD_CONFIG] = \"0\"", "[DEMO_RUNNING] = \"0\"", "[HELPER_INSTALLED] = \"0\"",
                  "[HELPER_PORT] = \"8080\"", "[HELPER_NAME] = \"none\"", "[HELPER_OUTDATED] = \"1\"",
                  "[HELPER_BUNDLE] = \"unknown\"", "[PORT] = \"8000\""},
                 "description");

    // Only INSTALL_DIR and INSTALL_DOCS need an answer; DOC_DIR moves along with the directory.
    expectValues(load({"--configFile", demo + "/answers/config.xml"}),
                 {"[INSTALL_DIR] = \"/opt/zyndo-demo-answered\"", "[INSTALL_DOCS] = \"0\"",
                  "[DOC_DIR] = \"/opt/zyndo-demo-answered/doc\""},
                 "answers file");

    const std::string helperSaved = dir.file("helper.xml");
    writeWholeFile(helperSaved, "<ZyndoGroupInstallation><ProductDesc><Fullname>Zyndo Helper</Fullname><MajorVersion>1"
                                "</MajorVersion><MinorVersion>5</MinorVersion></ProductDesc></ZyndoGroupInstallation>");
    const std::string helperLog = dir.file("helper.log");
    // The log consists of the path of the saved description, a backup line, the number of
    // variables and then one tab-separated VAR line for each, all ended by CR LF. NUMVARS has to
    // agree with the VAR lines that follow.
    writeWholeFile(helperLog, helperSaved + "\r\nbackup\r\nNUMVARS\t1\r\nVAR\tHELPER_PORT\t9090\r\n");
    // The helper's data is reached through a chain: the registry entry holds this command, its
    // -log argument names the log, and the first line of the log names helper.xml. The product
    // name contains a space and is therefore quoted.
    const std::string command = "/opt/helper/uninstall/uninstall -uninstallApp=\"Zyndo Helper\" -log=" + helperLog;
    ASSERT_TRUE(writeInstalledApplication(dir.file("zyndo_installs").c_str(), "Zyndo Helper", "/opt/helper",
                                          command.c_str()));
    // The arguments are the same as in the first run, so the differences come from the registry
    // alone: the port changes from 8080 to the logged 9090, and the name from "none" to the saved
    // Fullname.
    expectValues(load({}),
                 {"[HELPER_INSTALLED] = \"1\"", "[HELPER_PORT] = \"9090\"", "[HELPER_NAME] = \"Zyndo Helper\"",
                  "[HELPER_OUTDATED] = \"1\""},
                 "registry");

    // The label and the documentation directory are not passed; they follow from EDITION and
    // INSTALL_DIR.
    expectValues(load({"--arg", "-e=pro", "--arg", "-VARIABLE_QUIET=1", "--arg", "-VARIABLE_INSTALL_DIR=/srv/demo"}),
                 {"[EDITION] = \"pro\"", "[EDITION_LABEL] = \"pro edition\"", "[QUIET] = \"1\"",
                  "[INSTALL_DIR] = \"/srv/demo\"", "[DOC_DIR] = \"/srv/demo/doc\""},
                 "command line");

    // Uninstalling: the saved copy is the demo's description; the previous
    // installation's directory and port are kept (UseOld).
    const std::string log = dir.file("demo.log");
    writeWholeFile(log, demo + "/zyndo_install.xml\r\n" + dir.file("demo.bak") +
                            "\r\nNUMVARS\t2\r\nVAR\tINSTALL_DIR\t/opt/previous\r\nVAR\tPORT\t81\r\n");
    // `base` is not used because it would name a file tree. Here the description has to be found
    // through the first line of the log.
    const DescinfoRun uninstall = runDescinfo({"--registry", dir.path(), "--actionlog", log, "load"});
    expectValues(uninstall, {"[INSTALL_DIR] = \"/opt/previous\"", "[PORT] = \"81\"", "[DOC_DIR] = \"/opt/previous/doc\""},
                 "action log");
}

TEST(DescinfoLoading, BrokenAnswersFileStopsTheLoading) {
    // The failure has to show in three places: the message for the user and the result -1 in
    // `out`, the parser error in `err`, and the exit status 1.
    const DescinfoRun run =
        runDescinfo({"--fileTree", kTree, "--configFile", kData + "/broken-answers.xml", "load"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.out, "message error [Configuration Error] flags=0: Error loading configuration file \""))
        << run.out;
    EXPECT_TRUE(contains(run.out, "). Installation can not continue."));
    EXPECT_TRUE(contains(run.err, "ERROR: Parsing XML Default values (This may indicate wrong configuration file "
                                  "format)"));
    EXPECT_TRUE(contains(run.out, "load: -1"));
}

// A missing element ends the sequence at its own step. Each case names a line that must still
// appear and one from a later step that must not.
TEST(DescinfoLoading, MissingElementsEndTheSequence) {
    TempDir dir("loading");
    struct Case {
        const char* label;
        const char* body;
        const char* lastLine;
        const char* neverLine;
    };
    // An empty ProductDesc is enough to pass the first step, and missing file sets do not stop the
    // second case, which gets as far as the dialogs. The first case has dialogs but never reaches
    // them.
    const Case cases[] = {
        {"no product", "<Dialogs><A/></Dialogs>", "Getting product description", "Getting file sets"},
        {"no dialogs", "<ProductDesc/>", "ERROR: Getting dialogs info. Aborting!", "Getting control variables names"},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory, so the description of one cannot be picked up by the
        // other.
        const std::string tree = dir.file(c.label);
        std::filesystem::create_directories(tree);
        writeWholeFile(tree + "/zyndo_install.xml",
                       std::string("<ZyndoGroupInstallation>") + c.body + "</ZyndoGroupInstallation>");
        const DescinfoRun run = runDescinfo({"--fileTree", tree, "load"});
        EXPECT_EQ(run.status, 1) << c.label;
        EXPECT_TRUE(contains(run.out, "load: -1")) << c.label;
        EXPECT_TRUE(contains(run.err, c.lastLine)) << c.label << "\n" << run.err;
        EXPECT_FALSE(contains(run.err, c.neverLine)) << c.label;
    }
}

// Uninstall mode: the description comes from the saved copy that the action
// log's first line names (read leniently), the variables from its VAR lines.
TEST(DescinfoLoading, UninstallModeReadsTheSavedCopy) {
    TempDir dir("uninstall");
    // The space in the name is deliberate: the first line of the log must be taken as one whole
    // path.
    const std::string saved = dir.file("saved install.xml");
    // Not strictly well-formed (an unclosed leaf): the saved copy is read
    // without the strictness checks.
    writeWholeFile(saved, "<ZyndoGroupInstallation><ProductDesc><Fullname>Saved</Fullname></ProductDesc>"
                          "<DefValues><Value Name=\"INSTALL_DIR\" DataType=\"value\" UseOld=\"1\">/opt/default</Value>"
                          "</DefValues><UninstallDialogs><Uninstall><Text x=\"1\" y=\"1\" w=\"1\" h=\"1\">Bye"
                          "</Text></Uninstall></UninstallDialogs><Unclosed></ZyndoGroupInstallation>");
    const std::string log = dir.file("install.log");
    // The logged "/opt/kept" differs from the "/opt/default" of the saved copy, so the output
    // reveals which of the two won.
    writeWholeFile(log, saved + "\r\n" + dir.file("backup.bak") + "\r\nNUMVARS\t1\r\nVAR\tINSTALL_DIR\t/opt/kept\r\n");
    const DescinfoRun run = runDescinfo({"--actionlog", log, "load"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The logged variables have to be read before the defaults are worked out, otherwise UseOld
    // would find nothing to keep. The dialogs step succeeds although the copy holds only
    // UninstallDialogs.
    expectInOrder(run.err, {"Reading previous installation variables", "Getting product description",
                            "Getting UI dialogs", "Finished extraction of installation data"});
    EXPECT_TRUE(contains(run.out, "[INSTALL_DIR] = \"/opt/kept\"")) << run.out;

    // Naming a section after "load" prints that part of the loaded description, which proves that
    // the text came from the saved copy.
    const DescinfoRun product = runDescinfo({"--actionlog", log, "load", "product"});
    EXPECT_TRUE(contains(product.out, "Saved")) << product.out;
}

TEST(DescinfoLoading, ValuesFromAnInstalledApplication) {
    TempDir dir("registry");
    const std::string saved = dir.file("other.xml");
    // Version 1.9 is split over two elements and is compared part by part: major 1 is below 2, so
    // the higher minor number does not matter.
    writeWholeFile(saved, "<ZyndoGroupInstallation><ProductDesc><MajorVersion>1</MajorVersion><MinorVersion>9"
                          "</MinorVersion></ProductDesc></ZyndoGroupInstallation>");
    const std::string log = dir.file("other.log");
    writeWholeFile(log, saved + "\r\nbackup\r\nNUMVARS\t1\r\nVAR\tPORT\t8443\r\n");
    const std::string command = "/opt/other/uninstall/uninstall -uninstallApp=\"Other Product\" -log=" + log;
    // This creates the registry file itself; unlike the demo tests, no empty one is written first.
    ASSERT_TRUE(writeInstalledApplication(dir.file("zyndo_installs").c_str(), "Other Product", "/opt/other",
                                          command.c_str()));
    // "defaults" is used instead of "load" and reports its own result line, but it consults the
    // registry in the same way.
    const DescinfoRun run = runDescinfo({"--fileTree", kTree, "--registry", dir.path(), "defaults"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "defaults: 0"));
    EXPECT_TRUE(contains(run.out, "[OTHER_INSTALLED] = \"1\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "[OTHER_PORT] = \"8443\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "[OTHER_OLDER] = \"1\"")) << run.out;  // 1.9 is older than 2.0
}

TEST(DescinfoLoading, PreviousInstallationFromItsLog) {
    TempDir dir("previous");
    const std::string tree = dir.file("tree");
    std::filesystem::create_directories(tree);
    const std::string previousLog = dir.file("previous.log");
    // The file only has to exist at the path that InstallLogFile names; its content is no usable
    // log.
    writeWholeFile(previousLog, "x\r\n");
    writeWholeFile(tree + "/zyndo_install.xml",
                   "<ZyndoGroupInstallation><ProductDesc><Fullname>Prev</Fullname></ProductDesc><Installation>"
                   "<Uninstall><InstallLogFile>" + previousLog + "</InstallLogFile></Uninstall></Installation>"
                   "<InstallerControlVariables><PreviousInstallation>PREVIOUS</PreviousInstallation>"
                   "<ShouldUninstall>SHOULD</ShouldUninstall></InstallerControlVariables>"
                   "<DefValues/><Dialogs><A/></Dialogs></ZyndoGroupInstallation>");
    // The registry directory holds no list of installations, and DefValues is empty. The values of
    // PREVIOUS and SHOULD can therefore only come from the check for the log file.
    const DescinfoRun run = runDescinfo({"--fileTree", tree, "--registry", dir.path(), "load"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "[PREVIOUS] = \"2\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "[SHOULD] = \"1\"")) << run.out;
}

TEST(DescinfoLoading, StartChecksOverridesAndRequirements) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;  // part of the shown message; null: none
        const char* outcome;
        const char* exitCode;
    };
    // The cases follow the start-up checks: the version request, unknown arguments, an override
    // with its own exit code 4, and the requirements. The last two fail the same requirement; with
    // -ignoreErrors the start is not stopped, though the exit code remains -3.
    const Case cases[] = {
        {{"-version"}, "message information [Version] flags=0: Loading Fixture 3.1", "start: stop", "exit code: 0"},
        {{"-gui=0", "-debug"}, "message error [Usage] flags=0: Unrecognized command line arguments: \n  debug",
         "start: stop", "exit code: -2"},
        {{"-mode=x"}, "message error [] flags=0: Unknown mode.", "start: stop", "exit code: 4"},
        // The fixture requires NEON, which an x86 processor never has.
        {{"-mode=fast"}, "Incompatible CPU detected! Missing instruction sets: NEON", "start: stop", "exit code: -3"},
        {{"-gui=0", "-ignoreErrors"}, "[System Requirements]", "start: requirements ignored", "exit code: -3"},
    };
    for (const Case& c : cases) {
        // Everything behind "--" is meant for the installer being simulated and not for descinfo
        // itself.
        std::vector<std::string> arguments = {"--fileTree", kTree, "start", "--"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const DescinfoRun run = runDescinfo(arguments);
        const std::string label = c.arguments.front();
        // The driver ends with 0 in every case, since it has done its job; the code the installer
        // would return is printed as text and checked below.
        EXPECT_EQ(run.status, 0) << label << run.err;
        if (c.message != nullptr) {
            EXPECT_TRUE(contains(run.out, c.message)) << label << "\n" << run.out;
        }
        EXPECT_TRUE(contains(run.out, c.outcome)) << label << "\n" << run.out;
        EXPECT_TRUE(contains(run.out, c.exitCode)) << label << "\n" << run.out;
    }
}

TEST(DescinfoLoading, PropertyList) {
    TempDir dir("plist");
    // The list has neither an XML declaration nor a DOCTYPE and must be readable all the same.
    writeWholeFile(dir.file("Info.plist"), "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                                           "<string>4.2</string></dict></plist>");
    DescinfoRun run = runDescinfo({"plist", dir.file("Info.plist"), "CFBundleShortVersionString"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The comparison covers the whole output: the bare value and a newline, with no label, so that
    // scripts can use it directly.
    EXPECT_EQ(run.out, "4.2\n");
    // An unreadable file gives exit status 1 and an explanation in `err`, so a caller can tell it
    // from a value.
    run = runDescinfo({"plist", dir.file("missing.plist"), "K"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "Cannot open the file")) << run.err;
}

}  // namespace
