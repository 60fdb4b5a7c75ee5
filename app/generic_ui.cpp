/*
 * Turns the mode text into a started input provider, fetching the answers file first when the text
 * is a URL. The provider gets only the path of the download, so the directory stays until the next
 * download or the destructor removes it. The download program is one setting shared by the whole
 * process and is read at each download, so a change must come before createInputProvider.
 */
#include "app/generic_ui.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/install_fs.h"
#include "foundation/process.h"

namespace {

std::string gDownloadProgram = "wget";

bool startsWith(const char* text, std::string_view prefix) {
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

void GenericUI::setDownloadProgram(const char* program) { gDownloadProgram = program != nullptr ? program : "wget"; }

GenericUI::~GenericUI() {
    // The provider was given the downloaded file's path, so it goes before the file does.
    provider_.reset();
    removeDownload();
}

void GenericUI::removeDownload() {
    if (downloadDirectory_.empty()) return;
    // rmdir takes only an empty directory, so the file must go first.
    const std::string file = downloadDirectory_ + "/config.xml";
    ::unlink(file.c_str());
    ::rmdir(downloadDirectory_.c_str());
    downloadDirectory_.clear();
}

std::string GenericUI::downloadAnswersFile(const char* url) {
    removeDownload();
    // A fixed name in /tmp could be planted or read by another user; the file
    // goes to a directory only this process can enter.
    char base[1024];
    getTmpDir(base, sizeof base);
    std::string pattern = std::string(base) + "/zyndo-config.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    downloadDirectory_ = pattern;
    const std::string file = downloadDirectory_ + "/config.xml";

    ZUtils::Process process;
    const RefString arguments[] = {RefString(url), RefString("-O"), RefString(file.c_str())};
    ErrorChain err;
    if (!process.create(gDownloadProgram.c_str(), 0, arguments, nullptr, nullptr, err)) {
        removeDownload();
        return {};
    }
    process.wait(-1);
    // wget creates the -O file even when the transfer fails, so the exit status decides, not the
    // file's existence.
    int32_t status = -1;
    if (!process.getExitCode(status, err) || status != 0) {
        removeDownload();
        return {};
    }
    return file;
}

int32_t GenericUI::createInputProvider(const char* mode) {
    const char* text = mode != nullptr ? mode : "";
    // Lives to the end of the function because text may point into it.
    std::string downloaded;
    bool fromFile = false;
    std::unique_ptr<InputProvider> next;
    if (std::strcmp(text, "uninstall") == 0) {
        next = std::make_unique<User>(1);
    } else if (std::strcmp(text, "autoUninstall") == 0) {
        next = std::make_unique<Automated>(nullptr, 1);
    } else if (std::strcmp(text, "autoInstall") == 0) {
        next = std::make_unique<Automated>(nullptr, 0);
    } else {
        if (startsWith(text, "http://") || startsWith(text, "https://") || startsWith(text, "ftp://")) {
            downloaded = downloadAnswersFile(text);
            text = downloaded.c_str();  // "" after a failed download: interactive
        }
        if (text[0] != '\0') {
            next = std::make_unique<Automated>(text, 0);
            fromFile = true;
        } else {
            next = std::make_unique<User>(0);
        }
    }
    provider_ = std::move(next);
    bool usable = provider_->start();
    if (!usable && fromFile) {
        provider_ = std::make_unique<User>(0);
        usable = provider_->start();
    }
    return usable ? 0 : 1;
}
