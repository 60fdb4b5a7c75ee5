// Opening a link in the user's browser or document handler.
//
// Links come from texts of the installation description (HTML views, the
// help page), so they are untrusted: only http, https, mailto and file URLs
// are opened, and a file URL only for an existing regular file that is
// neither executable nor a desktop entry, so a click can open a document but
// never start a program. The opener (xdg-open, then the first browser
// findDefaultBrowser knows) gets the URL as its one argument, by argument
// vector, as the user who started the installer when the installer runs
// elevated.
//
// GUI thread (the start runs on a short-lived worker that reaps the child).
#pragma once

#include <string>

enum class UrlKind {
    Relative,  // no scheme: a link inside the shown document
    Openable,  // an accepted scheme (and, for file:, an acceptable file)
    Refused,   // anything else
};

// What openUrl would do with `url` (null is Refused). Schemes compare
// without regard to case; a blank or control character anywhere refuses.
UrlKind classifyUrl(const char* url);

// Starts the opener for an Openable URL and answers true once the start is
// under way (it does not wait for the browser). False for a Relative or
// Refused URL (refusals are logged), when no opener exists on PATH, or when
// the installer runs elevated and the starting user's identity is unknown
// (nothing is started as root).
bool openUrl(const char* url);

// Waits until every opener started by openUrl has ended (for tests and for
// an orderly exit); answers false when `timeoutMs` passed first.
bool waitForUrlOpeners(int timeoutMs);
