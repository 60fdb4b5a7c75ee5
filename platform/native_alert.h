// The alert the installer shows before any UI exists (a failed CPU check
// when started without arguments, an invalid option value in graphical
// mode). On macOS a native alert. Here a handler that the executable installs
// when it carries the graphical front end shows a message box when a display
// exists; without a handler the alert is a line "title: text" on standard
// error and never blocks.
#pragma once

using NativeAlertHandler = void (*)(const char* title, const char* text);

// Installs `handler` (null restores the standard-error line). Called once at
// the very start of the process, before any alert can be shown.
void setNativeAlertHandler(NativeAlertHandler handler);

void showNativeAlert(const char* title, const char* text);
