/* A fault injector for the crash tests, loaded into the installer with
 * LD_PRELOAD: it counts the calls that change the watched folders (creating,
 * writing, renaming, removing, linking, changing modes and owners of paths
 * below them) and, at the step the test names, kills the process just
 * before the call (SIGKILL, as an operator or a crash would) or makes that
 * call fail with ENOSPC (a full disk).
 *
 *   ZYNDO_FAULT_WATCH  folders, separated by ':' ("/opt:/etc")
 *   ZYNDO_FAULT_STEP   the 1-based step to act on (unset or 0: only count)
 *   ZYNDO_FAULT_MODE   "kill" (default) or "enospc"; enospc acts on the first
 *                      allocating call (create, write, mkdir, link, rename)
 *                      at or after the step; "interrupt" sends the process
 *                      SIGINT (CTRL-C) before the step's call and lets it go
 *                      on
 *   ZYNDO_FAULT_COUNT  a file that receives the number of steps counted when
 *                      the process ends normally
 *   ZYNDO_FAULT_HOLD   with ZYNDO_FAULT_MODE=hold: a folder. At the step the
 *                      process creates <folder>/held and waits until
 *                      <folder>/release exists; when that holds "kill" it
 *                      is killed there, else it goes on (a second installer
 *                      can be started meanwhile and released at that step)
 *   ZYNDO_FAULT_LOCK_WAIT  a file created the first time a non-blocking flock
 *                      finds the lock taken (the installer waits for another)
 *   ZYNDO_FAULT_PATH   enospc mode: only a call on a path holding this text
 *                      fails (the first allocating one at or after the step)
 *   ZYNDO_FAULT_SYNCFS "EIO" or "ENOSPC": every syncfs of a watched folder
 *                      fails so (what a full disk or a failing one reports
 *                      when the written data cannot be put on it)
 *
 *   ZYNDO_FAULT_DIRTY  kill mode: a file that receives, at the kill, what a
 *                      power cut at that moment would lose: one line
 *                      "<size> TAB <path>" for each watched file written
 *                      since its last fsync (or syncfs), <size> being its
 *                      length at that sync (0 for a file made or emptied
 *                      since, and for one that a rename put in place while
 *                      its content was not synced). The test cuts those
 *                      files back to that length, as the disk would hold
 *                      them after the power came back.
 *   ZYNDO_FAULT_PATH   kill mode: only calls on a path holding this text are
 *                      counted as steps
 *
 * The variables are removed from the environment at start, so that the
 * programs the installer starts run without the injector. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static char watch[4096];
static long target_step;
static int enospc_mode;
static int hold_mode;
static int interrupt_mode;
static char hold_dir[PATH_MAX];
static char lock_wait_file[PATH_MAX];
static int lock_wait_noted;
static int syncfs_error;
static char fault_path[PATH_MAX];
static char count_file[PATH_MAX];
static long steps;
static int enabled;
static int fired;
static char last_path[PATH_MAX];  /* the watched path of the call being counted */
static char dirty_file[PATH_MAX];

/* The watched files written since their last sync (ZYNDO_FAULT_DIRTY). */
#define MAX_TRACKED 4096
struct tracked {
    char path[PATH_MAX];
    long long synced;  /* its length at its last sync */
    int dirty;         /* written since */
};
static struct tracked* tracked_files;
static int tracked_count;
static pthread_mutex_t tracked_lock = PTHREAD_MUTEX_INITIALIZER;

static void copy_env(const char* name, char* out, size_t size) {
    const char* value = getenv(name);
    if (value == NULL) return;
    strncpy(out, value, size - 1);
    out[size - 1] = '\0';
}

__attribute__((constructor)) static void fault_init(void) {
    char text[64] = "";
    copy_env("ZYNDO_FAULT_WATCH", watch, sizeof watch);
    copy_env("ZYNDO_FAULT_STEP", text, sizeof text);
    target_step = strtol(text, NULL, 10);
    text[0] = '\0';
    copy_env("ZYNDO_FAULT_MODE", text, sizeof text);
    enospc_mode = strcmp(text, "enospc") == 0;
    hold_mode = strcmp(text, "hold") == 0;
    interrupt_mode = strcmp(text, "interrupt") == 0;
    copy_env("ZYNDO_FAULT_COUNT", count_file, sizeof count_file);
    copy_env("ZYNDO_FAULT_HOLD", hold_dir, sizeof hold_dir);
    copy_env("ZYNDO_FAULT_LOCK_WAIT", lock_wait_file, sizeof lock_wait_file);
    copy_env("ZYNDO_FAULT_PATH", fault_path, sizeof fault_path);
    copy_env("ZYNDO_FAULT_DIRTY", dirty_file, sizeof dirty_file);
    if (dirty_file[0] != '\0') tracked_files = calloc(MAX_TRACKED, sizeof *tracked_files);
    text[0] = '\0';
    copy_env("ZYNDO_FAULT_SYNCFS", text, sizeof text);
    syncfs_error = strcmp(text, "EIO") == 0 ? EIO : strcmp(text, "ENOSPC") == 0 ? ENOSPC : 0;
    enabled = watch[0] != '\0';
    unsetenv("ZYNDO_FAULT_WATCH");
    unsetenv("ZYNDO_FAULT_STEP");
    unsetenv("ZYNDO_FAULT_MODE");
    unsetenv("ZYNDO_FAULT_COUNT");
    unsetenv("ZYNDO_FAULT_HOLD");
    unsetenv("ZYNDO_FAULT_LOCK_WAIT");
    unsetenv("ZYNDO_FAULT_SYNCFS");
    unsetenv("ZYNDO_FAULT_PATH");
    unsetenv("ZYNDO_FAULT_DIRTY");
    unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) static void fault_end(void) {
    if (!enabled || count_file[0] == '\0') return;
    int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    ssize_t (*real_write)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    int fd = real_open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    int length = snprintf(text, sizeof text, "%ld\n", steps);
    (void)real_write(fd, text, (size_t)length);
    close(fd);
}

/* Whether `path` (absolute, or relative to `dirfd`) lies below a watched folder. */
static int watched_path(int dirfd, const char* path) {
    if (!enabled || path == NULL) return 0;
    char full[PATH_MAX];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[PATH_MAX];
        char link[64];
        if (dirfd == AT_FDCWD) {
            if (getcwd(base, sizeof base) == NULL) return 0;
        } else {
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            ssize_t n = readlink(link, base, sizeof base - 1);
            if (n < 0) return 0;
            base[n] = '\0';
        }
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    const char* item = watch;
    while (*item != '\0') {
        const char* end = strchr(item, ':');
        size_t length = end != NULL ? (size_t)(end - item) : strlen(item);
        if (length > 0 && strncmp(full, item, length) == 0 && (full[length] == '/' || full[length] == '\0')) {
            snprintf(last_path, sizeof last_path, "%s", full);
            return 1;
        }
        if (end == NULL) break;
        item = end + 1;
    }
    return 0;
}

static int watched_fd(int fd) {
    if (!enabled || fd < 0) return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return path[0] == '/' && watched_path(AT_FDCWD, path);
}

/* The tracked entry of `path`, made when `create` (NULL when full). Called
 * with tracked_lock held. */
static struct tracked* tracked_entry(const char* path, int create) {
    for (int k = 0; k < tracked_count; ++k)
        if (strcmp(tracked_files[k].path, path) == 0) return &tracked_files[k];
    if (!create || tracked_count >= MAX_TRACKED) return NULL;
    struct tracked* entry = &tracked_files[tracked_count++];
    snprintf(entry->path, sizeof entry->path, "%s", path);
    entry->synced = 0;
    entry->dirty = 0;
    return entry;
}

static long long size_of(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 ? (long long)info.st_size : 0;
}

/* The absolute path an open descriptor names, "" when none. */
static void fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

/* A watched file is opened for writing: made or emptied, it holds nothing
 * synced; otherwise what it holds counts as synced until written. */
static void track_open(const char* path, int flags, int existed) {
    if (tracked_files == NULL || path[0] != '/') return;
    pthread_mutex_lock(&tracked_lock);
    struct tracked* entry = tracked_entry(path, 0);
    if (entry == NULL) {
        entry = tracked_entry(path, 1);
        if (entry != NULL) entry->synced = existed && (flags & O_TRUNC) == 0 ? size_of(path) : 0;
    }
    if (entry != NULL && ((flags & O_TRUNC) != 0 || !existed)) entry->dirty = 1;
    pthread_mutex_unlock(&tracked_lock);
}

static void track_write(int fd) {
    if (tracked_files == NULL) return;
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    if (path[0] != '/') return;
    pthread_mutex_lock(&tracked_lock);
    struct tracked* entry = tracked_entry(path, 0);
    if (entry == NULL) {
        entry = tracked_entry(path, 1);
        if (entry != NULL) entry->synced = size_of(path);
    }
    if (entry != NULL) entry->dirty = 1;
    pthread_mutex_unlock(&tracked_lock);
}

static void track_sync(int fd) {
    if (tracked_files == NULL) return;
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    pthread_mutex_lock(&tracked_lock);
    struct tracked* entry = tracked_entry(path, 0);
    if (entry != NULL) {
        entry->synced = size_of(path);
        entry->dirty = 0;
    }
    pthread_mutex_unlock(&tracked_lock);
}

static void track_sync_all(void) {
    if (tracked_files == NULL) return;
    pthread_mutex_lock(&tracked_lock);
    for (int k = 0; k < tracked_count; ++k) {
        tracked_files[k].synced = size_of(tracked_files[k].path);
        tracked_files[k].dirty = 0;
    }
    pthread_mutex_unlock(&tracked_lock);
}

/* A rename moves the entry: a file whose content was not synced takes the
 * target's place with nothing of it on the disk. */
static void track_rename(const char* from, const char* to) {
    if (tracked_files == NULL || from[0] != '/' || to[0] != '/') return;
    pthread_mutex_lock(&tracked_lock);
    struct tracked* source = tracked_entry(from, 0);
    struct tracked* target = tracked_entry(to, source != NULL);
    if (source != NULL && target != NULL) {
        target->dirty = source->dirty;
        target->synced = source->dirty ? 0 : source->synced;
        source->path[0] = '\0';
    } else if (target != NULL) {
        /* An untracked (synced) file now stands there. */
        target->synced = size_of(to);
        target->dirty = 0;
    }
    pthread_mutex_unlock(&tracked_lock);
}

static void track_unlink(const char* path) {
    if (tracked_files == NULL || path[0] != '/') return;
    pthread_mutex_lock(&tracked_lock);
    struct tracked* entry = tracked_entry(path, 0);
    if (entry != NULL) entry->path[0] = '\0';
    pthread_mutex_unlock(&tracked_lock);
}

/* The absolute path of `path` (relative to `dirfd`), with a leading
 * "/proc/self/fd/N/" (how the installer reaches a held folder) resolved to
 * the folder it names; 0 when it cannot be told. */
static int real_path_of(int dirfd, const char* path, char* out, size_t size) {
    char full[PATH_MAX];
    if (path == NULL) return 0;
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (getcwd(base, sizeof base) == NULL) return 0;
        } else {
            fd_path(dirfd, base, sizeof base);
            if (base[0] != '/') return 0;
        }
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    const char* prefix = "/proc/self/fd/";
    if (strncmp(full, prefix, strlen(prefix)) == 0) {
        char* end = NULL;
        long fd = strtol(full + strlen(prefix), &end, 10);
        char folder[PATH_MAX];
        fd_path((int)fd, folder, sizeof folder);
        if (folder[0] != '/' || end == NULL) return 0;
        snprintf(out, size, "%s%s", folder, end);
    } else {
        snprintf(out, size, "%s", full);
    }
    return 1;
}

static int in_watch(const char* full) {
    const char* item = watch;
    while (*item != '\0') {
        const char* end = strchr(item, ':');
        size_t length = end != NULL ? (size_t)(end - item) : strlen(item);
        if (length > 0 && strncmp(full, item, length) == 0 && (full[length] == '/' || full[length] == '\0')) return 1;
        if (end == NULL) break;
        item = end + 1;
    }
    return 0;
}

static void track_renamed(int fromfd, const char* from, int tofd, const char* to) {
    char source[PATH_MAX];
    char target[PATH_MAX];
    if (tracked_files == NULL || !real_path_of(fromfd, from, source, sizeof source) ||
        !real_path_of(tofd, to, target, sizeof target) || !in_watch(target))
        return;
    track_rename(source, target);
}

static void track_unlinked(int dirfd, const char* path) {
    char full[PATH_MAX];
    if (tracked_files != NULL && real_path_of(dirfd, path, full, sizeof full)) track_unlink(full);
}

/* At the kill: what a power cut would lose, for the test. */
static void write_dirty(void) {
    if (tracked_files == NULL) return;
    int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    ssize_t (*real_write)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    int fd = real_open(dirty_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    pthread_mutex_lock(&tracked_lock);
    for (int k = 0; k < tracked_count; ++k) {
        if (tracked_files[k].path[0] == '\0' || !tracked_files[k].dirty) continue;
        char line[PATH_MAX + 32];
        int length = snprintf(line, sizeof line, "%lld\t%s\n", tracked_files[k].synced, tracked_files[k].path);
        if (length > 0 && (size_t)length < sizeof line) (void)real_write(fd, line, (size_t)length);
    }
    pthread_mutex_unlock(&tracked_lock);
    close(fd);
}

/* Says on standard error which call the injector acted on. */
static void tell(const char* action, const char* call) {
    char line[PATH_MAX + 128];
    int length = snprintf(line, sizeof line, "zyndo-fault: %s at step %ld: %s %s\n", action, steps, call, last_path);
    if (length > 0) {
        ssize_t (*real_write)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
        (void)real_write(2, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    }
}

/* Creates `path` (empty). */
static void create_mark(const char* path) {
    int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    int fd = real_open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

/* Hold mode at its step: says so, waits to be released, then is killed or
 * goes on. A release that never comes ends the process after a minute, so a
 * failed test leaves nothing running. */
static void hold_here(const char* call) {
    char held[PATH_MAX + 8];
    char release[PATH_MAX + 8];
    snprintf(held, sizeof held, "%s/held", hold_dir);
    snprintf(release, sizeof release, "%s/release", hold_dir);
    create_mark(held);
    for (int waited = 0; access(release, F_OK) != 0; ++waited) {
        if (waited > 6000) kill(getpid(), SIGKILL);
        usleep(10000);
    }
    int (*real_open)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    char word[8] = "";
    int fd = real_open(release, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, word, sizeof word - 1);
        word[n > 0 ? n : 0] = '\0';
        close(fd);
    }
    if (strncmp(word, "kill", 4) == 0) {
        tell("killed", call);
        kill(getpid(), SIGKILL);
    }
}

/* One counted step; answers nonzero when the call is to fail with ENOSPC. */
#define step(allocating) step_in(allocating, __func__)
static int step_in(int allocating, const char* call) {
    /* Kill mode with a path: only the calls on that path are steps. */
    if (!enospc_mode && !hold_mode && !interrupt_mode && fault_path[0] != '\0' &&
        strstr(last_path, fault_path) == NULL)
        return 0;
    ++steps;
    if (target_step <= 0 || fired) return 0;
    if (interrupt_mode) {
        if (steps == target_step) {
            fired = 1;
            tell("SIGINT", call);
            kill(getpid(), SIGINT);
        }
        return 0;
    }
    if (hold_mode) {
        if (steps == target_step) {
            fired = 1;
            hold_here(call);
        }
        return 0;
    }
    if (!enospc_mode) {
        if (steps == target_step) {
            fired = 1;
            tell("killed", call);
            write_dirty();
            kill(getpid(), SIGKILL);
        }
        return 0;
    }
    if (steps >= target_step && allocating && (fault_path[0] == '\0' || strstr(last_path, fault_path) != NULL)) {
        fired = 1;
        tell("ENOSPC", call);
        return 1;
    }
    return 0;
}

#define REAL(name) \
    static __typeof__(name)* real_##name; \
    if (real_##name == NULL) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

static int open_common(int dirfd, const char* path, int flags, mode_t mode, int at, int large) {
    const int watched = changes(flags) && watched_path(dirfd, path);
    if (watched && step((flags & O_CREAT) != 0)) {
        errno = ENOSPC;
        return -1;
    }
    char full[PATH_MAX];
    int existed = 1;
    if (watched && tracked_files != NULL) {
        snprintf(full, sizeof full, "%s", last_path);
        struct stat info;
        existed = lstat(full, &info) == 0;
    }
    int fd;
    if (at) {
        if (large) {
            REAL(openat64);
            fd = real_openat64(dirfd, path, flags, mode);
        } else {
            REAL(openat);
            fd = real_openat(dirfd, path, flags, mode);
        }
    } else if (large) {
        REAL(open64);
        fd = real_open64(path, flags, mode);
    } else {
        REAL(open);
        fd = real_open(path, flags, mode);
    }
    if (fd >= 0 && watched && tracked_files != NULL) track_open(full, flags, existed);
    return fd;
}

#define MODE_ARG(flags) \
    mode_t mode = 0; \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { \
        va_list args; va_start(args, flags); mode = va_arg(args, mode_t); va_end(args); \
    }

int open(const char* path, int flags, ...) { MODE_ARG(flags); return open_common(AT_FDCWD, path, flags, mode, 0, 0); }
int open64(const char* path, int flags, ...) { MODE_ARG(flags); return open_common(AT_FDCWD, path, flags, mode, 0, 1); }
int openat(int dirfd, const char* path, int flags, ...) { MODE_ARG(flags); return open_common(dirfd, path, flags, mode, 1, 0); }
int openat64(int dirfd, const char* path, int flags, ...) { MODE_ARG(flags); return open_common(dirfd, path, flags, mode, 1, 1); }
int creat(const char* path, mode_t mode) { return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 0, 0); }

ssize_t write(int fd, const void* data, size_t size) {
    REAL(write);
    if (size > 0 && fd > 2 && watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && fd > 2 && watched_fd(fd)) track_write(fd);
    return real_write(fd, data, size);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    REAL(pwrite);
    if (size > 0 && watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && fd > 2 && watched_fd(fd)) track_write(fd);
    return real_pwrite(fd, data, size, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    REAL(pwrite64);
    if (size > 0 && watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && fd > 2 && watched_fd(fd)) track_write(fd);
    return real_pwrite64(fd, data, size, offset);
}
ssize_t writev(int fd, const struct iovec* vector, int count) {
    REAL(writev);
    if (fd > 2 && watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && fd > 2 && watched_fd(fd)) track_write(fd);
    return real_writev(fd, vector, count);
}
int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && fd > 2 && watched_fd(fd)) track_write(fd);
    return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off_t length) {
    REAL(ftruncate64);
    if (watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && fd > 2 && watched_fd(fd)) track_write(fd);
    return real_ftruncate64(fd, length);
}
int truncate(const char* path, off_t length) {
    REAL(truncate);
    if (watched_path(AT_FDCWD, path) && step(1)) { errno = ENOSPC; return -1; }
    return real_truncate(path, length);
}

int rename(const char* from, const char* to) {
    REAL(rename);
    if ((watched_path(AT_FDCWD, from) || watched_path(AT_FDCWD, to)) && step(1)) { errno = ENOSPC; return -1; }
    int result = real_rename(from, to);
    if (result == 0) track_renamed(AT_FDCWD, from, AT_FDCWD, to);
    return result;
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
    REAL(renameat);
    if ((watched_path(fromfd, from) || watched_path(tofd, to)) && step(1)) { errno = ENOSPC; return -1; }
    int result = real_renameat(fromfd, from, tofd, to);
    if (result == 0) track_renamed(fromfd, from, tofd, to);
    return result;
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
    REAL(renameat2);
    if ((watched_path(fromfd, from) || watched_path(tofd, to)) && step(1)) { errno = ENOSPC; return -1; }
    int result = real_renameat2(fromfd, from, tofd, to, flags);
    if (result == 0) track_renamed(fromfd, from, tofd, to);
    return result;
}
int unlink(const char* path) {
    REAL(unlink);
    if (watched_path(AT_FDCWD, path)) {
        (void)step(0);
    }
    int result = real_unlink(path);
    if (result == 0) track_unlinked(AT_FDCWD, path);
    return result;
}
int unlinkat(int dirfd, const char* path, int flags) {
    REAL(unlinkat);
    if (watched_path(dirfd, path)) {
        (void)step(0);
    }
    int result = real_unlinkat(dirfd, path, flags);
    if (result == 0) track_unlinked(dirfd, path);
    return result;
}
int remove(const char* path) {
    REAL(remove);
    if (watched_path(AT_FDCWD, path)) (void)step(0);
    return real_remove(path);
}
int rmdir(const char* path) {
    REAL(rmdir);
    if (watched_path(AT_FDCWD, path)) (void)step(0);
    return real_rmdir(path);
}
int mkdir(const char* path, mode_t mode) {
    REAL(mkdir);
    if (watched_path(AT_FDCWD, path) && step(1)) { errno = ENOSPC; return -1; }
    return real_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(mkdirat);
    if (watched_path(dirfd, path) && step(1)) { errno = ENOSPC; return -1; }
    return real_mkdirat(dirfd, path, mode);
}
int symlink(const char* target, const char* path) {
    REAL(symlink);
    if (watched_path(AT_FDCWD, path) && step(1)) { errno = ENOSPC; return -1; }
    return real_symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
    REAL(symlinkat);
    if (watched_path(dirfd, path) && step(1)) { errno = ENOSPC; return -1; }
    return real_symlinkat(target, dirfd, path);
}
int link(const char* from, const char* to) {
    REAL(link);
    if (watched_path(AT_FDCWD, to) && step(1)) { errno = ENOSPC; return -1; }
    return real_link(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    REAL(linkat);
    if (watched_path(tofd, to) && step(1)) { errno = ENOSPC; return -1; }
    return real_linkat(fromfd, from, tofd, to, flags);
}
int chmod(const char* path, mode_t mode) {
    REAL(chmod);
    if (watched_path(AT_FDCWD, path)) (void)step(0);
    return real_chmod(path, mode);
}
int fchmod(int fd, mode_t mode) {
    REAL(fchmod);
    if (watched_fd(fd)) (void)step(0);
    return real_fchmod(fd, mode);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    REAL(fchmodat);
    if (watched_path(dirfd, path)) (void)step(0);
    return real_fchmodat(dirfd, path, mode, flags);
}
int chown(const char* path, uid_t owner, gid_t group) {
    REAL(chown);
    if (watched_path(AT_FDCWD, path)) (void)step(0);
    return real_chown(path, owner, group);
}
int lchown(const char* path, uid_t owner, gid_t group) {
    REAL(lchown);
    if (watched_path(AT_FDCWD, path)) (void)step(0);
    return real_lchown(path, owner, group);
}
int fchown(int fd, uid_t owner, gid_t group) {
    REAL(fchown);
    if (watched_fd(fd)) (void)step(0);
    return real_fchown(fd, owner, group);
}
int fchownat(int dirfd, const char* path, uid_t owner, gid_t group, int flags) {
    REAL(fchownat);
    if (watched_path(dirfd, path)) (void)step(0);
    return real_fchownat(dirfd, path, owner, group, flags);
}
ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t size, unsigned int flags) {
    REAL(copy_file_range);
    if (size > 0 && watched_fd(out) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && watched_fd(out)) track_write(out);
    return real_copy_file_range(in, inOffset, out, outOffset, size, flags);
}
ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
    REAL(sendfile);
    if (size > 0 && watched_fd(out) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && watched_fd(out)) track_write(out);
    return real_sendfile(out, in, offset, size);
}
ssize_t sendfile64(int out, int in, off_t* offset, size_t size) {
    REAL(sendfile64);
    if (size > 0 && watched_fd(out) && step(1)) { errno = ENOSPC; return -1; }
    if (tracked_files != NULL && watched_fd(out)) track_write(out);
    return real_sendfile64(out, in, offset, size);
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    REAL(fsetxattr);
    if (watched_fd(fd) && step(1)) { errno = ENOSPC; return -1; }
    return real_fsetxattr(fd, name, value, size, flags);
}
int futimens(int fd, const struct timespec times[2]) {
    REAL(futimens);
    if (watched_fd(fd)) (void)step(0);
    return real_futimens(fd, times);
}

int flock(int fd, int operation) {
    REAL(flock);
    int result = real_flock(fd, operation);
    if (result != 0 && errno == EWOULDBLOCK && lock_wait_file[0] != '\0' && !lock_wait_noted) {
        lock_wait_noted = 1;
        create_mark(lock_wait_file);
        errno = EWOULDBLOCK;
    }
    return result;
}
int syncfs(int fd) {
    REAL(syncfs);
    if (syncfs_error != 0 && watched_fd(fd)) {
        tell(syncfs_error == EIO ? "EIO" : "ENOSPC", "syncfs");
        errno = syncfs_error;
        return -1;
    }
    int result = real_syncfs(fd);
    if (result == 0) track_sync_all();
    return result;
}
int fsync(int fd) {
    REAL(fsync);
    int result = real_fsync(fd);
    if (result == 0) track_sync(fd);
    return result;
}
int fdatasync(int fd) {
    REAL(fdatasync);
    int result = real_fdatasync(fd);
    if (result == 0) track_sync(fd);
    return result;
}
