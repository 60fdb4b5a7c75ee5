#include "app/startup.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/argument_warnings.h"
#include "app/console_ui.h"
#include "app/debug_log.h"
#include "app/elevation.h"
#include "app/installation_controller.h"
#include "app/installing_operations.h"
#include "app/information_outputs.h"
#include "app/signals.h"
#include "app/startup_modes.h"
#include "app/trigger_engine.h"
#include "foundation/cpu_check.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "installer/actions/installs_registry.h"
#include "installer/actions/interrupted_run.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/revert.h"
#include "installer/core/startup_checks.h"
#include "installer/payload/checksum_trailer.h"
#include "installer/payload/payload_location.h"
#include "platform/main_display.h"
#include "platform/native_alert.h"

namespace {

char gProgramPath[1560] = "bla";

// The head code of a chain as a routine's result: 0 for an empty chain, and
// never 0 for a failure.
int32_t headCode(const ErrorChain& chain) {
    if (!chain) return 0;
    const int32_t code = getErrorCode(chain);
    return code != 0 ? code : -1;
}

// Logs a failure of the start routine and shows it to the user.
void reportFailure(UserInterfaceContext* context, const ErrorChain& chain) {
    RefString line;
    errorToString(line, chain);
    // A run the user cancelled and that was taken back is what the user
    // asked for: told as information, not as an error.
    const char* headContext = chain.head() != nullptr ? chain.head()->context : nullptr;
    const bool cancelledByUser = headContext != nullptr && std::strcmp(headContext, kUserCancelContext) == 0;
    if (context->console != nullptr) context->console->Print("%s%s", cancelledByUser ? "" : "ERROR: ", line.c_str());
    const RefString text = errorChainToText(chain, context->arguments->debugLevel > 1);
    context->ui->showMessage(text.c_str(), nullptr, cancelledByUser ? kMessageInformation : kMessageError, 0);
}

// Checks that an unpack directory is usable: an existing one (or the current
// one) must take a new file, a missing one is created up to its last '/'.
ErrorChain checkUnpackDirectory(const char* directory) {
    ErrorChain err;
    struct stat info = {};
    if (directory[0] == '\0' || ::stat(directory, &info) == 0) {
        // A unique name (O_EXCL through mkstemps) so that no file of the
        // user's is ever truncated or removed by the probe.
        std::string probe = directory[0] == '\0' ? std::string(".") : std::string(directory);
        probe += "/test_permissions_XXXXXX.txt";
        const int fd = ::mkstemps(probe.data(), 4);
        if (fd < 0) {
            const int error = errno;
            makeError(err, "userInterfaceCallback", -1, "Could not create a file in the directory for extraction: %s (%s)",
                      directory[0] == '\0' ? "." : directory, std::strerror(error));
            return err;
        }
        ::close(fd);
        ::unlink(probe.c_str());
        return err;
    }
    int32_t created = 0;
    if (createDirectoriesEx(directory, created) != 0) {
        const int error = errno;
        ErrorChain cause;
        makeError(cause, "createDirectories", error != 0 ? error : -1, "%s", std::strerror(error));
        wrapError(err, cause, "userInterfaceCallback", -1, "Could not create directory for extraction: %s",
                  directory);
    }
    return err;
}

// Initialises the whole payload and the embedded installations for the
// information outputs; failures are logged and the output goes on.
void initForInformation(UserInterfaceContext* context, const char* what) {
    Installer* installer = context->installer;
    PConsole* console = context->console;
    ErrorChain err;
    installer->initFileManagerFull(err, nullptr);
    if (err && console != nullptr) {
        RefString text;
        errorToString(text, err);
        console->Print("[ERROR] Initializing main installation for %s info: %s", what, text.c_str());
    }
    err = initEmbeddedInstallations(installer, context->ui);
    if (err && console != nullptr) {
        RefString text;
        errorToString(text, err);
        console->Print("[ERROR] Initializing embedded installations for %s info: %s", what, text.c_str());
    }
}

// An information output ends the run with exit code 0 and head code 1.
ErrorChain informationDone(UserInterfaceContext* context) {
    context->ui->setExitCode(0);
    ErrorChain done;
    makeError(done, "installationMain", 1, nullptr);
    return done;
}

void logGatherError(PConsole* console, const char* what, const ErrorChain& err) {
    if (!err || console == nullptr) return;
    RefString text;
    errorToString(text, err);
    console->Print("[ERROR] Gathering %s info: %s", what, text.c_str());
}

// Whether checkOwnInstallerFile found the payload's checksum verified, for
// the log line of the run that comes later.
bool gChecksumVerified = false;

// A single-file installer whose bytes are not all there (a download cut
// short) or not as packed stops here, before any option or mode is looked
// at, so that no output of a broken file looks like a working installer.
// An executable without a patched marker carries no payload and has nothing
// to check. Answers 0, or -3 after the message went to standard error (and
// to the alert of a program started without arguments).
int32_t checkOwnInstallerFile(int argc) {
    if (!isBinaryImageOffsetMarkerPatched()) return 0;
    char executable[1560];
    // Without its own path the start-up fails later with its own message.
    if (!getExecutablePath(executable, sizeof executable, 0)) return 0;
    const auto refuse = [&](const std::string& text) {
        if (argc < 2) {
            showNativeAlert(kNativeAlertTitle, text.c_str());
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        return -3;
    };
    const PayloadOffsetResult offset = readBinaryImageOffset(executable);
    InstallerFileCheck check;
    if (offset.found && offset.offset > 2147483646) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Can not perform MD5 installer verification due to invalid binary offset: %lld",
                      static_cast<long long>(offset.offset));
        return refuse(text);
    }
    if (offset.found) {
        check = checkInstallerFile(executable, offset.offset);
    } else {
        // A string-table offset that cannot be read: the image is damaged.
        struct stat info = {};
        check.presentBytes = ::stat(executable, &info) == 0 ? info.st_size : 0;
        check.expectedBytes = check.presentBytes;
        check.expectedKnown = true;
    }
    if (!check.intact) return refuse(describeInstallerFileCheck(check));
    gChecksumVerified = true;
    return 0;
}

void cancelRequested(void* data) {
    // With a controller the cancel goes through it (a confirmed cancel ends
    // its dialog loop); before, the UI is asked directly.
    auto* ui = static_cast<InstallerUI*>(data);
    if (ui == nullptr) return;
    if (ui->getController() != nullptr) {
        ui->getController()->requestCancel();
    } else {
        ui->confirmCancel();
    }
}

}  // namespace

void setProgramPath(const char* path) {
    // Cut to the buffer, as snprintf would; copied directly, since every
    // start of the program passes here before it knows its mode.
    const char* text = path != nullptr ? path : "";
    const size_t length = ::strnlen(text, sizeof gProgramPath - 1);
    std::memcpy(gProgramPath, text, length);
    gProgramPath[length] = '\0';
}

const char* getProgramPath() { return gProgramPath; }

const char* getBuildId() { return "e87735d6"; }

int processExitStatus(int32_t code) {
    const int status = static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
    return code != 0 && status == 0 ? 255 : status;
}

RefString errorChainToText(const ErrorChain& chain, bool verbose) {
    std::string text;
    for (const ErrorRecord* link = chain.head(); link != nullptr; link = link->next) {
        if (!text.empty()) text += "\n";
        if (verbose) {
            char prefix[300];
            std::snprintf(prefix, sizeof prefix, "[%s] (%d): ", link->context != nullptr ? link->context : "<unknown>",
                          link->code);
            text += prefix;
        }
        text += link->message;
    }
    return RefString(std::string_view(text));
}

int32_t installerMain(int argc, char** argv) {
    char message[1024] = {};
    const int32_t cpu = checkCpuCompatibility(message, sizeof message);
    if (cpu != 0) {
        if (argc < 2) {
            showNativeAlert(kNativeAlertTitle, message);
        } else {
            std::fprintf(stderr, "%s\n", message);
        }
        return cpu;
    }
    const int32_t damaged = checkOwnInstallerFile(argc);
    if (damaged != 0) return damaged;
    installSignalHandlers();
    setProgramPath(argc > 0 ? argv[0] : "");

    std::vector<RefString> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    CommandLine commandLine;
    if (commandLine.parse(arguments) != 0) {
        std::fputs("ERROR: Command line couldn't be parsed. Exiting!\n", stderr);
        const std::string word = findStrayWord(argc, argv);
        if (!word.empty()) {
            std::fprintf(stderr,
                         "The argument \"%s\" is no option: options begin with '-' (e.g. -fileTree=<directory>). "
                         "See -help for the options.\n",
                         word.c_str());
        }
        return -1;
    }
    return commonMain(commandLine);
}

namespace {

GraphicalUIFactory graphicalUIFactory = nullptr;
GraphicalUIRelease graphicalUIRelease = nullptr;
GraphicalUILoader graphicalUILoader = nullptr;

// Whether this program can show the window UI at all: built in, or a module
// to load.
bool carriesGraphicalUI() { return graphicalUIFactory != nullptr || graphicalUILoader != nullptr; }

}  // namespace

void setGraphicalUIFactory(GraphicalUIFactory factory, GraphicalUIRelease release) {
    graphicalUIFactory = factory;
    graphicalUIRelease = release;
}

void setGraphicalUILoader(GraphicalUILoader loader) { graphicalUILoader = loader; }

int32_t commonMain(CommandLine& commandLine) {
    if (commandLine.find("testRun") >= 0) return 0;
    // An elevated copy takes the caller's display and identity first, before
    // any window or worker exists.
    applyElevatedEnvironment(commandLine);
    registerTriggerEngine();

    auto console = std::make_unique<PFileConsole>();
    auto arguments = std::make_unique<InstallerArguments>();
    ErrorChain err = initDebug(*arguments, commandLine, console.get());
    if (err) {
        std::fprintf(stderr, "%s\n", errorChainToText(err, false).c_str());
        return 0;
    }
    console->Print("Running commonMain()");
    console->Print("Installer build: %s from Nov  3 2026, 12:55:34", getBuildId());

    err = initArguments(*arguments, commandLine, console.get());
    if (err) {
        const RefString text = errorChainToText(err, arguments->debugLevel >= 2);
        if (arguments->gui != 0) {
            showNativeAlert(kNativeAlertTitle, text.c_str());
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
        return headCode(err);
    }

    InstallerArguments& a = *arguments;
    if (a.configFileGiven || a.autoMode != 0) {
        a.gui = 0;
        if (a.quiet == -1) a.quiet = 1;
    } else if (a.quiet == -1) {
        a.quiet = 0;
    }
    if (a.unpackInstallGiven) {
        a.gui = 0;
    } else if (a.gui == -1) {
        // Only a program that carries the window UI chooses it by default.
        a.gui = carriesGraphicalUI() && hasMainDisplay() ? 1 : 0;
    }
    if (a.gui != 0 && !carriesGraphicalUI()) {
        // The graphical UI is not part of this build.
        std::fputs("WARNING: The graphical user interface is not available; running in the console.\n", stderr);
        a.gui = 0;
    } else if (a.gui != 0 && !hasMainDisplay() && !a.unpackInstallGiven) {
        // Asked for explicitly: the toolkit would fail to open the display.
        std::fputs("ERROR: The graphical user interface needs a display, and none is available (DISPLAY is not set); "
                   "use -gui=0 for the console.\n",
                   stderr);
        return -1;
    }
    if (a.gui != 0 && graphicalUIFactory == nullptr) {
        // The window UI lives in its module: loaded now, for this run only.
        std::string reason;
        if (!graphicalUILoader(reason) || graphicalUIFactory == nullptr) {
            if (reason.empty()) reason = "the module registered no user interface";
            std::fprintf(stderr, "WARNING: The graphical user interface could not be loaded (%s); running in the console.\n",
                         reason.c_str());
            a.gui = 0;
        }
    }

    auto installer = std::make_unique<LinuxInstaller>(a.gui, a.autoMode, 1);
    setInstallingOperationBody(installingOperationBody);
    const char* installerDirectory = std::getenv("ZYNDO_INSTALLER_DIR");
    if (installerDirectory != nullptr) installer->setInstallerDirectory(installerDirectory);

    std::unique_ptr<GenericUI> ui;
    std::unique_ptr<StartUICallback> startCallback;
    std::unique_ptr<InstallationProcedureCallback> procedureCallback;
    if (a.gui != 0) {
        GraphicalUIParts parts;
        if (!graphicalUIFactory(a.uninstallAppGiven ? 1 : 0, parts) || !parts.ui) {
            std::fputs("ERROR: The graphical user interface could not be created.\n", stderr);
            return -1;
        }
        ui = std::move(parts.ui);
        startCallback = std::move(parts.startCallback);
        procedureCallback = std::move(parts.procedureCallback);
    } else {
        ui = std::make_unique<ConsoleUI>(a.uninstallAppGiven ? 1 : 0, a.ignoreErrors, a.quiet);
    }
    if (!startCallback) startCallback = std::make_unique<StartUICallback>();
    if (!procedureCallback) procedureCallback = std::make_unique<InstallationProcedureCallback>();
    ui->setInstaller(installer.get());
    installer->setGuiMode(ui->isGUI() ? 1 : 0);
    ui->setController(nullptr);
    setCancelHandler(cancelRequested, ui.get());

    UserInterfaceContext context;
    context.commandLine = &commandLine;
    context.arguments = arguments.get();
    context.console = console.get();
    context.installer = installer.get();
    context.ui = ui.get();
    context.controller = nullptr;
    context.startCallback = startCallback.get();
    context.procedureCallback = procedureCallback.get();

    const int32_t result = ui->run(userInterfaceCallback, &context, nullptr);
    console->Print("(Un)Installation finished (res=%d)", result);

    installer->releaseInstallationData();
    setCancelHandler(nullptr, nullptr);
    // A run in the window leaves its controller alive for the toolkit's main
    // loop; it goes once the loop has ended.
    releaseAsynchronousController(ui.get());
    ui.reset();
    if (a.gui != 0 && graphicalUIRelease != nullptr) graphicalUIRelease();
    procedureCallback.reset();
    startCallback.reset();
    installer.reset();
    arguments.reset();
    console.reset();
    return result;
}

int32_t userInterfaceCallback(UserInterfaceContext* context) {
    InstallerArguments& a = *context->arguments;
    GenericUI* ui = context->ui;
    if (!a.unpackInstallGiven) {
        const int32_t access = ensureAdministratorAccess(context);
        if (access == 1) {
            ui->setExitCode(0);
            return 1;
        }
        if (access == -1) {
            ui->setExitCode(-1);
            return -1;
        }
    } else {
        ErrorChain err = checkUnpackDirectory(a.unpackInstall);
        if (err) {
            reportFailure(context, err);
            return headCode(err);
        }
    }

    Installer* installer = context->installer;
    installer->setLogConsole(context->console, a.debugLevel);
    if (a.configFileGiven) installer->setConfigFile(a.configFile);
    installer->setCommandLine(context->commandLine);

    ErrorChain err;
    if (!installer->getVariableManager()->init("HostInstallation", installer, context->console, err)) {
        if (!err) makeError(err, "userInterfaceCallback", -1, "The variable store could not be initialised");
        return headCode(err);
    }

    if (a.logGiven) {
        if (a.help >= 1) {
            printUsage(ui, a.help);
            ui->setExitCode(0);
            return 1;
        }
        err = uninstallationMain(context);
    } else {
        err = installationMain(context);
    }
    if (err) {
        // A positive code without a message only says that the work is done
        // (help, version); one with a message is a failure, e.g. errno 2 of
        // a file that is missing.
        if (getErrorCode(err) <= 0 || err.head()->message[0] != '\0') reportFailure(context, err);
    }
    return headCode(err);
}

// The uninstall of an installation whose saved description is gone: undone
// from its action log in a sub-installer, unregistered, its records removed.
static ErrorChain uninstallFromLogAlone(UserInterfaceContext* context) {
    InstallerArguments& a = *context->arguments;
    Installer& installer = *context->installer;
    ErrorChain err;
    context->ui->showMessage("The saved installation file is missing; uninstalling from the action log alone.", nullptr,
                             kMessageInformation, 0);
    ErrorChain undo = runIntegratedUninstall(installer, context->ui, a.uninstallApp, a.log, false);
    if (undo) {
        wrapError(err, undo, "uninstallationMain", -1, "The uninstall did not complete successfully.");
        return err;
    }
    (void)installer.unregisterApplication(a.uninstallApp);
    // The archive, then the log that names it (see removeInstallationRecords).
    const std::string archive = installer.actionLog.backupArchivePath.str();
    if (!archive.empty()) (void)::unlink(archive.c_str());
    (void)::unlink(a.log);
    return informationDone(context);
}

ErrorChain uninstallationMain(UserInterfaceContext* context) {
    InstallerArguments& a = *context->arguments;
    ErrorChain err;
    if (!a.logGiven || !a.uninstallAppGiven) {
        makeError(err, "uninstallationMain", -1, "Action log and uninstall app name are required, but were not specified.");
        return err;
    }
    if (context->console != nullptr) context->console->Print("Uninstalling. Uninstall file: %s", a.log);
    GenericUI* ui = context->ui;
    if (!ui->isGUI()) {
        if (a.quiet != 0 && a.autoMode == 0) {
            ui->showMessage("Using '-quiet' option, without '-auto'. Uninstallation may block for input.", nullptr,
                            kMessageWarning, 0);
        }
        const int32_t result = ui->createInputProvider(a.autoMode != 0 ? "autoUninstall" : "uninstall");
        if (result != 0) {
            makeError(err, "uninstallationMain", result, "Initialization of input provider failed.");
            return err;
        }
    }
    // The user confirms before anything is removed (an interrupted run's
    // undo included), and before the lock: a question left open holds up
    // no other installer. An unattended run asks nothing; a run with nothing
    // to remove says so below without asking.
    if (a.autoMode == 0 && !a.configFileGiven && (pathExists(a.log) || hasInterruptedRun(a.log))) {
        char question[2048];
        std::snprintf(question, sizeof question,
                      "Uninstall %s?\nIts files and the changes its installation made are removed from this computer.",
                      a.uninstallApp);
        if (!ui->askQuestion(question, kQuestionYesNoDefaultNo)) {
            char line[2048];
            std::snprintf(line, sizeof line, "%s was not uninstalled: nothing was changed.", a.uninstallApp);
            if (context->console != nullptr) context->console->Print("%s", line);
            // In the window the user's own No in the box says it.
            if (!ui->isGUI()) ui->showMessage(line, nullptr, kMessageInformation, 0);
            // As a cancelled run: never reported as success.
            ui->setExitCode(-1);
            makeError(err, "uninstallationMain", 1, nullptr);
            return err;
        }
    }
    // One installer at a time, before anything is changed.
    err = lockInstallationsOf(*context->installer);
    if (err) return err;
    {
        // An installation that stopped halfway is undone first; it may be
        // all there is to uninstall.
        std::string reason;
        const int32_t recovered = recoverInterruptedRun(*context->installer, ui, a.log, a.uninstallApp, reason);
        if (recovered < 0) {
            makeError(err, "uninstallationMain", -1,
                      "The interrupted installation recorded beside %s could not be undone: %s", a.log, reason.c_str());
            return err;
        }
        if (recovered > 0 && !pathExists(a.log)) {
            ui->showMessage("Nothing else of the application is installed.", nullptr, kMessageInformation, 0);
            return informationDone(context);
        }
        if (recovered == 0 && !pathExists(a.log)) {
            // Uninstalled already (or never completed and undone since):
            // the command has nothing to do, which is no failure.
            const std::string line = std::string("Nothing of ") + a.uninstallApp + " is installed (no action log at " +
                                     a.log + "); there is nothing to uninstall.";
            if (context->console != nullptr) context->console->Print("%s", line.c_str());
            ui->showMessage(line.c_str(), nullptr, kMessageInformation, 0);
            return informationDone(context);
        }
        // What an interrupted run or uninstall left beside the files.
        removeStrayTemporariesOf(a.log, context->installer->hasAdminAccess());
    }
    ErrorChain cause;
    context->installer->initFileManager(cause, a.log, 0, kInitNoPayload, kInitUninstallLog, nullptr);
    if (cause) {
        wrapError(err, cause, "uninstallationMain", -1, "Uninstallation initialization failed.");
        return err;
    }
    {
        // An uninstall that stopped after removing the saved description is
        // taken to its end from the action log alone.
        const char* described = context->installer->actionLog.savedDescriptionPath.c_str();
        if (described != nullptr && described[0] != '\0' && !pathExists(described)) {
            return uninstallFromLogAlone(context);
        }
    }
    return startInstallationUI(context);
}

ErrorChain installationMain(UserInterfaceContext* context) {
    InstallerArguments& a = *context->arguments;
    GenericUI* ui = context->ui;
    Installer* installer = context->installer;
    PConsole* console = context->console;
    ErrorChain err;

    PayloadLocationOptions options;
    options.bin = a.binGiven ? a.bin : nullptr;
    options.binaryOffset = a.binaryOffset;
    options.fileTree = a.fileTreeGiven ? a.fileTree : nullptr;
    PayloadLocation location;
    if (!locatePayload(options, location, err)) return err;

    if (location.found) {
        if (console != nullptr) {
            if (location.fileManagerType == PayloadTreeManager) {
                console->Print("Early initialization installation with file tree: %s", location.path.c_str());
            } else {
                console->Print("Early initialization installation with file: %s and offset: %d", location.path.c_str(),
                               static_cast<int32_t>(location.offset));
            }
        }
        installer->initFileManager(err, location.path.c_str(), location.offset,
                                   a.backup != 0 ? kInitBackupPrevious : 0, location.fileManagerType, nullptr);
        if (err) return err;

        if (a.unpackInstallGiven) installer->setUnpackInstall(a.unpackInstall, a.unpackFilter);
        if (!a.skipComponents.empty()) setSkipComponents(installer, a.skipComponents);

        err = executeCommandLineOverrides(*installer, ui);
        if (err) return err;
        if (context->commandLine != nullptr) warnUnreadOptions(ui, findUnreadOptions(*context->commandLine, installer));
        err = checkProductSystemRequirements(*installer, ui);
        if (err && a.ignoreErrors == 0) return err;
        err.reset();

        if (a.help >= 1) {
            printUsage(ui, a.help);
            return informationDone(context);
        }
        if (a.version >= 1) {
            if (a.version >= 3) initForInformation(context, "version");
            DynArray<VersionInfoEntry> list;
            logGatherError(console, "version", collectVersionInfo(installer, list, a.version));
            printVersion(ui, a.version, list);
            return informationDone(context);
        }
        if (a.listComponents >= 1) {
            initForInformation(context, "components");
            DynArray<ComponentInfoEntry> list;
            logGatherError(console, "components", collectComponentsInfo(installer, list, a.listComponents));
            printComponents(ui, a.listComponents, list);
            return informationDone(context);
        }

        installer->readSplashScreen(ui);
        // The trailer of an installer that carries its payload inside the
        // executable was verified before anything else ran.
        if (location.markerPatched && !a.binGiven && gChecksumVerified) {
            if (console != nullptr) console->Print("Checksum successfully verified.");
        }
    } else {
        if (a.help >= 1) {
            printUsage(ui, a.help);
            return informationDone(context);
        }
        if (a.credits != 0) {
            printCredits(ui, a.creditsNames);
            return informationDone(context);
        }
        if (a.version >= 1) {
            printVersion(ui, a.version, DynArray<VersionInfoEntry>());
            return informationDone(context);
        }
        if (a.listComponents >= 1) {
            printComponents(ui, a.listComponents, DynArray<ComponentInfoEntry>());
            return informationDone(context);
        }
        makeError(err, "installationMain", -2,
                  "The installer is missing the installer binary and has none specified on the command line.");
        return err;
    }

    if (!ui->isGUI()) {
        const char* mode = "";
        if (a.configFileGiven) {
            mode = a.configFile;
        } else if (a.autoMode != 0) {
            mode = "autoInstall";
        } else if (a.quiet != 0) {
            ui->showMessage("Using '-quiet' option, without '-auto' or '-configFile'. Installation may block for input.",
                            nullptr, kMessageWarning, 0);
        }
        const int32_t result = ui->createInputProvider(mode);
        if (result != 0) {
            makeError(err, "installationMain", result, "Initialization of input provider failed!");
            return err;
        }
    }
    return a.unpackInstallGiven ? startUnpackOnly(context) : startInstallationUI(context);
}
