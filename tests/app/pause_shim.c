/* A pause for the race tests, loaded into the installer with LD_PRELOAD:
 * once the installer has removed (or is about to create, has opened, is
 * about to remove as directories: ZYNDO_PAUSE_ON) as many files whose names
 * begin with the given prefix as the test asks, it creates the marker file
 * and waits until the test has removed it again (60 s at most), so that the
 * test can act as a user racing the installer would, between two files,
 * every time.
 *
 *   ZYNDO_PAUSE_PREFIX  the beginning of the names counted
 *   ZYNDO_PAUSE_AFTER   the count after which the installer waits
 *   ZYNDO_PAUSE_MARKER  the marker file
 *   ZYNDO_PAUSE_ON      what is counted: "remove" (the default) files
 *                       removed; "create" files about to be created;
 *                       "open" files opened without being created;
 *                       "rmdir" directories about to be removed
 *
 * The variables are removed from the environment at start, so that the
 * programs the installer starts run without the pause. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/types.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char prefix[256];
static char marker[PATH_MAX];
static long after;
static long counted;
enum { ON_REMOVE, ON_CREATE, ON_OPEN, ON_RMDIR };
static int on;

static void copy_env(const char* name, char* out, size_t size) {
    const char* value = getenv(name);
    if (value == NULL) return;
    strncpy(out, value, size - 1);
    out[size - 1] = '\0';
}

__attribute__((constructor)) static void pause_init(void) {
    char text[64] = "";
    copy_env("ZYNDO_PAUSE_PREFIX", prefix, sizeof prefix);
    copy_env("ZYNDO_PAUSE_MARKER", marker, sizeof marker);
    copy_env("ZYNDO_PAUSE_AFTER", text, sizeof text);
    after = strtol(text, NULL, 10);
    text[0] = '\0';
    copy_env("ZYNDO_PAUSE_ON", text, sizeof text);
    on = strcmp(text, "create") == 0 ? ON_CREATE
         : strcmp(text, "open") == 0  ? ON_OPEN
         : strcmp(text, "rmdir") == 0 ? ON_RMDIR
                                      : ON_REMOVE;
    unsetenv("ZYNDO_PAUSE_ON");
    unsetenv("ZYNDO_PAUSE_PREFIX");
    unsetenv("ZYNDO_PAUSE_MARKER");
    unsetenv("ZYNDO_PAUSE_AFTER");
}

static void reached(const char* path) {
    if (prefix[0] == '\0' || marker[0] == '\0' || after <= 0 || path == NULL) return;
    const char* slash = strrchr(path, '/');
    const char* name = slash != NULL ? slash + 1 : path;
    if (strncmp(name, prefix, strlen(prefix)) != 0) return;
    if (__atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST) != after) return;
    int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    for (int waited = 0; waited < 6000 && access(marker, F_OK) == 0; ++waited) usleep(10000);
}

int unlink(const char* path) {
    static int (*real)(const char*);
    if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    const int result = real(path);
    if (result == 0 && on == ON_REMOVE) reached(path);
    return result;
}

int rmdir(const char* path) {
    static int (*real)(const char*);
    if (real == NULL) real = (int (*)(const char*))dlsym(RTLD_NEXT, "rmdir");
    if (on == ON_RMDIR) reached(path);
    return real(path);
}

int unlinkat(int directory, const char* path, int flags) {
    static int (*real)(int, const char*, int);
    if (real == NULL) real = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    if (on == ON_RMDIR && (flags & AT_REMOVEDIR)) reached(path);
    const int result = real(directory, path, flags);
    if (result == 0 && on == ON_REMOVE && !(flags & AT_REMOVEDIR)) reached(path);
    return result;
}

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    if (on == ON_CREATE && (flags & O_CREAT)) reached(path);
    const int result = real(path, flags, mode);
    if (on == ON_OPEN && result >= 0 && !(flags & O_CREAT)) reached(path);
    return result;
}

int openat(int directory, const char* path, int flags, ...) {
    static int (*real)(int, const char*, int, ...);
    if (real == NULL) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    if (on == ON_CREATE && (flags & O_CREAT)) reached(path);
    const int result = real(directory, path, flags, mode);
    if (on == ON_OPEN && result >= 0 && !(flags & O_CREAT)) reached(path);
    return result;
}
