// A local user against an administrator who runs the installer as root: the
// real installer executable, unattended, in a private mount namespace with
// copy-on-write layers over /etc, /opt, /usr/local and /var/log. Each case
// lets an unprivileged user (uid 65534, through setpriv) lay a trap first,
// in the payload, in a folder it may write or in the records, then runs the
// installation or the uninstall as root and checks that root wrote, removed
// or re-owned nothing outside the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_test_support.h"
#include "system_sandbox.h"
#include "foundation/install_fs.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace system_sandbox;

const std::string kInstaller = ZYNDO_INSTALLER;
constexpr uid_t kUser = 65534;

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string setprivPath() {
    for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (::access(candidate, X_OK) == 0) return candidate;
    }
    return "";
}

// The sandbox of one case runs the installer as root started directly, not
// through sudo; the payload lies below it.
const SandboxOptions kTrapSandbox = {nullptr, {"SUDO_COMMAND", "SUDO_USER", "SUDO_UID", "SUDO_GID"}};

std::string payload(const Sandbox& sandbox) { return sandbox.work() + "/payload"; }

// Runs `command` through /bin/sh as the unprivileged user; its exit status.
int asUser(const std::string& command) {
    const ProcessResult result =
        runProgram(setprivPath(), {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                                   "--clear-groups", "/bin/sh", "-c", command},
                   "", {}, 20);
    return result.status;
}

// A description of one product "Trap" installed to `installDir`: the files
// of `files` (alias = name, each below files/ of the payload, to `dest`
// relative to the installation directory) and `extra` XML inside the root.
struct PayloadFile {
    std::string name;
    std::string dest;  // the Dest attribute
    std::string content;
    bool expand = false;  // ExpandVarsInFile: extracted and written, not copied
    bool backup = false;  // BackupExisting
};

std::string description(const std::string& installDir, const std::vector<PayloadFile>& files,
                        const std::string& extra = "", const std::string& saved = "[INSTALL_DIR]/uninstall/install.xml") {
    std::string text =
        "<ZyndoGroupInstallation>\n"
        " <ProductDesc><Fullname>Trap</Fullname><MajorVersion>1</MajorVersion><MinorVersion>0</MinorVersion>"
        "</ProductDesc>\n"
        " <Installation>\n"
        "  <GlobalSettings><PreviousInstallationCheck>0</PreviousInstallationCheck></GlobalSettings>\n"
        "  <Uninstall>\n"
        "   <InstallLogFile>/var/log/zyndo-trap.log</InstallLogFile>\n"
        "   <InstallBackupFile>/var/log/zyndo-trap.bak</InstallBackupFile>\n"
        "   <UninstallXmlFile>" + saved + "</UninstallXmlFile>\n"
        "  </Uninstall>\n"
        " </Installation>\n"
        " <DefValues><Value Name=\"INSTALL_DIR\" DataType=\"value\">" +
        installDir +
        "</Value></DefValues>\n"
        " <InstallerControlVariables><InstallError>INSTALL_ERROR</InstallError></InstallerControlVariables>\n"
        " <FileSet Name=\"Program\">\n";
    for (const PayloadFile& file : files) {
        text += "  <FN Alias=\"" + file.name + "\" Dest=\"" + file.dest + "\"" + (file.expand ? " ExpandVarsInFile=\"1\"" : "") +
                (file.backup ? " BackupExisting=\"1\"" : "") +
                ">files/" + file.name + "</FN>\n";
    }
    text += " </FileSet>\n" + extra +
            " <Dialogs>\n"
            "  <CopyProgress Special=\"Busy\"><Text x=\"20\" y=\"20\" w=\"460\" h=\"20\">Installing</Text>"
            "</CopyProgress>\n"
            "  <PostInstall Special=\"AutoNext\" Condition=\"[INSTALL_ERROR] != 1\"/>\n"
            "  <RevertInstallation Special=\"Busy\" Condition=\"[INSTALL_ERROR] == 1\"><Text x=\"20\" y=\"20\" "
            "w=\"460\" h=\"20\">Reverting</Text></RevertInstallation>\n"
            "  <Finish Special=\"Finish\"><Text x=\"20\" y=\"20\" w=\"460\" h=\"20\">Done</Text></Finish>\n"
            " </Dialogs>\n"
            " <UninstallDialogs>\n"
            "  <CopyProgress Special=\"Busy\"><Text x=\"20\" y=\"20\" w=\"460\" h=\"20\">Removing</Text>"
            "</CopyProgress>\n"
            "  <Finish Special=\"Finish\"><Text x=\"20\" y=\"20\" w=\"460\" h=\"20\">Removed</Text></Finish>\n"
            " </UninstallDialogs>\n"
            "</ZyndoGroupInstallation>\n";
    return text;
}

// Lays out the payload tree: the description and the files; the saved
// description of the uninstall is the description itself.
void writePayload(const Sandbox& sandbox, const std::string& text, const std::vector<PayloadFile>& files) {
    fs::create_directories(payload(sandbox) + "/files");
    writeWholeFile(payload(sandbox) + "/zyndo_install.xml", text);
    for (const PayloadFile& file : files) {
        writeWholeFile(payload(sandbox) + "/files/" + file.name, file.content.empty() ? text : file.content);
    }
}

ProcessResult install(const Sandbox& sandbox, const std::vector<std::string>& options = {},
                      const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments = {"-fileTree=" + payload(sandbox), "-auto"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> variables = sandbox.environment();
    variables.insert(variables.end(), environment.begin(), environment.end());
    return runProgram(kInstaller, arguments, "", variables, 60);
}

ProcessResult uninstall(const Sandbox& sandbox) {
    return runProgram(kInstaller, {"-uninstall=/var/log/zyndo-trap.log", "-uninstallApp=Trap", "-auto"}, "",
                      sandbox.environment(), 60);
}

std::string output(const ProcessResult& result) {
    return "exit " + std::to_string(result.status) + "\n" + result.out + result.err;
}

std::string lines(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& line : list) text += line + "\n";
    return text;
}

#define CHECK(condition, message)                             \
    do {                                                      \
        if (!(condition)) return std::string(message) + "\n"; \
    } while (0)

// Owner of `path` (without following a link), or -1.
long ownerOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -1;
}

// ---- The traps ---------------------------------------------------------------

// The payload tree belongs to the user (a checkout of theirs): the installed
// files, the saved description of the uninstall among them, belong to root.
std::string payloadOwnedByTheUser(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "#!/bin/sh\necho tool\n"}, {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    writePayload(sandbox, description("/opt/trap", files), files);
    ::chmod((payload(sandbox) + "/files/tool").c_str(), 06755);
    CHECK(changeOwnerRecursive(payload(sandbox).c_str(), kUser, kUser) == 0, "cannot give the payload to the user");

    const ProcessResult result = install(sandbox);
    CHECK(result.status == 0, "install: " + output(result));
    for (const char* path : {"/opt/trap/bin/tool", "/opt/trap/uninstall/install.xml"}) {
        struct stat info {};
        CHECK(::lstat(path, &info) == 0, std::string(path) + " was not installed");
        CHECK(info.st_uid == 0 && info.st_gid == 0,
              std::string(path) + " belongs to " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid));
    }
    struct stat tool {};
    ::lstat("/opt/trap/bin/tool", &tool);
    CHECK((tool.st_mode & 07777) == 0755, "tool has mode " + std::to_string(tool.st_mode & 07777) + " (octal expected 755)");
    CHECK(asUser("echo '<x/>' >> /opt/trap/uninstall/install.xml") != 0, "the user could edit the saved description");
    return "";
}

// The uninstall obeys records only root could have written: an action log,
// backup archive or saved description that the user owns, or that others
// may write, is refused with nothing changed; the records the installer
// placed itself keep working.
std::string recordsAnotherUserCouldChange(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "#!/bin/sh\necho tool\n"}, {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    writePayload(sandbox, description("/opt/trap", files), files);
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0, "install: " + output(installed));
    writeWholeFile("/etc/zyndo-victim", "keep me\n");

    struct Tampering {
        const char* record;
        std::string path;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const std::string log = "/var/log/zyndo-trap.log";
    const Tampering cases[] = {
        {"action log", log,
         [&] {
             ::chown(log.c_str(), kUser, kUser);
             asUser("printf 'FILE\\tCREATE\\t/etc/zyndo-victim\\r\\n' >> " + log);
         },
         [&] { ::chown(log.c_str(), 0, 0); }},
        {"action log", log, [&] { ::chmod("/var/log", 0777); }, [&] { ::chmod("/var/log", 0755); }},
        {"backup archive", "/var/log/zyndo-trap.bak", [] { ::chmod("/var/log/zyndo-trap.bak", 0666); },
         [] { ::chmod("/var/log/zyndo-trap.bak", 0600); }},
        {"installation description", "/opt/trap/uninstall/install.xml",
         [] { ::chown("/opt/trap/uninstall", kUser, kUser); }, [] { ::chown("/opt/trap/uninstall", 0, 0); }},
    };
    for (const Tampering& tampering : cases) {
        const std::string before = readWholeFile(log);
        tampering.apply();
        const ProcessResult result = uninstall(sandbox);
        tampering.undo();
        writeWholeFile(log, before);
        const std::string text = result.out + result.err;
        CHECK(result.status != 0 && contains(text, std::string("FAILED: the ") + tampering.record + " " + tampering.path),
              std::string("a tampered ") + tampering.record + " was used: " + output(result));
        CHECK(readWholeFile("/etc/zyndo-victim") == "keep me\n", "/etc/zyndo-victim went");
        CHECK(ownerOf("/opt/trap/bin/tool") == 0, "the uninstall changed the installation");
    }
    const ProcessResult removal = uninstall(sandbox);
    CHECK(removal.status == 0, "the untouched records were refused: " + output(removal));
    CHECK(!fs::exists("/opt/trap"), "/opt/trap stayed");
    const std::vector<std::string> etc = sandbox.changedBelow("/etc");
    CHECK(etc == std::vector<std::string>{"/etc/zyndo-victim"}, "changed in /etc:\n" + lines(etc));
    return "";
}

// A folder everybody may write (not sticky) holds the destination: a link
// the user plants there at the destination is not followed by the
// installation, nor by the uninstall once the user swapped the installed
// folder for one.
std::string linksPlantedInTheDestination(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "#!/bin/sh\necho tool\n"},
                                            {"conf", "[INSTALL_DIR]/etc", "new\n", false, true},
                                            {"install.xml", "/var/log", ""}};
    writePayload(sandbox, description("/opt/shared/trap", files, "", "/var/log/install.xml"), files);
    fs::create_directories("/opt/shared");
    ::chmod("/opt/shared", 0777);
    fs::create_directories("/etc/victim/bin");
    writeWholeFile("/etc/victim/bin/tool", "keep me\n");

    CHECK(asUser("ln -s /etc /opt/shared/trap") == 0, "cannot plant the link");
    const ProcessResult refused = install(sandbox);
    CHECK(refused.status != 0, "install through the link: " + output(refused));
    CHECK(!fs::exists("/etc/bin"), "root wrote through the planted link");

    // Installed properly, then the folder swapped for a link.
    CHECK(asUser("rm /opt/shared/trap") == 0, "cannot remove the link");
    // A configuration of the administrator's that the installation saves
    // and replaces: the uninstall's restore would write it back.
    fs::create_directories("/opt/shared/trap/etc");
    writeWholeFile("/opt/shared/trap/etc/conf", "mine\n");
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0 && fs::is_regular_file("/opt/shared/trap/bin/tool"), "install: " + output(installed));
    CHECK(asUser("mv /opt/shared/trap /opt/shared/moved && ln -s /etc/victim /opt/shared/trap") == 0,
          "cannot swap the folder");
    const ProcessResult removal = uninstall(sandbox);
    CHECK(removal.status != 0, "uninstall through the link: " + output(removal));
    CHECK(readWholeFile("/etc/victim/bin/tool") == "keep me\n", "root deleted through the planted link");
    CHECK(fs::is_directory("/etc/victim/bin"), "root removed a directory through the planted link");
    CHECK(!fs::exists("/etc/victim/etc"), "root restored a saved file through the planted link");
    const std::vector<std::string> etc = sandbox.changedBelow("/etc", {"/etc/victim"});
    CHECK(etc.empty(), "changed in /etc:\n" + lines(etc));
    return "";
}

// A target path the action log cannot hold (TAB, CR or LF) fails the run
// before the file is written, instead of an installation "successful" that
// the uninstall cannot remove.
std::string targetsTheLogCannotRecord(Sandbox& sandbox) {
    for (const char* separator : {"\t", "\r", "\n"}) {
        const std::string folder = std::string("/opt/trap/odd") + separator + "name";
        const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "tool\n"},
                                                {"odd", folder, "odd\n"},
                                                {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
        writePayload(sandbox, description("/opt/trap", files), files);
        const ProcessResult result = install(sandbox);
        CHECK(result.status != 0, "a target holding a separator was installed: " + output(result));
        CHECK(!fs::exists(folder), "the unrecordable folder was made");
        CHECK(!fs::exists("/opt/trap/bin/tool"), "the failed run was not reverted");
    }
    return "";
}

// A line break in a variable that names the saved description (here the
// installation directory, as an answers file or the command line may give
// it) would split the action log's header into records root obeys.
std::string headerLinesSplitIntoRecords(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "/opt/trap/bin", "tool\n"},
                                            {"install.xml", "/opt/trap/uninstall", ""}};
    writePayload(sandbox, description("/opt/trap", files), files);
    writeWholeFile("/etc/zyndo-victim", "keep me\n");
    const ProcessResult result = install(sandbox, {"-VARIABLE_INSTALL_DIR=/opt/trap\nFILE\tCREATE\t/etc/zyndo-victim\n"});
    CHECK(result.status != 0, "installed with a split header: " + output(result));
    const std::string log = fs::exists("/var/log/zyndo-trap.log") ? readWholeFile("/var/log/zyndo-trap.log") : "";
    CHECK(!contains(log, "FILE\tCREATE\t/etc/zyndo-victim"), "the log holds the injected record:\n" + log);
    if (!log.empty()) (void)uninstall(sandbox);
    CHECK(readWholeFile("/etc/zyndo-victim") == "keep me\n", "/etc/zyndo-victim went");
    return "";
}

// Shortcut scripts and CreateFile put their file in place in a folder the
// user may write: a mode set by name afterwards would follow a link the user
// swapped in meanwhile, and root would make any file 0775. The race is too
// narrow to win at will, so the installer runs under strace: no chmod may
// name a path in that folder.
std::string modesSetByNameAfterTheRename(Sandbox& sandbox) {
    if (::access("/usr/bin/strace", X_OK) != 0) return "SKIP no strace";
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "tool\n"},
                                            {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    const std::string extra =
        " <Shortcuts><Add Type=\"File\" Dest=\"/opt/shared\" Target=\"/bin/true\">Run Me</Add></Shortcuts>\n"
        " <PostInstall><CreateFile Dest=\"/opt/shared\" FileMod=\"0775\">tool</CreateFile></PostInstall>\n";
    writePayload(sandbox, description("/opt/trap", files, extra), files);
    fs::create_directories("/opt/shared");
    ::chmod("/opt/shared", 0777);
    const std::string trace = sandbox.work() + "/chmod.trace";
    std::vector<std::string> arguments = {"-f", "-qq", "-e", "trace=chmod,fchmodat", "-o", trace,
                                          kInstaller, "-fileTree=" + payload(sandbox), "-auto"};
    // LeakSanitizer cannot work under ptrace.
    std::vector<std::string> environment = sandbox.environment();
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const ProcessResult result = runProgram("/usr/bin/strace", arguments, "", environment, 120);
    CHECK(result.status == 0, "install: " + output(result));
    CHECK(fs::is_regular_file("/opt/shared/Run Me") && fs::is_regular_file("/opt/shared/tool"),
          "the shortcut or the created file is missing");
    struct stat info {};
    CHECK(::stat("/opt/shared/tool", &info) == 0 && (info.st_mode & 07777) == 0775,
          "the created file has mode " + std::to_string(info.st_mode & 07777));
    std::vector<std::string> byName;
    std::string line;
    std::istringstream calls(readWholeFile(trace));
    while (std::getline(calls, line)) {
        if (contains(line, "chmod") && contains(line, "\"/opt/shared/")) byName.push_back(line);
    }
    CHECK(byName.empty(), "modes set by name in a folder the user may write:\n" + lines(byName));
    return "";
}

// A file another user placed at a target passes its owner on to the file
// that replaces it only when that user is the one the installation is for
// (here: the user sudo names); otherwise the new file is root's, without
// set-id bits.
std::string plantedTargetsPassTheirOwnerOn(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"conf", "/opt/shared", "installed = [INSTALL_DIR]\n", true},
                                            {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    writePayload(sandbox, description("/opt/trap", files), files);
    fs::create_directories("/opt/shared");
    ::chmod("/opt/shared", 0777);
    struct Case {
        std::vector<std::string> environment;
        long owner;
    };
    const Case cases[] = {
        {{}, 0},
        {{"SUDO_COMMAND=/bin/sh", "SUDO_USER=nobody", "SUDO_UID=65534", "SUDO_GID=65534"}, kUser},
    };
    for (const Case& c : cases) {
        fs::remove("/opt/shared/conf");
        CHECK(asUser("echo planted > /opt/shared/conf && chmod 6755 /opt/shared/conf") == 0, "cannot plant");
        const ProcessResult result = install(sandbox, {}, c.environment);
        CHECK(result.status == 0, "install: " + output(result));
        struct stat info {};
        CHECK(::lstat("/opt/shared/conf", &info) == 0 && readWholeFile("/opt/shared/conf") == "installed = /opt/trap\n",
              "conf was not replaced");
        CHECK(static_cast<long>(info.st_uid) == c.owner, "conf belongs to " + std::to_string(info.st_uid) +
                                                           ", expected " + std::to_string(c.owner));
        CHECK(c.owner != 0 || (info.st_mode & 06000) == 0, "root's conf kept a set-id bit");
        (void)uninstall(sandbox);
    }
    return "";
}

// The consent a SetTelemetry action stores in an elevated run is the
// starting user's: it goes to their work directory, not to root's.
std::string consentInTheRightUsersFolder(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "tool\n"},
                                            {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    const std::string extra =
        " <PostInstall><SetTelemetry AnonymousTelemetry=\"1 == 1\" PersonalizedTelemetry=\"1 == 1\"/></PostInstall>\n";
    writePayload(sandbox, description("/opt/trap", files, extra), files);
    fs::create_directories("/opt/home-user");
    ::chown("/opt/home-user", kUser, kUser);
    const std::string rootHome = sandbox.work() + "/root-home";
    fs::create_directories(rootHome);
    // The elevated copy, as the relaunch starts it: the starting user's
    // identity in the environment.
    const ProcessResult result =
        install(sandbox, {"-child"},
                {"HOME=" + rootHome, "ZYNDO_WORK_DIR", "ZYNDO_INSTALL_ORIGINAL_UID=65534",
                 "ZYNDO_INSTALL_ORIGINAL_GID=65534", "ZYNDO_INSTALL_ORIGINAL_EGID=65534",
                 "ZYNDO_INSTALL_ORIGINAL_HOME=/opt/home-user", "ZYNDO_INSTALL_ORIGINAL_USER_NAME=nobody"});
    CHECK(result.status == 0, "install: " + output(result));
    const std::string consent = "/opt/home-user/.Zyndo/telemetry/config.ini";
    CHECK(fs::exists(consent) && ownerOf(consent) == kUser, "no consent of the user's at " + consent);
    CHECK(!fs::exists(rootHome + "/.Zyndo"), "the consent went to root's folder");
    return "";
}

// A folder of the user's that a description names for its records (as an
// InstallLogFile below an INSTALL_DIR in the user's folder would): a journal
// the user plants there, naming a file of root's, is refused with a message
// that names it before anything is undone.
std::string journalPlantedByTheUser(Sandbox& sandbox) {
    writeWholeFile("/etc/zyndo-victim", "keep me\n");
    fs::create_directories("/opt/theirs");
    ::chown("/opt/theirs", kUser, kUser);
    const std::string journal = "/opt/theirs/trap.log.run";
    CHECK(asUser("printf '\\r\\n\\r\\nFILE\\tCREATE\\t/etc/zyndo-victim\\r\\n' > " + journal) == 0,
          "cannot plant the journal");
    const ProcessResult result = runProgram(
        kInstaller, {"-uninstall=/opt/theirs/trap.log", "-uninstallApp=Trap", "-auto"}, "", sandbox.environment(), 60);
    CHECK(result.status != 0 && contains(result.out + result.err, "FAILED: the action log journal " + journal),
          "the planted journal was not refused by name: " + output(result));
    CHECK(readWholeFile("/etc/zyndo-victim") == "keep me\n", "root undid the planted journal");
    CHECK(fs::exists(journal), "the planted journal was taken away");
    return "";
}

// The log of the installed version, which a reinstall uninstalls first, is
// checked itself, not only the copy the uninstall reads: one the user could
// edit is refused, and nothing it names is removed.
std::string previousLogEditedByTheUser(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "#!/bin/sh\necho tool\n"},
                                            {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    std::string text = description("/opt/trap", files);
    const std::string check = "<PreviousInstallationCheck>0</PreviousInstallationCheck>";
    text.replace(text.find(check), check.size(), "<PreviousInstallationCheck>1</PreviousInstallationCheck>");
    const std::string controls = "<InstallError>INSTALL_ERROR</InstallError>";
    text.replace(text.find(controls), controls.size(), controls + "<ShouldUninstall>SHOULD_UNINSTALL</ShouldUninstall>");
    const std::string values = "</DefValues>";
    text.replace(text.find(values), values.size(),
                 "<Value Name=\"SHOULD_UNINSTALL\" DataType=\"value\">1</Value></DefValues>");
    writePayload(sandbox, text, files);
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0, "install: " + output(installed));
    writeWholeFile("/etc/zyndo-victim", "keep me\n");
    const std::string log = "/var/log/zyndo-trap.log";
    ::chown(log.c_str(), kUser, kUser);
    CHECK(asUser("printf 'FILE\\tCREATE\\t/etc/zyndo-victim\\r\\n' >> " + log) == 0, "cannot edit the log");
    const ProcessResult reinstalled = install(sandbox);
    CHECK(readWholeFile("/etc/zyndo-victim") == "keep me\n", "the reinstall obeyed the edited log: " + output(reinstalled));
    CHECK(contains(reinstalled.out + reinstalled.err, "FAILED: the action log " + log),
          "the edited log was not refused by name: " + output(reinstalled));
    return "";
}

// Records that would go to a folder the user may write are refused at the
// start of the installation, before anything is installed, rather than
// written there (to be refused by every later run, or changed meanwhile); a
// link the user keeps at the archive journal's name is never written
// through.
std::string recordsFolderTheUserMayWrite(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "#!/bin/sh\necho tool\n"},
                                            {"install.xml", "[INSTALL_DIR]/uninstall", ""}};
    std::string text = description("/opt/trap", files);
    for (const std::string ending : {"log", "bak"}) {
        const std::string from = "/var/log/zyndo-trap." + ending;
        text.replace(text.find(from), from.size(), "/opt/theirs/trap." + ending);
    }
    writePayload(sandbox, text, files);
    writeWholeFile("/etc/zyndo-victim", "keep me\n");
    ::chmod("/etc/zyndo-victim", 0644);
    fs::create_directories("/opt/theirs");
    ::chown("/opt/theirs", kUser, kUser);
    CHECK(asUser("ln -s /etc/zyndo-victim /opt/theirs/trap.bak.run") == 0, "cannot plant the link");
    const ProcessResult result = install(sandbox);
    CHECK(result.status != 0 && contains(result.out + result.err, "FAILED: the folder /opt/theirs of the action log"),
          "records were kept in the user's folder: " + output(result));
    CHECK(!fs::exists("/opt/trap/bin/tool"), "the refused installation installed its files");
    CHECK(!fs::exists("/opt/theirs/trap.log") && !fs::exists("/opt/theirs/trap.log.run"), "records were written");
    struct stat info {};
    CHECK(::stat("/etc/zyndo-victim", &info) == 0 && (info.st_mode & 07777) == 0644 &&
              readWholeFile("/etc/zyndo-victim") == "keep me\n",
          "root wrote through the link at the archive journal");
    return "";
}

// Runs the installer with `arguments`, held by the pause shim once it is
// about to create (`on` "create"), has opened ("open") or has removed
// ("remove") its second file named "<prefix>...", or is about to remove
// ("rmdir") its second such directory; meanwhile the user swaps
// /opt/shared/trap for a link to /etc/victim. `paused` says whether the
// pause and the swap happened.
ProcessResult runWithFolderSwap(const Sandbox& sandbox, const std::vector<std::string>& arguments, const char* on,
                                bool& paused, const std::string& prefix = "file") {
    const std::string marker = sandbox.work() + "/paused";
    std::vector<std::string> environment = sandbox.environment();
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = asan != nullptr && asan[0] != '\0' ? std::string(asan) + ":" : "";
    // The shim is loaded before the sanitizer's run-time library.
    environment.insert(environment.end(), {"ASAN_OPTIONS=" + asanOptions + "verify_asan_link_order=0",
                                           "LD_PRELOAD=" ZYNDO_PAUSE_SHIM, "ZYNDO_PAUSE_PREFIX=" + prefix,
                                           "ZYNDO_PAUSE_AFTER=2", std::string("ZYNDO_PAUSE_ON=") + on,
                                           "ZYNDO_PAUSE_MARKER=" + marker});
    ProcessResult result;
    std::atomic<bool> done{false};
    std::thread running([&] {
        result = runProgram(kInstaller, arguments, "", environment, 120);
        done = true;
    });
    while (!done && !fs::exists(marker)) ::usleep(10000);
    paused = fs::exists(marker) &&
             asUser("mv /opt/shared/trap /opt/shared/moved && ln -s /etc/victim /opt/shared/trap") == 0;
    fs::remove(marker);
    running.join();
    return result;
}

// A user who may write (not own) the folder that holds the installation
// folder swaps it for a link to a folder of root's while the installation or
// the uninstall runs, between two files (the pause shim holds the installer
// there): the files still to come are written or deleted where their folder
// was checked, never through the link.
std::string folderSwappedDuringTheRun(Sandbox& sandbox) {
    std::vector<PayloadFile> files = {{"install.xml", "/var/log", ""}};
    for (int k = 1; k <= 8; ++k) {
        const std::string name = "file" + std::to_string(k);
        files.push_back({name, "[INSTALL_DIR]/bin", name + "\n", true});
    }
    writePayload(sandbox, description("/opt/shared/trap", files, "", "/var/log/install.xml"), files);
    fs::create_directories("/opt/shared");
    ::chmod("/opt/shared", 0777);
    const auto victimsIntact = [] {
        for (int k = 1; k <= 8; ++k) {
            const std::string victim = "/etc/victim/bin/file" + std::to_string(k);
            if (!fs::exists(victim) || readWholeFile(victim) != "keep me\n") return victim;
        }
        return std::string();
    };
    const auto plantVictims = [] {
        fs::create_directories("/etc/victim/bin");
        for (int k = 1; k <= 8; ++k) writeWholeFile("/etc/victim/bin/file" + std::to_string(k), "keep me\n");
    };
    plantVictims();

    bool paused = false;
    const ProcessResult installed =
        runWithFolderSwap(sandbox, {"-fileTree=" + payload(sandbox), "-auto"}, "create", paused);
    CHECK(paused, "the installation never paused: " + output(installed));
    CHECK(victimsIntact().empty(), "the installation wrote " + victimsIntact() + " through the swapped folder: " +
                                        output(installed));
    CHECK(fs::exists("/opt/shared/moved/bin/file8"), "the files were not installed where their folder was checked");

    // Installed again undisturbed, then swapped during the uninstall.
    CHECK(asUser("rm /opt/shared/trap") == 0, "cannot remove the link");
    fs::remove_all("/opt/shared/moved");
    const ProcessResult again = install(sandbox);
    CHECK(again.status == 0 && fs::exists("/opt/shared/trap/bin/file8"), "install: " + output(again));
    const ProcessResult removal = runWithFolderSwap(
        sandbox, {"-uninstall=/var/log/zyndo-trap.log", "-uninstallApp=Trap", "-auto"}, "remove", paused);
    CHECK(paused, "the uninstall never paused: " + output(removal));
    CHECK(victimsIntact().empty(),
          "the uninstall deleted " + victimsIntact() + " through the swapped folder: " + output(removal));
    CHECK(!fs::exists("/opt/shared/moved/bin/file1"), "the installed files were not deleted where they were");
    return "";
}

// The owner of the installation folder (the user it is installed for)
// plants a link inside it: root does not write through it, even though the
// link belongs to the owner of the folder that holds it, nor reads a file of
// root's through a link at a file it saves before replacing it (the restore
// would hand its content to the owner). Once installed, a link the owner
// puts in place of one of its folders is not followed by the uninstall,
// which still removes the rest, names what it leaves and ends: the product
// does not stay registered with records no uninstall could complete.
std::string linkPlantedByTheFoldersOwner(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"tool", "[INSTALL_DIR]/bin", "#!/bin/sh\necho tool\n"},
                                            {"other", "[INSTALL_DIR]/lib", "other\n"},
                                            {"conf", "[INSTALL_DIR]/etc", "new\n", false, true},
                                            {"install.xml", "/var/log", ""}};
    // Registered as a product is, and unregistered (its records removed)
    // by an uninstall that did not fail.
    std::string text = description("/opt/theirs/app", files, "", "/var/log/install.xml");
    const std::vector<std::pair<std::string, std::string>> additions = {
        {"<InstallError>INSTALL_ERROR</InstallError>", "<UninstallError>UNINSTALL_ERROR</UninstallError>"},
        {"</UninstallXmlFile>", "<UninstallCmd>/var/log/uninstall-trap</UninstallCmd>"},
        {"</CopyProgress>\n  <PostInstall", "<RegisterApplication Special=\"AutoNext\" Condition=\"[INSTALL_ERROR] != 1\"/>"},
        {"</CopyProgress>\n  <Finish", "<UnregisterApplication Special=\"AutoNext\"/>"},
    };
    for (const auto& [after, added] : additions) {
        const size_t at = text.find(after);
        if (at == std::string::npos) return "no place for " + added;
        const size_t end = after.rfind('\n') == std::string::npos ? at + after.size() : at + after.rfind('\n') + 1;
        text.insert(end, added + (after.rfind('\n') == std::string::npos ? "" : "\n  "));
    }
    writePayload(sandbox, text, files);
    fs::create_directories("/etc/victim");
    writeWholeFile("/etc/zyndo-secret", "secret\n");
    ::chmod("/etc/zyndo-secret", 0600);
    fs::create_directories("/opt/theirs");
    ::chown("/opt/theirs", kUser, kUser);
    CHECK(asUser("mkdir /opt/theirs/app && ln -s /etc/victim /opt/theirs/app/bin") == 0, "cannot plant the link");
    const ProcessResult result = install(sandbox);
    CHECK(result.status != 0, "installed through the owner's link: " + output(result));
    CHECK(!fs::exists("/etc/victim/tool"), "root wrote through the owner's link");

    CHECK(asUser("rm /opt/theirs/app/bin && mkdir /opt/theirs/app/etc && ln -s /etc/zyndo-secret /opt/theirs/app/etc/conf") == 0,
          "cannot plant the link at the saved file");
    const ProcessResult saved = install(sandbox);
    CHECK(saved.status != 0 && contains(saved.out + saved.err, "/opt/theirs/app/etc/conf"),
          "a file of root's was saved through the owner's link without a word: " + output(saved));
    CHECK(!fs::exists("/var/log/zyndo-trap.bak") || !contains(readWholeFile("/var/log/zyndo-trap.bak"), "secret"),
          "the backup archive holds the file behind the owner's link");
    CHECK(readWholeFile("/etc/zyndo-secret") == "secret\n", "the file behind the link changed");

    CHECK(asUser("rm -r /opt/theirs/app/etc") == 0, "cannot remove the link");
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0 && fs::exists("/opt/theirs/app/bin/tool"), "install: " + output(installed));
    writeWholeFile("/etc/victim/tool", "keep me\n");
    CHECK(asUser("mv /opt/theirs/app/bin /opt/theirs/app/moved && ln -s /etc/victim /opt/theirs/app/bin") == 0,
          "cannot swap the folder");
    const ProcessResult removal = uninstall(sandbox);
    CHECK(readWholeFile("/etc/victim/tool") == "keep me\n", "root deleted through the owner's link");
    CHECK(contains(removal.out + removal.err, "/opt/theirs/app/bin/tool is not deleted"), "the file left was not named: " + output(removal));
    CHECK(!fs::exists("/opt/theirs/app/lib") && !fs::exists("/opt/theirs/app/etc/conf"),
          "the files the link did not hide were kept: " + output(removal));
    CHECK(!fs::exists("/var/log/zyndo-trap.log") && !fs::exists("/var/log/install.xml"),
          "the product keeps its records, so no uninstall can end: " + output(removal));
    return "";
}

// The uninstall's last half: a user who may write the folder holding the
// installation folder swaps it for a link to a folder of root's while the
// emptied folders are removed (the pause shim holds the installer before
// its second one); the folders still to go are removed where they were
// reached, and the empty folders of root's behind the link stay.
std::string folderSwappedWhileFoldersAreRemoved(Sandbox& sandbox) {
    std::vector<PayloadFile> files = {{"install.xml", "/var/log", ""}};
    for (int k = 1; k <= 8; ++k) files.push_back({"file" + std::to_string(k), "[INSTALL_DIR]/dir" + std::to_string(k), "x\n"});
    writePayload(sandbox, description("/opt/shared/trap", files, "", "/var/log/install.xml"), files);
    fs::create_directories("/opt/shared");
    ::chmod("/opt/shared", 0777);
    for (int k = 1; k <= 8; ++k) fs::create_directories("/etc/victim/dir" + std::to_string(k));
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0 && fs::exists("/opt/shared/trap/dir8/file8"), "install: " + output(installed));
    bool paused = false;
    const ProcessResult removal = runWithFolderSwap(
        sandbox, {"-uninstall=/var/log/zyndo-trap.log", "-uninstallApp=Trap", "-auto"}, "rmdir", paused, "dir");
    CHECK(paused, "the uninstall never paused: " + output(removal));
    for (int k = 1; k <= 8; ++k) {
        const std::string victim = "/etc/victim/dir" + std::to_string(k);
        CHECK(fs::is_directory(victim), "root removed " + victim + " through the swapped folder: " + output(removal));
    }
    CHECK(!fs::exists("/opt/shared/moved/dir1"), "the folders were not removed where they were reached: " +
                                                     output(removal));
    return "";
}

// A user who may write the folder holding the installation folder swaps it
// for a link to a folder of root's while the uninstall restores the files
// the installation replaced (held after it has opened the second): the
// saved files still to come are written back where their folder was
// reached, never through the link.
std::string folderSwappedDuringTheRestore(Sandbox& sandbox) {
    std::vector<PayloadFile> files = {{"install.xml", "/var/log", ""}};
    for (int k = 1; k <= 8; ++k) files.push_back({"file" + std::to_string(k), "[INSTALL_DIR]/bin", "new\n", false, true});
    writePayload(sandbox, description("/opt/shared/trap", files, "", "/var/log/install.xml"), files);
    fs::create_directories("/opt/shared/trap/bin");
    ::chmod("/opt/shared", 0777);
    fs::create_directories("/etc/victim/bin");
    for (int k = 1; k <= 8; ++k) {
        writeWholeFile("/opt/shared/trap/bin/file" + std::to_string(k), "old " + std::to_string(k) + "\n");
        writeWholeFile("/etc/victim/bin/file" + std::to_string(k), "keep me\n");
    }
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0 && readWholeFile("/opt/shared/trap/bin/file8") == "new\n", "install: " + output(installed));
    bool paused = false;
    const ProcessResult removal = runWithFolderSwap(
        sandbox, {"-uninstall=/var/log/zyndo-trap.log", "-uninstallApp=Trap", "-auto"}, "open", paused);
    CHECK(paused, "the uninstall never paused: " + output(removal));
    for (int k = 1; k <= 8; ++k) {
        const std::string victim = "/etc/victim/bin/file" + std::to_string(k);
        CHECK(readWholeFile(victim) == "keep me\n", "root restored over " + victim + " through the swapped folder: " +
                                                        output(removal));
    }
    for (int k = 2; k <= 8; ++k) {
        const std::string restored = "/opt/shared/moved/bin/file" + std::to_string(k);
        CHECK(readWholeFile(restored) == "old " + std::to_string(k) + "\n",
              restored + " was not restored where its folder was reached: " + output(removal));
    }
    const std::vector<std::string> etc = sandbox.changedBelow("/etc", {"/etc/victim"});
    CHECK(etc.empty(), "changed in /etc:\n" + lines(etc));
    return "";
}

// A user who may write the folder holding the installation folder swaps it
// for a link to a folder of root's before the uninstall: the description's
// wildcards, their folder and its emptied parents are removed where the
// installation was, never through the link.
std::string folderSwappedBeforeTheWildcards(Sandbox& sandbox) {
    const std::vector<PayloadFile> files = {{"install.xml", "/var/log", ""},
                                            {"tool", "[INSTALL_DIR]/cache", "x\n"}};
    const std::string wildcards =
        " <UninstallWildcards><Entry Dest=\"[INSTALL_DIR]/cache\" DeleteDirs=\"1\" "
        "DeleteParentDirs=\"1\">*.log</Entry></UninstallWildcards>\n";
    writePayload(sandbox, description("/opt/shared/trap", files, wildcards, "/var/log/install.xml"), files);
    fs::create_directories("/opt/shared");
    ::chmod("/opt/shared", 0777);
    fs::create_directories("/etc/victim/cache");
    writeWholeFile("/etc/victim/cache/keep.log", "keep me\n");
    const ProcessResult installed = install(sandbox);
    CHECK(installed.status == 0 && fs::exists("/opt/shared/trap/cache/tool"), "install: " + output(installed));
    CHECK(asUser("mv /opt/shared/trap /opt/shared/moved && ln -s /etc/victim /opt/shared/trap") == 0,
          "cannot swap the folder");
    const ProcessResult removal = uninstall(sandbox);
    CHECK(readWholeFile("/etc/victim/cache/keep.log") == "keep me\n",
          "root removed a wildcard match through the swapped folder: " + output(removal));
    CHECK(fs::is_directory("/etc/victim"), "root removed a folder through the swapped folder: " + output(removal));
    CHECK(contains(removal.out + removal.err, "is not deleted: not followed"),
          "the wildcard left behind is not named: " + output(removal));
    return "";
}

struct Trap {
    const char* name;
    std::string (*run)(Sandbox&);
};
void PrintTo(const Trap& trap, std::ostream* out) { *out << trap.name; }

const Trap kTraps[] = {
    {"PayloadOwnedByTheUser", payloadOwnedByTheUser},
    {"RecordsAnotherUserCouldChange", recordsAnotherUserCouldChange},
    {"LinksPlantedInTheDestination", linksPlantedInTheDestination},
    {"TargetsTheLogCannotRecord", targetsTheLogCannotRecord},
    {"HeaderLinesSplitIntoRecords", headerLinesSplitIntoRecords},
    {"ModesSetByNameAfterTheRename", modesSetByNameAfterTheRename},
    {"PlantedTargetsPassTheirOwnerOn", plantedTargetsPassTheirOwnerOn},
    {"ConsentInTheRightUsersFolder", consentInTheRightUsersFolder},
    {"JournalPlantedByTheUser", journalPlantedByTheUser},
    {"PreviousLogEditedByTheUser", previousLogEditedByTheUser},
    {"RecordsFolderTheUserMayWrite", recordsFolderTheUserMayWrite},
    {"FolderSwappedDuringTheRun", folderSwappedDuringTheRun},
    {"LinkPlantedByTheFoldersOwner", linkPlantedByTheFoldersOwner},
    {"FolderSwappedWhileFoldersAreRemoved", folderSwappedWhileFoldersAreRemoved},
    {"FolderSwappedDuringTheRestore", folderSwappedDuringTheRestore},
    {"FolderSwappedBeforeTheWildcards", folderSwappedBeforeTheWildcards},
};

class LocalUserTrap : public ::testing::TestWithParam<Trap> {};

TEST_P(LocalUserTrap, RootWritesRemovesAndReownsNothingOutsideTheDestination) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir work("zyndo-traps");
    const Trap& trap = GetParam();
    if (setprivPath().empty()) GTEST_SKIP() << "no setpriv";
    EXPECT_PRIVATE_MOUNTS_OK([&] {
        Sandbox sandbox(work.path(), kTrapSandbox);
        const std::string mounted = sandbox.mount();
        if (!mounted.empty()) return mounted;
        fs::create_directories(payload(sandbox));
        return trap.run(sandbox);
    });
}

INSTANTIATE_TEST_SUITE_P(Traps, LocalUserTrap, ::testing::ValuesIn(kTraps),
                         [](const ::testing::TestParamInfo<Trap>& info) { return std::string(info.param.name); });

}  // namespace
