// The Installer: the engine object of one installation.
//
// The process holds one for the product being installed or uninstalled;
// further ones are made for each embedded component installation and for each
// integrated uninstall of a previous version. It owns the installation
// description document, the variable store, the payload access, the file sets,
// the dialog model, the localisation and colour data and the bookkeeping of
// previous installations, and offers them through the virtual interface of
// InstallExchangeInfo (the controller, both UIs, the installing operations and
// the description readers use nothing else).
//
// The class is abstract: the process always creates the platform class
// LinuxInstaller (installer/actions/linux_installer.h), which supplies the
// operations that change the system. Objects are never copied.
//
// Threads: in graphical mode the loading sequence and the installing
// operations run on a worker thread while the UI thread reads dialog data.
// `installerState` is exchanged atomically; the variable store has its own
// lock; every other member is unlocked and belongs to one thread at a time.
//
// Text getters write into a caller's buffer of a given size and always
// terminate it (when the size allows one byte). Paths the installer keeps in
// fixed buffers hold at most 1559 characters; a longer path handed to a
// setter is refused rather than cut (a cut path names another file).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/containers.h"
#include "foundation/errors.h"
#include "foundation/hash_set.h"
#include "foundation/progress.h"
#include "foundation/refstring.h"
#include "foundation/xml.h"
#include "installer/core/app_xml_cache.h"
#include "installer/core/cleanup_log.h"
#include "installer/core/colour_theme.h"
#include "installer/core/control_variables.h"
#include "installer/core/dialog_model.h"
#include "installer/core/disk_space.h"
#include "installer/core/file_sets.h"
#include "installer/core/localisation.h"
#include "installer/core/parsed_action_log.h"
#include "installer/core/previous_installations.h"
#include "installer/core/variable_manager.h"
#include "installer/payload/file_manager.h"

class FailedOperationsList;
class InstallerUI;
struct RunProgramOptions;
class StringBuffer;
namespace ZUtils {
class ThreadManager;
class Tracker;
struct ProcessOptions;
}  // namespace ZUtils

// How an Installer reaches its data; offered as the predefined variable
// "INSTALLER_INITIALIZATION_TYPE".
enum InstallerInitType : int32_t {
    kInitAppendedPayload = 0,    // DecompressManager over a payload image
    kInitDirectoryTree = 1,      // FileTreeManager over a directory tree
    kInitUninstallLog = 2,       // the action log of an installed product (uninstall)
    kInitPreviousInstallLog = 3, // the action log of a previous installation (integrated uninstall, revert)
};

// Initialisation flags (uint8 bit set).
enum InstallerInitFlags : uint8_t {
    kInitNoPayload = 0x1,        // working from an action log; hasNoPayload() reports it
    kInitBackupPrevious = 0x2,   // back up previous installations before uninstalling them
    kInitEarlyMainBlob = 0x4,    // read the main file blob already at the first initialisation
};

// The longest path kept in the Installer's fixed path buffers (1560 bytes).
inline constexpr int32_t kInstallerPathSize = 1560;

// A firewall port exception as the firewall step passes it.
struct FirewallPortRecord {
    int64_t port = 0;
    int32_t protocols = 0;  // 1 TCP, 2 UDP
    char ruleName[512] = {};
};

// Shortcut kinds of createShortcut.
enum ShortcutKind : int32_t {
    kShortcutSymlink = 1,
    kShortcutFile = 2,
    kShortcutURL = 3,
    kShortcutUninstall = 4,
};

// The virtual interface of the Installer, in the order the controller, the
// UIs and the installing operations know it. What each operation does in the
// Installer itself is stated on Installer below; "platform" operations are
// supplied by LinuxInstaller.
class InstallExchangeInfo {
public:
    virtual ~InstallExchangeInfo() = default;

    virtual int32_t getProductName(char* buffer, int32_t size) = 0;
    virtual int32_t getTitle(char* buffer, int32_t size) = 0;
    virtual int32_t getMajorVersion(char* buffer, int32_t size) = 0;
    virtual int32_t getVersionString(char* buffer, int32_t size) = 0;
    virtual int32_t getWebsite(char* buffer, int32_t size) = 0;
    virtual int32_t getInstallLogFile(char* buffer, int32_t size) = 0;
    virtual int32_t getInstallBackupFile(char* buffer, int32_t size) = 0;
    virtual int32_t getUninstallCmd(char* buffer, int32_t size) = 0;
    virtual int32_t getUninstallXmlFile(char* buffer, int32_t size) = 0;
    virtual int32_t createTempFile(char* buffer, int32_t size) = 0;
    virtual int32_t getInstallHelpUrl(char* buffer, int32_t size) = 0;
    virtual int32_t getPreviousInstallationKind() = 0;
    virtual bool hasNoPayload() = 0;
    virtual RefString getAbortMessage(int32_t kind, int32_t& skip) = 0;
    virtual void GetAliasData(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data) = 0;
    virtual int32_t getFileDestination(const char* alias, char* buffer, int32_t size) = 0;
    virtual DialogDescription* getExitConfirmationDialog() = 0;
    virtual void getLanguageNames(DynArray<RefString>& names) = 0;
    virtual int32_t getLanguageIndex() = 0;
    virtual bool setLanguageIndex(int32_t index) = 0;
    virtual DialogDescription* getDialog(int32_t d, int32_t s) = 0;
    virtual int32_t getDialogCount() = 0;
    virtual int32_t getDialogWidth(int32_t d) = 0;
    virtual int32_t getDialogHeight(int32_t d) = 0;
    virtual int32_t getSubDialogCount(int32_t d) = 0;
    virtual int32_t getDialogDependencies(const char* variable, int32_t d, int32_t s) = 0;
    virtual SharedHandle<StaticElementDescription> getStaticElement(int32_t d, int32_t k, int32_t s) = 0;
    virtual int32_t getStaticElementCount(int32_t d, int32_t s) = 0;
    virtual SharedHandle<ButtonDescription> getButton(int32_t d, int32_t k, int32_t s) = 0;
    virtual int32_t getButtonCount(int32_t d, int32_t s) = 0;
    virtual SharedHandle<FieldDescription> getField(int32_t d, int32_t k, int32_t s) = 0;
    virtual int32_t getTaskCount(int32_t d) = 0;
    virtual TaskDescription* getTask(int32_t d, int32_t k) = 0;
    virtual int32_t getFieldCount(int32_t d, int32_t s) = 0;
    virtual int32_t setInstallerDirectory(const char* path) = 0;
    virtual int32_t getInstallerDirectory(char* buffer, int32_t size) = 0;
    virtual DiskSpaceEvaluator* getDiskSpaceEvaluator() = 0;
    virtual int32_t setInstallerState(int32_t state) = 0;
    virtual int32_t getInstallerState() = 0;
    virtual bool hasColourTheme() = 0;
    virtual int64_t getThemeColour(int32_t index) = 0;
    virtual std::pair<int64_t, int64_t> getDialogColours(int32_t d, int32_t s) = 0;
    virtual UIConfiguration* getUIConfiguration() = 0;
    virtual VariableManager* getVariableManager() = 0;
    virtual class Installer* createSubInstaller(uint8_t adminAccess) = 0;
    virtual int32_t showHelp(InstallerUI* ui) = 0;
    virtual int32_t isApplicationInstalled(const char* name, int32_t flags) = 0;
    virtual int32_t findInstalledApplications(DynArray<RefString>& found, const char* pattern, const char* publisher,
                                              int32_t details) = 0;
    virtual ErrorChain unInstallApplication(const char* name, int32_t flags, InstallerUI* ui,
                                            const char* arguments) = 0;
    virtual ErrorChain registerApplication() = 0;
    virtual int32_t countInstallations() = 0;
    virtual bool unregisterApplication(const char* name) = 0;
    virtual bool killProcesses(const char* name, int32_t unused, const char* directoryPattern) = 0;
    virtual bool modifyEnvironmentVariable(const char* name, const char* value, int32_t changeType,
                                           StringBuffer* undoRecord, InstallerUI* ui, int32_t flags) = 0;
    virtual bool undoEnvironmentChange(const char* record) = 0;
    virtual bool saveEnvironment() = 0;
    virtual bool modifyIniFile(const char* path, const char* section, const char* key, const char* value,
                               int32_t command, char* record, int32_t recordSize, InstallerUI* ui, bool isPath,
                               const char* beforeKey) = 0;
    virtual bool undoIniFileChange(const char* record, InstallerUI* ui) = 0;
    virtual bool modifyFile(const char* target, const char* source, int32_t type, char* record, int32_t recordSize,
                            InstallerUI* ui) = 0;
    virtual bool undoFileModification(const char* record, InstallerUI* ui) = 0;
    virtual bool createShortcut(int32_t kind, const char* path, const char* target, const char* description,
                                const char* arguments, const char* startPath, const char* iconPath, char* record,
                                int32_t recordSize, InstallerUI* ui, bool elevate) = 0;
    virtual bool removeShortcut(const char* record, InstallerUI* ui) = 0;
    virtual void runProgram(ErrorChain& err, const char* program, const RefString* arguments, int32_t argumentCount,
                            uint32_t runFlags, const char* workDirectory, InstallerUI* ui, int32_t intervalMs,
                            RefString* output, RunProgramOptions* options) = 0;
    virtual bool copyFile(const char* source, const char* destination) = 0;
    virtual void setConfigFile(const char* path) = 0;
    virtual bool getConfigFile(char* buffer, int32_t size) = 0;
    virtual bool ignoreFileConditions() = 0;
    virtual bool ignoreTriggerConditions() = 0;
    virtual bool ignoreRunActionConditions() = 0;
    virtual int32_t setExecutablePermission(const char* path, const FileRecord* file) = 0;
    virtual int32_t getApplicationLogFile(const char* name, char* buffer, int32_t size) = 0;
    virtual int32_t addFirewallApplication(const char* applicationPath, const char* ruleName) = 0;
    virtual int32_t removeFirewallApplication(const char* applicationPath) = 0;
    virtual int32_t addFirewallPort(const FirewallPortRecord& record) = 0;
    virtual int32_t removeFirewallPort(const FirewallPortRecord& record) = 0;
};

class Installer : public InstallExchangeInfo, public PredefinedVariablesCallback {
public:
    // Builds every member (file-set storage for 64 records, file storage for
    // 256, both with count 0 and growth by doubling), gives the disk-space
    // evaluator this installer as its owner and creates an empty failed-
    // operations list. Only allocation failure can interrupt it.
    explicit Installer(uint8_t adminAccess);
    // Deletes the own failed-operations list (when owned) first, then every
    // embedded sub-installer, then releases the other members; the command
    // line, progress sink and log console belong to the caller.
    ~Installer() override;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // ---- Small setters and getters -----------------------------------------

    void setLogConsole(PConsole* console, int32_t debugLevel) {
        logConsole = console;
        verbosity = debugLevel;
    }
    void setCommandLine(CommandLine* line) { commandLine = line; }
    void setGuiMode(int32_t mode) { guiMode = mode; }
    // Unpack-only mode: the directory (the working directory when null or
    // empty) and a shared copy of the filter (may be null).
    void setUnpackInstall(const char* directory, const RefString& filter);
    PConsole* getLogConsole() const { return logConsole; }
    int32_t getVerbosity() const { return verbosity; }
    FailedOperationsList* getFailedOperations() const { return failedOperations; }
    // True once an action log has been parsed into `actionLog`.
    bool isUninstallMode() const { return actionLog.loaded; }
    // The name slot of a role ("" when the description names no variable);
    // null for a role outside 0..12.
    char* getControlVariableName(int32_t role);
    bool hasAdminAccess() const { return adminAccess != 0; }
    // The text of "ZyndoGroupInstallation/Installation/GlobalSettings/<name>"
    // as a new string; null for a null or empty name or a missing element.
    RefString getGlobalSetting(const char* name) const;
    // Same as getDialog.
    DialogDescription* getDialogEntry(int32_t d, int32_t s) { return getDialog(d, s); }

    // ---- The interface: bodies of the Installer ------------------------------

    int32_t getProductName(char* buffer, int32_t size) override;
    int32_t getTitle(char* buffer, int32_t size) override;
    int32_t getMajorVersion(char* buffer, int32_t size) override;
    int32_t getVersionString(char* buffer, int32_t size) override;
    int32_t getWebsite(char* buffer, int32_t size) override;
    int32_t getInstallLogFile(char* buffer, int32_t size) override;
    int32_t getInstallBackupFile(char* buffer, int32_t size) override;
    int32_t getUninstallCmd(char* buffer, int32_t size) override;
    int32_t getUninstallXmlFile(char* buffer, int32_t size) override;
    int32_t createTempFile(char* buffer, int32_t size) override;  // -1
    int32_t getInstallHelpUrl(char* buffer, int32_t size) override;
    int32_t getPreviousInstallationKind() override { return previousInstallationKind; }
    bool hasNoPayload() override { return (initFlags & kInitNoPayload) != 0; }
    RefString getAbortMessage(int32_t kind, int32_t& skip) override;
    void GetAliasData(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data) override;
    int32_t getFileDestination(const char* alias, char* buffer, int32_t size) override;
    DialogDescription* getExitConfirmationDialog() override;
    void getLanguageNames(DynArray<RefString>& names) override;
    int32_t getLanguageIndex() override;
    bool setLanguageIndex(int32_t index) override;
    DialogDescription* getDialog(int32_t d, int32_t s) override;
    int32_t getDialogCount() override { return dialogs.count(); }
    int32_t getDialogWidth(int32_t d) override;
    int32_t getDialogHeight(int32_t d) override;
    int32_t getSubDialogCount(int32_t d) override;
    int32_t getDialogDependencies(const char* variable, int32_t d, int32_t s) override;
    SharedHandle<StaticElementDescription> getStaticElement(int32_t d, int32_t k, int32_t s) override;
    int32_t getStaticElementCount(int32_t d, int32_t s) override;
    SharedHandle<ButtonDescription> getButton(int32_t d, int32_t k, int32_t s) override;
    int32_t getButtonCount(int32_t d, int32_t s) override;
    SharedHandle<FieldDescription> getField(int32_t d, int32_t k, int32_t s) override;
    int32_t getTaskCount(int32_t d) override;
    TaskDescription* getTask(int32_t d, int32_t k) override;
    int32_t getFieldCount(int32_t d, int32_t s) override;
    int32_t setInstallerDirectory(const char* path) override;
    int32_t getInstallerDirectory(char* buffer, int32_t size) override;
    DiskSpaceEvaluator* getDiskSpaceEvaluator() override { return &diskSpace; }
    int32_t setInstallerState(int32_t state) override;
    int32_t getInstallerState() override { return installerState.load(); }
    bool hasColourTheme() override { return useColourTheme; }
    int64_t getThemeColour(int32_t index) override;
    std::pair<int64_t, int64_t> getDialogColours(int32_t d, int32_t s) override;
    UIConfiguration* getUIConfiguration() override { return &uiConfiguration; }
    VariableManager* getVariableManager() override { return &variables; }
    int32_t showHelp(InstallerUI* ui) override;                        // 0, nothing
    int32_t isApplicationInstalled(const char* name, int32_t flags) override;  // 0
    int32_t findInstalledApplications(DynArray<RefString>& found, const char* pattern, const char* publisher,
                                      int32_t details) override;      // 0, list left empty
    ErrorChain unInstallApplication(const char* name, int32_t flags, InstallerUI* ui,
                                    const char* arguments) override;  // success
    ErrorChain registerApplication() override;                        // success
    bool unregisterApplication(const char* name) override;            // true
    bool ignoreFileConditions() override { return false; }
    bool ignoreTriggerConditions() override { return false; }
    bool ignoreRunActionConditions() override { return false; }
    int32_t setExecutablePermission(const char* path, const FileRecord* file) override;  // 0
    int32_t getApplicationLogFile(const char* name, char* buffer, int32_t size) override;  // 0
    int32_t getPredefinedVariable(const char* name, char* buffer, int32_t size) override;

    // ---- File manager and action log -----------------------------------------

    // Chooses the payload access by `type` (InstallerInitType) and reads the
    // description ("install.xml") or, for types 2 and 3, the action log.
    // Errors: context "init" for an unsupported type or a failing file
    // manager, those of unpackAndParseXML and parseInstallationLog. A path of
    // more than 1559 characters is refused (context "init") instead of cut.
    void initFileManager(ErrorChain& err, const char* path, int64_t offset, uint8_t flags, int32_t type,
                         ProgressSink* sink);
    // The second initialisation that reads every remaining part of the payload
    // (main blob and embedded installations). Fails (context "init") without a
    // file manager.
    void initFileManagerFull(ErrorChain& err, ProgressSink* sink);
    // Frees payload data and the file lists, removes the revert backups and
    // the temporary backup copies. Answers 0.
    int32_t releaseInstallationData();
    // Reads an action log into `actionLog` (see readActionLogFile). Errors
    // (context "parseInstallationLog", code -1): a null or empty path, a file
    // that cannot be opened (`actionLog` unchanged), a line with a NUL byte.
    void parseInstallationLog(ErrorChain& err, const char* path);

    // Makes the values of the Directory fields of every dialog and
    // sub-dialog canonical (cleanPath): blanks at both ends, backslashes,
    // doubled separators. Only declared variables (own or embedded) are
    // written; predefined, environment and undeclared names are left alone.
    // The exit-confirmation dialog is not visited.
    void normalizeDirectoryFields();

    // ---- Description loading ---------------------------------------------------

    // Fills `description` unless it already holds tags: from the saved copy
    // in uninstall mode, else from the payload file "install.xml".
    void unpackAndParseXML(ErrorChain& err);
    // The loading sequence: reads the description (payload, or the saved
    // copy in uninstall mode) and loads product description, disk-space
    // tracking, file sets, theme (graphical mode), localisation, UI
    // configuration, dialogs, control and excluded variables, previous
    // installations and default values, logging each step. 0 on success; -1
    // when a step fails; the (never 0) code of the first error link when the
    // description cannot be read; the result of loading the action log's
    // variables in uninstall mode.
    int32_t extractInstallationData(InstallerUI* ui);
    // 0 when an element "ProductDesc" exists anywhere in the document, else -1.
    int32_t readProductDescription();
    // Appends the file sets and their files to `fileSets` and `files` and
    // registers them with the disk-space evaluator; first it lets the file
    // manager's records use the aliases and file names of the FN elements
    // (FileManager::shareRecordTexts). Always 0. The records point at texts
    // of `description` (and of `fileTexts`): the document must not be
    // replaced, cleared or have an FN text or attribute set while any record
    // is in use, nor while the file manager holds its data
    // (unpackAndParseXML fills it only while empty).
    int32_t readFileSets();
    // Shows the splash image that "ZyndoGroupInstallation/Installation/
    // SplashScreen" names, in graphical mode only.
    void readSplashScreen(InstallerUI* ui);

    // ---- Dialog model, theme, control variables, localisation ----------------
    // The loading sequence calls these in this order: readColourTheme
    // (graphical mode only), readLocalization, readUIConfiguration,
    // readDialogs, readControlVariables, readExcludeVariables,
    // applyThemeDefaults (graphical mode only), ... the default values, then
    // excludeTemporaryVariables. Log lines go to `logConsole` when one is set.
    // (dialog_parser.cpp, field_parser.cpp, static_element_parser.cpp,
    // button_parser.cpp, trigger_parser.cpp, colour_theme.cpp,
    // control_variables.cpp, localisation.cpp)

    // Reads the dialogs of "UninstallDialogs" (when `uninstall` is non-zero)
    // or "Dialogs" into `dialogs`, generating the default buttons while no
    // dialog so far declared one, then the "ExitConfirmation" element (its
    // static elements and buttons) into `exitConfirmation`. 0 on success; -1
    // without the dialogs element; the negative result of readSubDialogs when
    // a dialog's sub-dialogs could not be read (the dialogs after it are not
    // read, the exit confirmation still is). A non-zero result stops loading.
    int32_t readDialogs(int32_t uninstall);
    // A dialog record from the attributes of the element at `element` (the
    // empty dialog for a position outside the document), with empty lists.
    DialogDescription readDialogDescription(int32_t element);
    // The sub-dialogs of a HasSubDialogs dialog, one per task that has one:
    // the number of buttons they declare, or -1 (no HasSubDialogs flag, no
    // task list and no "SubDialogs", or no "SubDialogs").
    int32_t readSubDialogs(DialogDescription& dialog);
    // The tasks of a HasSubDialogs dialog, from its "TaskList" child
    // (`fromTaskList` set) or else its "SubDialogs" child. 0, or -1 when the
    // flag or both children are missing.
    int32_t readTaskList(DialogDescription& dialog, bool& fromTaskList);
    // The "Field" children of `dialog.node` appended to `dialog.fields`, and a
    // DiskSpaceUpdate trigger for each field whose variable the disk-space
    // evaluator tracks. Answers 0.
    int32_t readDialogFields(DialogDescription& dialog);
    // The static-element children (Text, Image, HLine, ...) of `dialog.node`
    // appended to `dialog.staticElements`. Answers 0.
    int32_t readStaticElements(DialogDescription& dialog);
    // The "Button" children appended to `dialog.buttons`; answers the length
    // of `dialog.buttons` afterwards. A button without text or coordinates,
    // or whose caption or action does not fit its slot, is skipped with a
    // warning (a cut action would be a different action).
    int32_t readDialogButtons(DialogDescription& dialog);
    // The "Trigger" children appended to `dialog.triggers`; answers the length
    // of `dialog.triggers` afterwards. A trigger without evaluation points,
    // without a value its type needs, or whose value does not fit its slot is
    // skipped with a warning.
    int32_t readDialogTriggers(DialogDescription& dialog);

    // A colour text: null gives kColourUnset; "Group:NAME" (prefix ignoring
    // case) the custom group NAME (exact) or kColourUnset; anything else
    // parseColour(text, opacity).
    int64_t resolveColour(const char* text, const char* opacity) const;
    // Reads every "ColourTheme" element whose condition holds into
    // `colourTheme` and sets `useColourTheme`. Answers 0.
    int32_t readColourTheme();
    // Reads the first "UIConfiguration" element into `uiConfiguration`.
    // Answers 0.
    int32_t readUIConfiguration();
    // The theme step of graphical mode: with a theme, fills the unset colours
    // of every dialog and of `exitConfirmation`; without one, turns
    // `useColourTheme` on when a top-level dialog has a colour of its own.
    void applyThemeDefaults();
    // Fill the unset colour slots of one record from the theme.
    void applyThemeToDialog(DialogDescription& dialog);
    void applyThemeToField(FieldDescription& field, int64_t dialogBackground, int64_t dialogForeground);
    void applyThemeToButton(ButtonDescription& button);

    // Reads "InstallerControlVariables" into `controlVariableNames`. 1 when
    // the element is missing (names unchanged), else 0.
    int32_t readControlVariables();
    // Appends to `excludedVariables`: the built-in exclusions of the named
    // roles, the validation variables of the dialogs' fields (each also set to
    // "1"), the variables of Password fields (0x3, and masked in the store's
    // dump), the "InstallerExcludeVariables" entries and the variables that
    // are Temporary at this point.
    void readExcludeVariables();
    // Appends (name, 0x3) for every variable of the store that is Temporary
    // now and has no entry carrying 0x3 yet. The loading sequence calls it
    // after the default values, which are what declare most Temporary
    // variables.
    void excludeTemporaryVariables();
    // True when `name` must not be written to the output `output`
    // (kExcludeFromActionLog or kExcludeFromAnswersFile): an entry with
    // exactly this name carries the bit, or the store's own variable of that
    // name is Temporary at the time of asking.
    bool isVariableExcluded(const char* name, int32_t output);

    // Reads "Localization" into `localisation`: the languages, their string
    // tables, and the table of the default language built from the
    // description's own texts. Answers 0.
    int32_t readLocalization();
    // Re-translates the dialog model into the language that the control role
    // "InstallerLanguage" names, and asks `ui` (may be null) to rebuild the
    // exit-confirmation controls. True when the texts were changed; false when
    // switching is off, the index is outside the languages or already current.
    bool switchLanguage(InstallerUI* ui);

    // ---- Default values, loading sequence, start-up checks -------------------
    // (default_values.cpp, loading_sequence.cpp, command_line_overrides.cpp,
    // system_requirements.cpp; evaluateTriggers in installer_hooks.cpp)

    // The default values: the description's "DefValues", then (not in
    // uninstall mode) the answers file that getConfigFile names, then the
    // VARIABLE_ arguments; finally every named control variable still
    // undeclared is declared with "0". 0 on success; -1 without "DefValues"
    // in the description or the answers file; the parser's error code (never
    // 0) when the answers file cannot be parsed, after showing "Error loading
    // configuration file ..." through `ui` (logged without one).
    int32_t loadDefaultValues(InstallerUI* ui);
    // One "DefValues" element of `document`: declarations, values, then its
    // triggers (evaluateTriggers with the mask 0xff). 0, or -1 without the
    // element. With `fromAnswersFile` an entry or trigger naming a "$NAME"
    // environment variable is refused with a warning: an answers file may
    // come from anywhere and must not change the environment that the
    // installer and every program it starts inherit.
    int32_t loadDefValues(const PXML& document, InstallerUI* ui, bool fromAnswersFile = false);
    // Sets the variables that "VARIABLE_<name>[=value]" arguments name: the
    // first occurrence of a name wins, no value means "1", predefined names
    // and "$NAME" environment names are ignored (with a warning for the
    // latter), and names the description did not declare are excluded from
    // the action log and the answers file.
    void applyCommandLineOverrides();

    // Runs, in list order, the triggers of `triggers` whose evaluateOn has a
    // bit of `mask` and whose condition holds (not tested when
    // ignoreTriggerConditions answers true). `changed` (may be null) is the
    // set of variable names whose change led here. No result. The trigger
    // engine belongs to the start-up layer, which hands it to the core as
    // the evaluateTriggers hook (installer/core/installer_hooks.h); without
    // the hook the triggers are not run and a warning is logged.
    void evaluateTriggers(int32_t mask, DynArray<TriggerDescription>& triggers, InstallerUI* ui,
                          RefStringSet* changed);

    // The description's "CommandLineOverrides" against the command line.
    // `err` stays empty to go on; the stop record (code 1, no context, empty
    // message) when an override showed its message with an exit code or
    // unrecognised arguments were reported (exit code -2 set on `ui`); code
    // -1 "Incomplete initialization for command line overrides." without a
    // description or command line. `ui` may be null (messages are then
    // logged).
    void executeCommandLineOverrides(ErrorChain& err, InstallerUI* ui);
    // One "Argument" element; `allowed` (may be null) collects the names
    // the overrides accept.
    void executeArgumentOverride(ErrorChain& err, InstallerUI* ui, int32_t element, CStringSet* allowed);
    // Expands and shows `message` (error or information); with a non-empty
    // `exitCode` sets it on the UI and answers the stop record.
    void showOverrideMessage(ErrorChain& err, InstallerUI* ui, const char* message, const char* title,
                             const char* exitCode, int32_t details, bool error);
    // The description's "ProductRequirements" (embedded installers first).
    // Empty to go on; code 3 "CPU ISA Requirement failure: ..." after the
    // message and exit code -3 when the processor lacks a required
    // instruction set; code -1 "Incomplete initialization for product
    // requirements check." without a description.
    void checkProductSystemRequirements(ErrorChain& err, InstallerUI* ui);

    // ---- Members, in the order they are built --------------------------------

    int32_t initType = kInitAppendedPayload;
    FileManager* fileManager = nullptr;  // owned
    DiskSpaceEvaluator diskSpace;
    PXML description;
    VariableManager variables;
    DynArray<FileSetRecord> fileSets{0};  // growth by doubling
    // The texts of `files` that the description does not hold as they are
    // (derived aliases, cut conditions); the others point into `description`.
    // Both are declared before `files`: they outlive them. The records of a
    // payload image may point at the description's texts too (readFileSets
    // shares them with the file manager): the description is never cleared
    // and outlives the file manager, which ~Installer deletes first.
    FileTextStore fileTexts;
    FileList files;
    char controlVariableNames[kControlVariableRoleCount][kControlVariableNameSize] = {};
    int32_t guiMode = 0;
    RefString uiPlatformName;
    uint8_t initFlags = kInitBackupPrevious;
    CommandLine* commandLine = nullptr;  // not owned
    uint8_t adminAccess = 0;
    SharedHandle<AppXMLCache> appXmlCache;
    RefString unpackDirectory;
    RefString unpackFilter;
    bool unpackOnly = false;
    RefString skipComponentsRequest;
    RefStringSet skippedComponents;
    char installerDirectory[kInstallerPathSize] = {};
    char payloadPath[kInstallerPathSize] = {};
    int64_t payloadOffset = 0;
    RefString componentName;
    DynArray<Installer*> embeddedInstallers{100};  // owned
    ParsedActionLog actionLog;
    ProgressSink* progressSink = nullptr;  // not owned
    DynArray<DialogDescription> dialogs{16};
    UIConfiguration uiConfiguration;
    bool hasExitConfirmation = false;
    DialogDescription exitConfirmation;
    PFileConsole actionLogWriter;
    CleanupLog cleanupLog;
    FailedOperationsList* failedOperations = nullptr;
    bool ownsFailedOperations = true;
    std::atomic<int32_t> installerState{0};
    int32_t previousInstallationKind = 0;  // 0 none, 1 registered, 2 a log without registration
    int32_t registeredPreviousCount = 0;
    int32_t legacyLogCount = 0;
    int32_t externalLegacyCount = 0;
    DynArray<PreviousLogEntry> previousLogs{100};
    int32_t integratedUninstallDone = 0;
    // The installing run of this process began its records (its journal):
    // only then has a revert an installation of this run to undo.
    int32_t installingRunRecorded = 0;
    int32_t postInstallDone = 0;
    int32_t preUninstallDone = 0;
    DynArray<RevertEntry> revertEntries{100};
    DynArray<BackupPathEntry> backupCopies{100};
    DynArray<ExcludedVariable> excludedVariables{100};
    ColourTheme colourTheme;
    LocalisationTable localisation;
    // The `hasColourTheme` flag: colours are to be applied to the UI (the
    // interface operation of that name answers it).
    bool useColourTheme = false;
    PConsole* logConsole = nullptr;  // not owned
    int32_t verbosity = 0;           // debug level; debug-only lines need 2 or more

    // Writes one formatted log line (cut at 4,095 bytes) when a console is set.
    void logLine(const char* format, ...) ZYNDO_PRINTF(2, 3);

private:
    // The element's text (null when it is missing or has none).
    const char* elementText(const char* path) const;
    // Getter helper of getProductName and the like: the text cut to size - 2.
    int32_t copyElementText(const char* path, char* buffer, int32_t size) const;
    // Getter helper of getInstallLogFile and the like: the expanded text.
    int32_t copyExpandedElementText(const char* path, char* buffer, int32_t size);
    // The dialog or sub-dialog whose elements the element accessors read.
    DialogDescription* elementDialog(int32_t d, int32_t s);
};

// ---------------------------------------------------------------------------
// Globals of the installer unit, created before main and released at exit in
// reverse order: the thread manager (its workers terminated, cancelling stuck
// ones), then the tracker, then the mutex.

// The recursive mutex that guards the lazy creations below and the one-time
// set-up of the work directory.
std::recursive_mutex& installerUnitMutex();
// The usage-tracking object, created on first use under the mutex.
ZUtils::Tracker* getInstallerTracker();
// The thread manager of asynchronously run child programs: the foundation's
// process-wide one (getSharedThreadManager), created on first use.
ZUtils::ThreadManager* getInstallerThreadManager();
