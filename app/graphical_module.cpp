#include "app/graphical_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/startup.h"
#include "foundation/digest.h"
#include "installer/core/path_safety.h"
#include "installer/payload/payload_location.h"
#include "platform/main_display.h"
#include "platform/native_alert.h"

namespace {

using ModuleInit = int (*)(int);
using ModuleAlert = void (*)(const char*, const char*);

// The outcome of the one attempt of the process.
enum class ModuleState { NotTried, Loaded, Failed };
ModuleState gState = ModuleState::NotTried;
std::string gFailure;
void* gHandle = nullptr;

// The executable as a real path, "" when /proc is not there.
std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isTrustedOwner(unsigned owner, unsigned executableOwner) { return owner == 0 || owner == executableOwner; }

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool readAt(int fd, void* buffer, size_t size, int64_t offset) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A memory file for the module: executable where the kernel distinguishes
// (MFD_EXEC), sealable.
int createMemoryFile() {
    constexpr unsigned kExec = 0x0010U;  // MFD_EXEC, unknown to older headers and kernels
    int fd = ::memfd_create(kGraphicalModuleName, MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec);
    if (fd < 0 && errno == EINVAL) fd = ::memfd_create(kGraphicalModuleName, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    return fd;
}

// The module carried by the running executable, copied into a sealed memory
// file: its descriptor; -1 with `reason` empty when the executable carries
// none, with `reason` set when it carries one that cannot be used.
int openCarriedModule(std::string& reason) {
    reason.clear();
    const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (self < 0) {
        reason = std::string("the installer cannot read its own file: ") + std::strerror(errno);
        return -1;
    }
    struct stat info = {};
    if (::fstat(self, &info) != 0) {
        reason = std::string("the installer cannot read its own file: ") + std::strerror(errno);
        ::close(self);
        return -1;
    }
    // The carried part ends where the payload begins; an executable that
    // was never packed, or that was written back without its payload,
    // carries nothing after it.
    std::vector<int64_t> ends;
    if (isBinaryImageOffsetMarkerPatched()) {
        const PayloadOffsetResult base = readBinaryImageOffset("/proc/self/exe");
        if (base.found && base.offset > 0 && base.offset < info.st_size) ends.push_back(base.offset);
    }
    ends.push_back(info.st_size);
    int fd = -1;
    for (const int64_t end : ends) {
        EmbeddedModule module;
        if (findEmbeddedGraphicalModule(self, end, module, reason)) {
            fd = copyEmbeddedGraphicalModule(self, module, reason);
            break;
        }
        if (!reason.empty()) break;
    }
    ::close(self);
    return fd;
}

// The module beside an executable that carries none, opened and checked.
int openModuleBeside(std::string& reason) {
    const std::string executable = executablePath();
    struct stat executableInfo = {};
    if (executable.empty() || ::stat("/proc/self/exe", &executableInfo) != 0) {
        reason = "the installer's own path is unknown (/proc is not mounted)";
        return -1;
    }
    const std::string path = directoryOf(executable) + "/" + kGraphicalModuleName;
    struct stat link = {};
    if (::lstat(path.c_str(), &link) != 0) {
        reason = std::string("the installer carries no window module, and there is no ") + kGraphicalModuleName +
                 " beside " + executable;
        return -1;
    }
    return openGraphicalModuleFile(path, ::geteuid() == 0, executableInfo.st_uid, reason);
}

bool loadGraphicalModuleOnce(std::string& reason) {
    int fd = openCarriedModule(reason);
    if (fd >= 0) return loadGraphicalModuleFromDescriptor(fd, "the installer's window module", reason);
    if (!reason.empty()) return false;
    fd = openModuleBeside(reason);
    if (fd < 0) return false;
    return loadGraphicalModuleFromDescriptor(fd, directoryOf(executablePath()) + "/" + kGraphicalModuleName, reason);
}

}  // namespace

bool findEmbeddedGraphicalModule(int fd, int64_t end, EmbeddedModule& module, std::string& reason) {
    reason.clear();
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = std::string("cannot read the installer's file: ") + std::strerror(errno);
        return false;
    }
    if (end < 0 || end > info.st_size) {
        reason = "the window module's end " + std::to_string(end) + " lies outside the installer's " +
                 std::to_string(info.st_size) + " bytes";
        return false;
    }
    // No room for a footer, or no magic: the file carries no module.
    if (end < static_cast<int64_t>(kEmbeddedModuleFooterSize)) return false;
    char footer[kEmbeddedModuleFooterSize];
    const int64_t footerAt = end - static_cast<int64_t>(kEmbeddedModuleFooterSize);
    if (!readAt(fd, footer, sizeof footer, footerAt)) {
        reason = "cannot read the window module's footer at offset " + std::to_string(footerAt);
        return false;
    }
    const size_t magicSize = sizeof kEmbeddedModuleMagic - 1;
    if (std::memcmp(footer, kEmbeddedModuleMagic, magicSize) != 0) return false;
    uint64_t size = 0;
    for (size_t i = 0; i < 16; ++i) {
        const int digit = hexDigit(footer[magicSize + i]);
        if (digit < 0) {
            reason = "the window module's footer at offset " + std::to_string(footerAt) + " is damaged (its size)";
            return false;
        }
        size = size << 4 | static_cast<uint64_t>(digit);
    }
    for (size_t i = 0; i < 16; ++i) {
        const int high = hexDigit(footer[magicSize + 16 + 2 * i]);
        const int low = hexDigit(footer[magicSize + 16 + 2 * i + 1]);
        if (high < 0 || low < 0) {
            reason = "the window module's footer at offset " + std::to_string(footerAt) + " is damaged (its digest)";
            return false;
        }
        module.md5[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Compared before any subtraction that could go below the start.
    if (size == 0 || size > static_cast<uint64_t>(footerAt)) {
        reason = "the window module's size " + std::to_string(size) + " does not fit in the " +
                 std::to_string(footerAt) + " bytes before its footer";
        return false;
    }
    module.size = static_cast<int64_t>(size);
    module.offset = footerAt - module.size;
    return true;
}

int copyEmbeddedGraphicalModule(int fd, const EmbeddedModule& module, std::string& reason) {
    const int memory = createMemoryFile();
    if (memory < 0) {
        reason = std::string("no memory file for the window module: ") + std::strerror(errno);
        return -1;
    }
    const auto fail = [&](std::string text) {
        reason = std::move(text);
        ::close(memory);
        return -1;
    };
    // What is digested is what is written: each chunk is read once, into
    // the buffer that both the digest and the memory file take.
    constexpr size_t kChunk = 1 << 20;
    std::vector<uint8_t> buffer(kChunk);
    Md5Context context;
    md5Init(&context);
    for (int64_t done = 0; done < module.size;) {
        const auto part = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), module.size - done));
        if (!readAt(fd, buffer.data(), part, module.offset + done)) {
            return fail("cannot read the window module at offset " + std::to_string(module.offset + done));
        }
        md5Update(&context, buffer.data(), static_cast<uint32_t>(part));
        if (!writeAll(memory, buffer.data(), part)) {
            return fail(std::string("cannot copy the window module into memory: ") + std::strerror(errno));
        }
        done += static_cast<int64_t>(part);
    }
    uint8_t digest[16];
    md5Final(digest, &context);
    if (std::memcmp(digest, module.md5, sizeof digest) != 0) {
        return fail("the window module carried at offset " + std::to_string(module.offset) +
                    " does not match its digest (a damaged download?)");
    }
    // From here on nobody, this process included, can change the copy.
    if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return fail(std::string("cannot seal the window module's copy: ") + std::strerror(errno));
    }
    return memory;
}

bool isTrustedModuleFile(int fd, unsigned executableOwner, std::string& reason) {
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!isTrustedOwner(info.st_uid, executableOwner)) {
        reason = "owned by user " + std::to_string(info.st_uid) + ", not by root or by the installer's owner";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "writable by other users";
        return false;
    }
    return true;
}

int openGraphicalModuleFile(const std::string& path, bool asRoot, unsigned executableOwner, std::string& reason) {
    if (asRoot) {
        // Root loads only what no other user could have put there or
        // changed: the walk holds each folder it checked and opens the next
        // level from it.
        bool missing = false;
        std::string why;
        const int fd = openRootOnlyRecord(path.c_str(), false, why, missing);
        if (fd < 0) reason = path + ": " + why;
        return fd;
    }
    struct stat link = {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !isTrustedOwner(link.st_uid, executableOwner)) {
        // A symbolic link is followed only when it belongs to someone the
        // file it leads to would have to belong to anyway.
        reason = path + ": a symbolic link of user " + std::to_string(link.st_uid) +
                 ", not of root or of the installer's owner";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = path + ": " + std::strerror(errno);
        return -1;
    }
    std::string why;
    if (!isTrustedModuleFile(fd, executableOwner, why)) {
        reason = path + ": " + why;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool loadGraphicalModuleFromDescriptor(int fd, const std::string& name, std::string& reason) {
    // The loader opens the file that `fd` holds, not whatever the name of
    // the checked file leads to by now.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    // Every symbol is resolved now, so that a module of another build fails
    // here with the missing name instead of in the middle of the run.
    void* handle = ::dlopen(held.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        reason = name + ": " + (error != nullptr ? error : "cannot be loaded");
        ::close(fd);
        return false;
    }
    auto init = reinterpret_cast<ModuleInit>(::dlsym(handle, kGraphicalModuleInitSymbol));
    if (init == nullptr) {
        reason = name + ": not the installer's graphical module (no " + kGraphicalModuleInitSymbol + ")";
        return false;
    }
    if (init(kGraphicalModuleInterface) != 0) {
        reason = name + ": built for another version of the installer";
        return false;
    }
    // The toolkit's libraries register types and exit handlers: the module,
    // and the descriptor it was loaded from, stay until the process ends.
    gHandle = handle;
    return true;
}

bool loadGraphicalModuleFrom(const std::string& path, std::string& reason) {
    struct stat executableInfo = {};
    if (::stat("/proc/self/exe", &executableInfo) != 0) executableInfo.st_uid = 0;
    const int fd = openGraphicalModuleFile(path, ::geteuid() == 0, executableInfo.st_uid, reason);
    if (fd < 0) return false;
    return loadGraphicalModuleFromDescriptor(fd, path, reason);
}

bool loadGraphicalModule(std::string& reason) {
    if (gState == ModuleState::NotTried) {
        gState = loadGraphicalModuleOnce(gFailure) ? ModuleState::Loaded : ModuleState::Failed;
    }
    if (gState == ModuleState::Failed) reason = gFailure;
    return gState == ModuleState::Loaded;
}

void showNativeAlertThroughModule(const char* title, const char* text) {
    if (hasMainDisplay()) {
        std::string reason;
        if (loadGraphicalModule(reason)) {
            auto alert = reinterpret_cast<ModuleAlert>(::dlsym(gHandle, kGraphicalModuleAlertSymbol));
            if (alert != nullptr) {
                alert(title, text);
                return;
            }
            reason = std::string("the module has no ") + kGraphicalModuleAlertSymbol;
        }
        std::fprintf(stderr, "WARNING: The graphical user interface could not be loaded (%s).\n", reason.c_str());
    }
    std::fprintf(stderr, "%s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    std::fflush(stderr);
}

void useGraphicalModule() {
    setGraphicalUILoader(loadGraphicalModule);
    setNativeAlertHandler(showNativeAlertThroughModule);
}
