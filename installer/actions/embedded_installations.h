// Embedded installations (components): the nested Installers that an
// installation carries in its payload, and the components a run skips.
//
// The description lists each component as an "InstallationBinary" element
// (text: the component's installer file; Alias; WithElevatedPrivileges,
// Unpack and UnpackRoot). initEmbeddedInstallations makes one sub-installer
// per element over the component's own payload and loads the component's
// description into it, so that the component has its own variables (reached
// from the host as [alias/NAME]), file sets and installing run. The host owns
// its sub-installers (Installer::embeddedInstallers) until it is destroyed.
//
// The `skipComponents` request names components a run does not install:
// ":all:", ":all-except:" followed by a list, or a list; a list is split at
// ',' and empty items are dropped; aliases compare exactly.
//
// Called by start-up (the request, and the information outputs), the
// controller (initialisation and the "EmbeddedInstall" operation), the
// installing run and the running-applications handling.
#pragma once

#include "foundation/errors.h"
#include "foundation/refstring.h"

class Installer;
class InstallerUI;
struct EmbeddedInstallationEntry;

// Stores `request` (shared) as the installer's skip request and empties the
// skip set; a non-empty request is logged. The set is filled again by
// computeSkippedComponents once the sub-installers exist.
void setSkipComponents(Installer* installer, const RefString& request);

// Fills the skip set from the request and the aliases of the
// sub-installers, and logs the aliases to skip ("<none>" when none) and
// every listed alias that no component has.
void computeSkippedComponents(Installer& installer);

// The sub-installer whose alias is `alias` (compared exactly); null when
// none has it.
Installer* findEmbeddedInstaller(Installer& installer, const char* alias);

// True when `alias` is not empty and is in the skip set.
bool isComponentSkipped(Installer& installer, const char* alias);

// Creates a sub-installer for every "InstallationBinary" element of the
// description, in document order, then computes the skip set. The first
// failing element ends the walk (context "initEmbeddedInstallations", code
// -1); the sub-installers created before it stay. Refused: an empty file
// name or alias; elevated privileges asked for by a host without them;
// Unpack without UnpackRoot, or an UnpackRoot that is absolute or climbs out
// with ".." (it would unpack outside the unpack directory); an alias the
// payload does not hold. `ui` may be null.
[[nodiscard]] ErrorChain initEmbeddedInstallations(Installer* installer, InstallerUI* ui);

// Makes one sub-installer (elevated: with administrator rights), hands it the
// unpack directory joined with `unpackRoot` when the host unpacks only and
// `unpack` is set, and initialises it. On failure the sub-installer is
// deleted and nothing is added to the host.
[[nodiscard]] ErrorChain createEmbeddedInstaller(Installer& host, const EmbeddedInstallationEntry& entry, bool elevated,
                                                 bool unpack, const char* unpackRoot, InstallerUI* ui);

// Initialises `sub` for `entry`: its alias and variable store, the host's log
// console, debug level, GUI mode and skip request, its payload (inside the
// host's payload image, or the entry's file or sub-tree of a directory-tree
// payload), its description, file sets, control variables, previous
// installations and default values; then registers its variable store with
// the host's and appends it to the host's sub-installers. On success the host
// owns `sub`; on failure the caller still does (context
// "commonInitEmbeddedInstaller", code -1).
[[nodiscard]] ErrorChain commonInitEmbeddedInstaller(Installer& host, Installer* sub,
                                                     const EmbeddedInstallationEntry& entry, InstallerUI* ui);

// The "EmbeddedInstall" operation for one component: a skipped component is
// only logged; otherwise its installing run, its registration and its
// completion, then its payload data is released. Errors (context
// "installEmbedded", code -1): no component with this alias, a failed
// installing run, a failed registration (wrapped).
[[nodiscard]] ErrorChain installEmbedded(Installer& installer, const char* alias, InstallerUI* ui);
