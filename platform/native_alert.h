// The alert the installer shows before any UI exists (a failed CPU check
// when started without arguments, an invalid option value in graphical
// mode). On macOS a native alert; here a line "title: text" on standard
// error. Never blocks.
#pragma once

void showNativeAlert(const char* title, const char* text);
