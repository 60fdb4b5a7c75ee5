// GenericUI: the base of the console and the graphical UI. It owns the
// console input provider, remembers the exit code set through setExitCode,
// the uninstall mode and the `ignoreErrors` setting, and holds the
// controller and the Installer (both borrowed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/input_provider.h"
#include "installer/core/installer_ui.h"

class Installer;
struct UserInterfaceContext;

// The start routine a UI's run operation calls once (userInterfaceCallback).
using StartRoutine = int32_t (*)(UserInterfaceContext* context);

class GenericUI : public InstallerUI {
public:
    GenericUI(int32_t uninstallMode, int32_t ignoreErrors)
        : uninstallMode_(uninstallMode), ignoreErrors_(ignoreErrors) {}
    // Deletes the provider and removes a downloaded answers file.
    ~GenericUI() override;

    void setController(InstallationController* controller) override { controller_ = controller; }
    InstallationController* getController() override { return controller_; }
    int32_t ignoresErrors() override { return ignoreErrors_; }
    const char* getName() override { return "GenericUI"; }
    void setExitCode(int32_t code) override {
        exitCode_ = code;
        exitCodeSet_ = true;
    }

    // Chooses and starts the input provider by `mode` (compared exactly):
    // "uninstall" interactive in uninstall mode; "autoUninstall" and
    // "autoInstall" unattended without a file; "http://", "https://" or
    // "ftp://" a URL whose answers file is downloaded with wget into a new
    // private directory; any other non-empty text an answers-file path; ""
    // interactive. An unattended provider for a file that fails to start is
    // replaced by an interactive one. 0 when the last started provider is
    // usable, else 1.
    int32_t createInputProvider(const char* mode);

    // Runs `routine` with `context` exactly once and answers the code set
    // through setExitCode when one was set, else the routine's result
    // (console) or the toolkit's (GUI).
    virtual int32_t run(StartRoutine routine, UserInterfaceContext* context, InstallationController* controller) = 0;

    InputProvider* getInputProvider() const { return provider_.get(); }
    void setInstaller(Installer* installer) { installer_ = installer; }
    Installer* getInstaller() const { return installer_; }
    int32_t getUninstallMode() const { return uninstallMode_; }
    bool isExitCodeSet() const { return exitCodeSet_; }
    int32_t getExitCode() const { return exitCode_; }
    // Puts back an exit code state read before (a page left backwards
    // takes back the code its triggers set).
    void restoreExitCode(bool set, int32_t code) {
        exitCodeSet_ = set;
        exitCode_ = code;
    }

    // The program that fetches a URL answers file ("wget", searched along
    // PATH); tests point it elsewhere.
    static void setDownloadProgram(const char* program);

protected:
    // The routine's result, unless an exit code was set.
    int32_t finalExitCode(int32_t routineResult) const { return exitCodeSet_ ? exitCode_ : routineResult; }

    int32_t exitCode_ = 0;
    bool exitCodeSet_ = false;
    std::unique_ptr<InputProvider> provider_;
    int32_t uninstallMode_ = 0;
    int32_t ignoreErrors_ = 0;
    InstallationController* controller_ = nullptr;
    Installer* installer_ = nullptr;

private:
    // Downloads `url` into a new private directory; the file's path, or ""
    // when the download failed.
    std::string downloadAnswersFile(const char* url);
    void removeDownload();

    std::string downloadDirectory_;
};
