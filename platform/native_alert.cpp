/*
 * Writes the alert to standard error, printing null arguments as empty strings.
 */
#include "platform/native_alert.h"

#include <cstdio>

void showNativeAlert(const char* title, const char* text) {
    std::fprintf(stderr, "%s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    std::fflush(stderr);
}
