/* A swap for the window-module trap test, loaded into the installer with
 * LD_PRELOAD: right before the installer asks the dynamic loader for its
 * window module (a name ending in the module's name, or a descriptor of
 * /proc/self/fd), the file named by ZYNDO_SWAP_FROM is renamed over the
 * one named by ZYNDO_SWAP_TO, once: a user who swaps the module after the
 * installer checked it, every time.
 *
 * The variables are removed from the environment at start, so that the
 * programs the installer starts run without the swap. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char from[PATH_MAX];
static char to[PATH_MAX];
static int swapped;

static void copy_env(const char* name, char* out, size_t size) {
    const char* value = getenv(name);
    if (value == NULL) return;
    strncpy(out, value, size - 1);
    out[size - 1] = '\0';
}

__attribute__((constructor)) static void swap_init(void) {
    copy_env("ZYNDO_SWAP_FROM", from, sizeof from);
    copy_env("ZYNDO_SWAP_TO", to, sizeof to);
    unsetenv("ZYNDO_SWAP_FROM");
    unsetenv("ZYNDO_SWAP_TO");
}

static int is_module_request(const char* name) {
    if (name == NULL) return 0;
    const size_t length = strlen(name);
    const char* suffix = "zyndo-gui.so";
    const size_t suffix_length = strlen(suffix);
    if (length >= suffix_length && strcmp(name + length - suffix_length, suffix) == 0) return 1;
    return strncmp(name, "/proc/self/fd/", 14) == 0;
}

void* dlopen(const char* name, int flags) {
    static void* (*real_dlopen)(const char*, int);
    if (real_dlopen == NULL) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    if (!swapped && from[0] != '\0' && to[0] != '\0' && is_module_request(name)) {
        swapped = 1;
        if (rename(from, to) != 0) perror("module_swap_shim: rename");
    }
    return real_dlopen(name, flags);
}
