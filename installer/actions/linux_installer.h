// LinuxInstaller: the platform class of the Installer. Start-up creates the
// main installer as this class and createSubInstaller makes every
// sub-installer of it. It adds the POSIX side of the installer: temporary
// files, the registry of installations, running another application's
// uninstaller, ending processes by name, the stored answers-file path,
// executable permissions, environment variables, INI files, shortcuts,
// firewall exceptions and program launch.
//
// The registry of installations it reads and writes is fixed at construction:
// "/var/log/zyndo_installs" with the administrator flag, else
// "$HOME/.Zyndo/zyndo_installs" (installs_registry.h). Tests hand the
// constructor a registry path of their own (a file in a temporary directory)
// so that nothing touches the machine's registry and no root is needed.
//
// Bodies of the operations live in one file per area of the platform class
// (linux_installer.cpp: construction, the registry queries and the
// answers-file path).
#pragma once

#include <cstdint>

#include "foundation/refstring.h"
#include "installer/actions/platform_environment.h"
#include "installer/core/installer.h"

class LinuxInstaller : public Installer {
public:
    // `guiMode` 1 for the graphical UI, `automated` non-zero for an
    // unattended run (`auto`), `adminAccess` the administrator flag (start-up
    // passes 1). `registryPath`, when not null, replaces the registry of
    // installations that the administrator flag would choose.
    LinuxInstaller(int32_t guiMode, int32_t automated, uint8_t adminAccess, const char* registryPath = nullptr);
    ~LinuxInstaller() override;

    // The path of the registry of installations this object uses.
    const RefString& getRegistryPath() const { return registryPath_; }
    int32_t isAutomated() const { return automated_; }
    int32_t isGuiMode() const { return guiFlag_; }

    // ---- Overrides ------------------------------------------------------------

    int32_t createTempFile(char* buffer, int32_t size) override;
    Installer* createSubInstaller(uint8_t adminAccess) override;
    int32_t showHelp(InstallerUI* ui) override;
    // With flag kInstalledCheckPath (0x2) the name is a path with variable
    // references: non-zero when the expanded path exists; a name that expands
    // to nothing is logged ("ERROR: Could not expand the provided application
    // name for existance check: %s") and answers 0. Without it the name (the
    // product name when null; at most 511 characters) is looked up in the
    // registry of installations: non-zero when it holds a line for it.
    int32_t isApplicationInstalled(const char* name, int32_t flags) override;
    ErrorChain unInstallApplication(const char* name, int32_t flags, InstallerUI* ui,
                                    const char* arguments) override;
    ErrorChain registerApplication() override;
    int32_t countInstallations() override;
    bool unregisterApplication(const char* name) override;
    bool killProcesses(const char* name, int32_t unused, const char* directoryPattern) override;
    bool modifyEnvironmentVariable(const char* name, const char* value, int32_t changeType, StringBuffer* undoRecord,
                                   InstallerUI* ui, int32_t flags) override;
    bool undoEnvironmentChange(const char* record) override;
    bool saveEnvironment() override;
    bool modifyIniFile(const char* path, const char* section, const char* key, const char* value, int32_t command,
                       char* record, int32_t recordSize, InstallerUI* ui, bool isPath,
                       const char* beforeKey) override;
    bool undoIniFileChange(const char* record, InstallerUI* ui) override;
    // Insertions into existing text files and plain file copies
    // (file_modifications.cpp).
    bool modifyFile(const char* target, const char* source, int32_t type, char* record, int32_t recordSize,
                    InstallerUI* ui) override;
    bool undoFileModification(const char* record, InstallerUI* ui) override;
    bool copyFile(const char* source, const char* destination) override;
    bool createShortcut(int32_t kind, const char* path, const char* target, const char* description,
                        const char* arguments, const char* startPath, const char* iconPath, char* record,
                        int32_t recordSize, InstallerUI* ui, bool elevate) override;
    bool removeShortcut(const char* record, InstallerUI* ui) override;
    void runProgram(ErrorChain& err, const char* program, const RefString* arguments, int32_t argumentCount,
                    uint32_t runFlags, const char* workDirectory, InstallerUI* ui, int32_t intervalMs,
                    RefString* output, RunProgramOptions* options) override;
    // Stores the answers-file path. A null path changes nothing; a path of
    // more than 1559 characters is refused (logged, nothing stored) rather
    // than cut.
    void setConfigFile(const char* path) override;
    // Copies the stored path cut to size - 1 and answers true, also when none
    // was stored (the buffer then holds ""); nothing is written for a size of
    // 0 or less.
    bool getConfigFile(char* buffer, int32_t size) override;
    int32_t setExecutablePermission(const char* path, const FileRecord* file) override;
    // The action-log path of a registered application (the "-log=" argument
    // of its uninstall command) into `buffer`; non-zero when found. 0 when the
    // application is not registered; a failure while reading the registry is
    // logged on the installer's console and answers 0.
    int32_t getApplicationLogFile(const char* name, char* buffer, int32_t size) override;
    int32_t addFirewallApplication(const char* applicationPath, const char* ruleName) override;
    int32_t removeFirewallApplication(const char* applicationPath) override;
    int32_t addFirewallPort(const FirewallPortRecord& record) override;
    int32_t removeFirewallPort(const FirewallPortRecord& record) override;

    // Environment variables (installer_environment.cpp): the process
    // environment, the values this process set and the persistent
    // environment, shared with whoever else holds the persistence handle.
    PlatformEnvironment& environment() { return environment_; }
    // Replaces the persistent environment (tests give one under a temporary root).
    void setEnvironmentPersistence(std::shared_ptr<EnvironmentPersistence> persistence);

    // True for a component without elevated privileges inside an installer
    // that has them: the process is root, but the component's programs run
    // as the user who started the installer (RUN_AS_ROOT included).
    bool runsChildrenAsUser() const { return childrenAsUser_; }

protected:
    bool childrenAsUser_ = false;
    PlatformEnvironment environment_{std::make_shared<EnvironmentPersistence>()};
    int32_t automated_ = 0;
    int32_t guiFlag_ = 0;
    RefString registryPath_;
    char configFile_[kInstallerPathSize] = {};
};
