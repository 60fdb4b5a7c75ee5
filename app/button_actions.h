// Button actions: what the Action text of a description's button does
// (InstallationController::performButtonActions, defined in
// button_actions.cpp).
//
// The text is a ';'-separated list carried out in order; each part compares
// without regard to case:
//
//   Cancel          the UI confirms the cancel (a confirmed cancel requests
//                   the exit); the parts after it are never carried out
//   Help            Installer::showHelp
//   Run:<tag>       the run actions of <tag> (RunFiles)
//   URL:<address>   the address opened as a document for the user who
//                   started the installer (never as root); only local
//                   documents and http, https, mailto and file links
//   EvalTriggers    the current page's Button triggers
//   Iconize         the window iconized
//   ConfirmExit     the exit confirmation, or the next page when leaving
//                   loses nothing
//   ReturnFromExit  back from the exit confirmation
//   ExitConfirmed   the exit requested
//   SelectLanguage  the language menu
//   [NAME]='value'  the variable NAME set to value
//   anything else   nothing (a bare name, an unquoted value: not an
//                   assignment)
//
// Failures are logged; the run goes on. Main thread (the GUI's button
// handlers and triggers).
#pragma once

#include <string_view>

// The kinds of action part, for the dispatcher and its tests.
enum class ButtonActionKind {
    Cancel,
    Help,
    Run,
    Url,
    EvalTriggers,
    Iconize,
    ConfirmExit,
    ReturnFromExit,
    ExitConfirmed,
    SelectLanguage,
    Assignment,
    Malformed,  // none of the above: ignored
};

// The kind of one part and, for Run: and URL:, the text after the prefix
// (the prefix compares without regard to case; the rest is kept as written).
// An assignment is '[', a name, "]='", a value and a closing "'" at the end.
ButtonActionKind classifyButtonAction(std::string_view part, std::string_view& argument);
