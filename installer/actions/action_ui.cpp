/*
 * Hands each call on to `ui_` and returns its answer unchanged.
 */
#include "installer/actions/action_ui.h"

#include "installer/core/installer_ui.h"

int32_t InstallerActionUI::keepAlive() { return ui_.keepAlive(); }
// A null `text`, meaning an empty line, is passed on unchecked.
int32_t InstallerActionUI::addLogLine(const char* text, bool flush) { return ui_.addLogLine(text, flush); }
int32_t InstallerActionUI::setProgress(int32_t percent) { return ui_.setProgress(percent); }
