// An Installer for the tests of the installer core: the class is abstract
// (the platform class of the actions layer supplies what changes the
// system), so the core's tests use this one, whose platform operations
// change nothing: no installation is registered or found, nothing is run,
// modified or created, and the answers-file path is only stored. Sub-
// installers are made of the same class.
#pragma once

#include <cstdint>
#include <string>

#include "installer/core/installer.h"

class InstallerDouble : public Installer {
public:
    explicit InstallerDouble(uint8_t adminAccess = 0) : Installer(adminAccess) {}

    Installer* createSubInstaller(uint8_t adminAccess) override { return new InstallerDouble(adminAccess); }
    int32_t countInstallations() override { return 0; }
    bool killProcesses(const char*, int32_t, const char*) override { return false; }
    bool modifyEnvironmentVariable(const char*, const char*, int32_t, StringBuffer*, InstallerUI*, int32_t) override {
        return false;
    }
    bool undoEnvironmentChange(const char*) override { return false; }
    bool saveEnvironment() override { return false; }
    bool modifyIniFile(const char*, const char*, const char*, const char*, int32_t, char* record, int32_t recordSize,
                       InstallerUI*, bool, const char*) override {
        if (record != nullptr && recordSize > 0) record[0] = '\0';
        return false;
    }
    bool undoIniFileChange(const char*, InstallerUI*) override { return false; }
    bool modifyFile(const char*, const char*, int32_t, char* record, int32_t recordSize, InstallerUI*) override {
        if (record != nullptr && recordSize > 0) record[0] = '\0';
        return false;
    }
    bool undoFileModification(const char*, InstallerUI*) override { return false; }
    bool createShortcut(int32_t, const char*, const char*, const char*, const char*, const char*, const char*,
                        char* record, int32_t recordSize, InstallerUI*, bool) override {
        if (record != nullptr && recordSize > 0) record[0] = '\0';
        return false;
    }
    bool removeShortcut(const char*, InstallerUI*) override { return false; }
    void runProgram(ErrorChain& err, const char* program, const RefString*, int32_t, uint32_t, const char*,
                    InstallerUI*, int32_t, RefString*, RunProgramOptions*) override {
        makeError(err, "runProgram", -1, "The test installer runs no program (%s)", program == nullptr ? "" : program);
    }
    bool copyFile(const char*, const char*) override { return false; }
    // As the platform class: a null path changes nothing.
    void setConfigFile(const char* path) override {
        if (path != nullptr) configFile_ = path;
    }
    bool getConfigFile(char* buffer, int32_t size) override {
        if (buffer == nullptr || size <= 0) return true;
        copyTextSlot(buffer, size, configFile_.c_str());
        return true;
    }
    int32_t addFirewallApplication(const char*, const char*) override { return -1; }
    int32_t removeFirewallApplication(const char*) override { return -1; }
    int32_t addFirewallPort(const FirewallPortRecord&) override { return -1; }
    int32_t removeFirewallPort(const FirewallPortRecord&) override { return -1; }

private:
    std::string configFile_;
};
