// The cleanup log at the end of an installing run, and its display: the
// operations of the actions layer on the record of installer/core/
// cleanup_log.h. The installing run calls updateCleanupLog; the
// CleanupDetails dialog calls showCleanupDetails.
#pragma once

class ActionUI;
class Installer;

// End of an installing run, unless the global setting "UpdateCleanupLog" is
// a condition that evaluates to false: adds the log's own path, the registry
// of installations and the three profile files to the installer's log, the
// description's "Installation/Cleanup" Add entries, merges the existing file,
// applies the Remove entries (so they also take out what earlier
// installations wrote) and writes the log. A log that exists but cannot be
// read is reported ("ERROR: Could not read existing installation cleanup log
// (%s)") and left as it is: writing the run's entries alone would lose every
// earlier installation's. A write failure is logged ("ERROR: Unable to write
// cleanup log (%s)").
void updateCleanupLog(Installer& installer);

// Shows the cleanup log's content on the UI's log view in four groups with
// their headings: "Files:" (that exist), "Directories:" (that exist),
// "Environment variables:" (set in the installer's environment) and
// "Unknown items (manual cleanup required):". Nothing without a UI; "ERROR:
// Could not read cleanup log" when the log cannot be read.
void showCleanupDetails(Installer& installer, ActionUI* ui);
