// Warnings about command-line arguments that nothing reads. The parsing of
// the command line stays as it is (an unknown option is no error); these
// checks only tell the user that a typed option or variable override has no
// effect, one line each.
#pragma once

#include <string>
#include <vector>

#include "foundation/command_line.h"

class Installer;
class InstallerUI;

// The options no part of the installer reads: not in the installer's option
// table, not `debug`/`debugDir`, no `VARIABLE_` override, and not named by
// the description's CommandLineOverrides (Argument Name and ShortName, Filter
// Arg) or by a DefValues value of the type "cmdlinearg" (ArgName, ArgAlias,
// else its Name). `installer` may be null or have no description: then only
// the installer's own names count. Each name once, as written.
std::vector<std::string> findUnreadOptions(const CommandLine& commandLine, const Installer* installer);

// The `VARIABLE_` overrides whose variable the description does not declare
// (the installer core keeps such a value out of the action log and the
// answers file; nothing of the installation reads it). Needs the default
// values loaded. Each name once, without the prefix.
std::vector<std::string> findUndeclaredVariableOverrides(const CommandLine& commandLine, const Installer& installer);

// The names the answers file (configFile) of `installer` gives values that
// the description never names: not a DefValues value, not a control
// variable, and nowhere in the description as an element's text, an
// attribute's value or a [NAME] reference (a mistyped key; the installation
// goes on with the default). Needs the description loaded; empty without an
// answers file or when it cannot be read (its own error is reported where
// it is loaded). Each name once, in file order.
std::vector<std::string> findUnknownAnswers(Installer& installer);

// Shows one warning line per entry: a console UI prints it (also when quiet),
// a graphical one writes it to standard error. `ui` may be null (standard
// error).
void warnUnreadOptions(InstallerUI* ui, const std::vector<std::string>& options);
void warnUndeclaredVariables(InstallerUI* ui, const std::vector<std::string>& names);
void warnUnknownAnswers(InstallerUI* ui, const std::string& answersFile, const std::vector<std::string>& names);

// For a command line that cannot be parsed: the first word that stands where
// an option must begin (the parser accepts a bare word only as the value of
// the option before it); empty when there is none.
std::string findStrayWord(int argc, char** argv);
