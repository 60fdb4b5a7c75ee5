// The packaging tool's `check`: what a product maker gets wrong in a
// directory-tree product, found before users meet it.
//
// The description is parsed by the engine's own strict parser (PXML with
// every strictness flag, as the installer loads it); the checks then walk
// the parsed document. Findings name the file and the line:
//   - XML errors (the parser's message, its byte offset turned into a line);
//   - a closing tag that does not name the element it closes (the engine's
//     parser checks this only for elements without children);
//   - a root element other than ZyndoGroupInstallation (the engine then finds
//     no setting, no file set and no action log);
//   - elements and attributes that no part of the engine reads (dialogs,
//     whose element names are free, named run-action groups that the
//     description refers to and elements that only group sections the
//     engine finds at any depth are exempt);
//   - files and installation images listed in the description that are not
//     in the tree (unless OkIfMissing), or whose paths leave the tree;
//   - conditions that do not parse, or whose end is ignored, and variable
//     references that are not closed;
//   - fields, dialog specials and triggers of types the engine does not know;
//   - a product that installs files (an FN with a Dest) without an action log
//     (Installation/Uninstall/InstallLogFile) or an uninstall command
//     (Installation/Uninstall/UninstallCmd).
#pragma once

#include <string>
#include <vector>

struct DescriptionFinding {
    std::string file;  // the description's path
    int line = 0;      // 1-based; 0 when the finding has no single place
    std::string message;
};

// Checks the product tree at `root` (its zyndo_install.xml and the files it
// names). Findings come in line order; an empty list means clean.
std::vector<DescriptionFinding> checkProductTree(const std::string& root);

// "file:line: message" (or "file: message" without a line).
std::string formatFinding(const DescriptionFinding& finding);
