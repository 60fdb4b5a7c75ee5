#include "platform/native_alert.h"

#include <cstdio>

namespace {
NativeAlertHandler gHandler = nullptr;
}  // namespace

void setNativeAlertHandler(NativeAlertHandler handler) { gHandler = handler; }

void showNativeAlert(const char* title, const char* text) {
    if (gHandler != nullptr) {
        gHandler(title, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    std::fflush(stderr);
}
