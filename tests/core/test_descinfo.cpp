// The descinfo driver, one case per command: run the executable and read
// what it prints.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/descinfo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/payload_writer.h"

// Starts the descinfo executable with an argument list and checks its exit status, standard output
// and standard error. Options choose the data source and preset variables; the commands after them
// run from left to right in one process and share the same variables. Results go to standard
// output, warnings and errors to standard error. The status is 0 on success, 1 when data cannot be
// loaded or a command fails, and 2 for wrong usage. Some tests write a payload image or an action
// log to a temporary directory first.
TEST(Descinfo, Set) {
    // The second set of A replaces the value 1 from the option, so get prints 2. The doubled slash
    // in B is reduced to one by the time it is read back.
    const DescinfoRun run = runDescinfo({"--set", "A=1", "set", "B=/opt//x", "set", "A=2", "get", "A", "get", "B"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "2\n/opt/x\n");
    EXPECT_EQ(runDescinfo({"set", "NOEQUALS"}).status, 2);
}

TEST(Descinfo, Get) {
    // A defined but empty variable and an undefined one both print a blank line with status 0.
    // Just the message on standard error tells them apart.
    const DescinfoRun run = runDescinfo({"--set", "EMPTY=", "get", "EMPTY", "get", "MISSING"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\n\n");
    EXPECT_NE(run.err.find("\"MISSING\" is not defined"), std::string::npos) << run.err;
}

TEST(Descinfo, Expand) {
    // An undefined reference is left in the output as written and causes a warning, not a failing
    // status.
    const DescinfoRun run = runDescinfo({"--set", "INSTALL_DIR=/opt/x", "expand", "Path: [INSTALL_DIR]/bin", "expand",
                                 "Path: [UNDEFINED]/bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Path: /opt/x/bin\nPath: [UNDEFINED]/bin\n");
    EXPECT_NE(run.err.find("WARNING: Variable [UNDEFINED] is not initialized in the expression: \"Path: [UNDEFINED]/bin\""),
              std::string::npos)
        << run.err;
}

TEST(Descinfo, Cond) {
    // 010 is octal and equals 8, so comparing it with 9 prints 0. A malformed condition prints -1,
    // and the run still ends with status 0.
    const DescinfoRun run = runDescinfo({"--set", "YES=yes", "cond", "'[YES]' == 'yes'", "cond", "010 == 9", "cond", "1 = 1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1\n0\n-1\n");
    EXPECT_NE(run.err.find("WARNING: Encountered errors in condition: \"1 = 1\""), std::string::npos) << run.err;
}

TEST(Descinfo, Dump) {
    const DescinfoRun run = runDescinfo({"--set", "ONLY=value", "dump"});
    EXPECT_EQ(run.status, 0);
    // The exact text also shows that no variable besides the preset one is in the table.
    EXPECT_EQ(run.out, "Main installation variables used (1):\n  [ONLY] = \"value\" ()\n");
}

TEST(Descinfo, UsageErrors) {
    EXPECT_EQ(runDescinfo({}).status, 2);
    // An unknown command, a command without its argument and an option without its value all end
    // in the same status as an empty command line.
    EXPECT_EQ(runDescinfo({"frobnicate"}).status, 2);
    EXPECT_EQ(runDescinfo({"get"}).status, 2);
    EXPECT_EQ(runDescinfo({"--set"}).status, 2);
}

// ---- The installer's sources and commands ------------------------------------

namespace {

const std::string kDemo = std::string(ZYNDO_TEST_DATA_DIR) + "/demo";

}  // namespace

TEST(Descinfo, Product) {
    const DescinfoRun run =
        runDescinfo({"--fileTree", kDemo, "--set", "PRODUCT_TITLE=Zyndo Demo", "--set", "INSTALL_DIR=/opt/zd", "product"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "name: Zyndo Demo\n"
              "title: Zyndo Demo Setup\n"
              "major version: 1\n"
              "version: 1.4.2\n"
              "website: https://zyndo.example/demo\n"
              "help: https://zyndo.example/demo/help\n"
              "install log: /var/log/zyndo-demo.log\n"
              "backup: /var/log/zyndo-demo.bak\n"
              "saved description: /opt/zd/uninstall/install.xml\n"
              "uninstall command: /opt/zd/uninstall/uninstall\n");
    // Without a source there is no description.
    const DescinfoRun none = runDescinfo({"product"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("cannot read the installation description: "), std::string::npos) << none.err;
}

TEST(Descinfo, FileSets) {
    const DescinfoRun run = runDescinfo({"--fileTree", kDemo, "--set", "INSTALL_DIR=/opt/zd", "filesets"});
    EXPECT_EQ(run.status, 0) << run.err;
    // dest is the text from the description with its reference, and destination is the same path
    // expanded, with the file name added. Each flag is followed by a blank, so the blank before
    // the line break is part of the expected output.
    EXPECT_NE(run.out.find("fileset 0: Program\tcondition=\tzipSkip=0\tinstallSkip=0\n"
                           "  demo_readme\tsize=75\tdest=[INSTALL_DIR]\tdestination=/opt/zd/readme.txt\tfile=readme.txt"
                           "\tlog=3\tflags=\n"
                           "  demo_bin\tsize=34\tdest=[INSTALL_DIR]/bin\tdestination=/opt/zd/bin/zyndo-demo"
                           "\tfile=zyndo-demo\tlog=1\tflags=executable stripExeExt \n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("fileset 2: Images\tcondition=\tzipSkip=1\tinstallSkip=0\n"), std::string::npos) << run.out;
}

TEST(Descinfo, Extract) {
    const DescinfoRun run = runDescinfo({"--fileTree", kDemo, "extract", "demo_bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The extracted file goes to standard output unchanged and with nothing around it, so it can
    // be compared with the fixture file as a whole.
    EXPECT_EQ(run.out, readWholeFile(kDemo + "/files/bin/zyndo-demo"));
    const DescinfoRun missing = runDescinfo({"--fileTree", kDemo, "extract", "no_such_alias"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot extract the file: "), std::string::npos) << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n') >= 1, true);
    // A tree that does not exist fails while loading, the chain on one line.
    const DescinfoRun bad = runDescinfo({"--fileTree", kDemo + "/no-such-dir", "product"});
    // Loading fails before the product command gets to run, with a message different from that of
    // a failed extraction.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("descinfo: cannot load the installer's data: "), std::string::npos) << bad.err;
}

TEST(Descinfo, ExtractFromAnImageAtAnOffset) {
    // The payload image of a one-file product, after 100 bytes of something else.
    TempDir dir;
    const std::string descriptionText =
        "<ZyndoGroupInstallation><ProductDesc><Fullname>Image Product</Fullname></ProductDesc>"
        "<FileSet Name=\"S\"><FN Alias=\"a\">a.txt</FN></FileSet></ZyndoGroupInstallation>";
    ImageSpec spec;
    spec.early = BlobSpec{};
    // The description travels in the early blob and the file contents in the main one. The record
    // there is named after the alias "a", not after the file name a.txt, and extract looks it up
    // by that alias.
    spec.early->records.push_back(fileRecord("install.xml", descriptionText));
    spec.main = BlobSpec{};
    spec.main->records.push_back(fileRecord("a", "payload bytes\n"));
    const std::string image = dir.file("product.bin");
    // The 100 filler bytes in front must match the --offset value passed below.
    writePayloadFile(image, buildPayloadImage(spec), std::string(100, 'j'));
    const DescinfoRun run = runDescinfo({"--image", image, "--offset", "100", "product", "extract", "a"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Two commands write to one stream, so the test looks at both ends: "name: Image Product" with
    // its line break is 20 characters, and the payload at the end is 14.
    EXPECT_EQ(run.out.substr(0, 20), "name: Image Product\n");
    EXPECT_EQ(run.out.substr(run.out.size() - 14), "payload bytes\n");
}

TEST(Descinfo, ActionLog) {
    TempDir dir;
    const std::string saved = dir.file("saved.xml");
    // The file must really exist, because the first line of the log names it and the product
    // command takes its data from there.
    writeWholeFile(saved, "<ZyndoGroupInstallation><ProductDesc><Fullname>Installed</Fullname></ProductDesc>"
                          "</ZyndoGroupInstallation>");
    const std::string log = dir.file("install.log");
    // The log starts with the description path and the backup directory, then the variable count
    // and the records. Lines end in CR LF, and the expected output shows the CR removed.
    writeWholeFile(log, saved + "\r\n/var/backup\r\nNUMVARS\t1\r\nVAR\tA\t1\r\nDIR\t1\t/opt/x/\r\n"
                                "FILE\tCREATE\t/opt/x/f\r\nDIRT\r\n");
    const DescinfoRun run = runDescinfo({"--actionlog", log, "actionlog", "product"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Cuts off the output of the product command. NUMVARS is not counted among the 4 records, and
    // DIRT is listed under DIR because grouping goes by the start of the line. Groups without
    // records are still printed, with 0.
    EXPECT_EQ(run.out.substr(0, run.out.find("name: ")),
              "description: " + saved +
                  "\nbackup: /var/backup\nrecords: 4\n"
                  "VAR: 1\n  VAR\tA\t1\n"
                  "DIR: 2\n  DIR\t1\t/opt/x/\n  DIRT\n"
                  "FILE: 1\n  FILE\tCREATE\t/opt/x/f\n"
                  "ENV: 0\nINI: 0\nMODIFYFILE: 0\nSHORTCUT: 0\nFIREWALL: 0\n");
    EXPECT_NE(run.out.find("name: Installed\n"), std::string::npos);
    const DescinfoRun missing = runDescinfo({"--actionlog", dir.file("none.log"), "actionlog"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Failed to open the uninstallation log file"), std::string::npos) << missing.err;
    // The command needs an action log as its source; a file tree is valid input but gives status
    // 1, while an unknown option gives 2.
    EXPECT_EQ(runDescinfo({"--fileTree", kDemo, "actionlog"}).status, 1);
    EXPECT_EQ(runDescinfo({"--bogus", "x", "actionlog"}).status, 2);
}
