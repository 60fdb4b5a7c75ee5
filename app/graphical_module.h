// The window UI as a module loaded at run time. The toolkit (wxWidgets over
// GTK) brings some ninety shared libraries with it; kept out of the
// executable's own start-up, console, unattended, unpack-only, uninstall and
// information runs start without loading any of them.
//
// The module holds the graphical front end and its controls only. It takes
// every engine function and global from the executable, which is linked with
// all of the engine's objects and exports its symbols, so the process has
// one copy of each (one Installer registry, one UI factory).
//
// Where it comes from: the installer carries it inside its own file. The
// build appends the module's bytes and a footer to the linked executable:
//
//   [program][module bytes][footer][payload, checksum trailer: packed only]
//
// The footer is kEmbeddedModuleFooterSize ASCII bytes: the magic
// kEmbeddedModuleMagic, the module's size as 16 lowercase hexadecimal
// digits, and the MD5 digest of its bytes as 32 lowercase hexadecimal
// digits. It ends where the payload begins (the base patched into the
// start-up marker), or at the end of an executable that carries no payload
// (never packed, or written back without its payload).
// A window run reads the module from the running executable, copies it into
// a sealed memory file and loads that file through /proc/self/fd/N: the
// bytes loaded are the bytes read and checked, whatever happens on disk
// afterwards.
//
// Only an executable that carries no module (a developer's build) looks for
// zyndo-gui.so beside its real file. That file is opened once, checked
// through the descriptor and loaded through the same descriptor. As root it
// must be root's, writable by nobody else, in folders that are root's and
// writable by nobody else up to "/"; otherwise it must belong to root or to
// the executable's owner and be writable by nobody else.
//
// Called on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr const char* kGraphicalModuleName = "zyndo-gui.so";

// The footer that ends a carried module (see above).
inline constexpr size_t kEmbeddedModuleFooterSize = 64;
inline constexpr const char kEmbeddedModuleMagic[] = "ZYNDO-GUI-MODULE";

// The calling convention the executable and the module agree on; a module
// built for another one refuses to start.
inline constexpr int kGraphicalModuleInterface = 1;

// The entry points the module exports (C names, looked up with dlsym):
//   int zyndoGraphicalModuleInit(int interface): registers the window UI
//       with the start-up layer; 0 on success, non-zero for a module built
//       for another interface.
//   void zyndoGraphicalModuleAlert(const char* title, const char* text): the
//       alert shown before any UI exists, as a message box.
inline constexpr const char* kGraphicalModuleInitSymbol = "zyndoGraphicalModuleInit";
inline constexpr const char* kGraphicalModuleAlertSymbol = "zyndoGraphicalModuleAlert";

// A module carried inside a file: its place and the digest of its bytes.
struct EmbeddedModule {
    int64_t offset = 0;
    int64_t size = 0;
    uint8_t md5[16] = {};
};

// Looks for the footer of a carried module ending at `end` in the open file
// `fd` (the payload base, or the file's size for a file without payload).
// True with the module's place in `module` when a well-formed footer is
// there and the module lies inside the file. False with `reason` empty when
// there is no footer (the file carries no module); false with `reason` set
// when the footer is damaged, `end` lies outside the file or the module
// would start before the file does.
bool findEmbeddedGraphicalModule(int fd, int64_t end, EmbeddedModule& module, std::string& reason);

// Copies the carried module `module` of the open file `fd` into a new memory
// file, checks its digest on the bytes copied and seals the memory file
// against any change. Answers the memory file's descriptor (close-on-exec),
// or -1 with `reason` (a short read, a digest that does not match: a damaged
// download, no memory file from the kernel).
int copyEmbeddedGraphicalModule(int fd, const EmbeddedModule& module, std::string& reason);

// Whether the file open as `fd` may be loaded by a process whose executable
// belongs to `executableOwner` when not run as root: a regular file owned by
// root or by that owner, writable by nobody else. A module planted by
// another user beside an installer in a shared folder (/tmp, a download
// folder) is never run. False with the reason in `reason`.
bool isTrustedModuleFile(int fd, unsigned executableOwner, std::string& reason);

// Opens the module file at `path` for loading and checks it through the
// descriptor: as root (`asRoot`) by the walk from "/" described above,
// otherwise by isTrustedModuleFile against `executableOwner`. Answers the
// checked descriptor (close-on-exec), or -1 with `reason` naming the path
// and why.
int openGraphicalModuleFile(const std::string& path, bool asRoot, unsigned executableOwner, std::string& reason);

// Loads the module open as `fd` through /proc/self/fd/N and runs its
// registration. The descriptor stays open for the life of the process (the
// module is never unloaded). `name` names the module in `reason`. False when
// the module cannot be loaded (a library it needs is missing, a symbol is
// unresolved), is no module of this installer or refuses the interface;
// `fd` is closed then.
bool loadGraphicalModuleFromDescriptor(int fd, const std::string& name, std::string& reason);

// Loads the module of this executable (at most once per process; later calls
// answer the first result): the one it carries, else the one beside it.
// False with a one-line reason when there is none, it is damaged, not
// trusted, cannot be loaded or refuses the interface.
bool loadGraphicalModule(std::string& reason);

// openGraphicalModuleFile on `path` for this process (root or not, this
// executable's owner), then loadGraphicalModuleFromDescriptor.
bool loadGraphicalModuleFrom(const std::string& path, std::string& reason);

// The alert before any UI exists: a message box through the module when a
// display is there and the module loads, otherwise the line "title: text" on
// standard error (after a line saying why the module is not used).
void showNativeAlertThroughModule(const char* title, const char* text);

// Makes the process use the module: the start-up layer loads it for window
// runs, and the alert goes through it. Called once from main().
void useGraphicalModule();
