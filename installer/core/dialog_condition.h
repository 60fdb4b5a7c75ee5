// DlgCondition: a condition that must hold before a dialog can be left (for
// example, applications that must be closed first). A dialog description
// holds one through a SharedHandle, empty at load; the controller's named
// dialog operations attach the objects, and the last handle destroys the
// object through the virtual destructor.
//
// The kinds the named dialogs attach are in installer/actions/
// dialog_conditions.h. The controller checks a dialog's condition before it
// moves on; the console re-checks an Automated dialog's condition until it
// holds. Checks run on the main thread.
#pragma once

class Installer;
class InstallerUI;

class DlgCondition {
public:
    virtual ~DlgCondition() = default;

    // True when the dialog may be left. `ui` may be null (no UI to ask).
    virtual bool check(Installer* installer, InstallerUI* ui) = 0;

    // Tells the user why the dialog cannot be left yet.
    virtual void report(InstallerUI* ui, const char* text) = 0;
};
