// Console fields: each asks the user for the value of one dialog field
// through the input provider and writes the answer into the field's
// variable. The console UI makes one per field of a page, asks once and
// destroys it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Installer;
class InputProvider;
struct FieldDescription;

namespace ConsoleInterface {

class ConsoleField {
public:
    virtual ~ConsoleField() = default;
    // True when the variable was written. A field whose Condition is false
    // is not asked.
    virtual bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) = 0;
};

class DirectoryField : public ConsoleField {
public:
    bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) override;
};
class CheckboxField : public ConsoleField {
public:
    bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) override;
};
// RadioButtons and DropdownList.
class RadioField : public ConsoleField {
public:
    bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) override;
};
class DropdownField : public RadioField {};
class PlainTextField : public ConsoleField {
public:
    bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) override;
};
// As PlainTextField, read without echo and not trimmed.
class PasswordField : public ConsoleField {
public:
    bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) override;
};
class DiskSpaceField : public ConsoleField {
public:
    bool ask(const FieldDescription& field, InputProvider& provider, Installer& installer) override;
};

// InstallParameter: the line of a summary page, "<Label>: <value>", the value
// rendered by the kind of field named in Content as the window shows it
// (Directory, EditBox: the value; CheckBox: Yes or No; RadioButtons: the
// option of Description the value names; Info: Description). A value bound
// to a Password field shows as "********". Empty when the field's Condition
// is false. The console UI shows a page's lines together, asking nothing.
std::string summaryLine(const FieldDescription& field, Installer& installer);

// The console field for a field type; null for types the console does not ask.
std::unique_ptr<ConsoleField> makeConsoleField(int32_t fieldType);

}  // namespace ConsoleInterface

// True when `path` passes the checks `details` asks for (FieldDetailFlags):
// PathValidation: allowed characters and an absolute path; AccessCheck: the
// nearest existing part of the path is a directory with read and write
// access. An empty path fails.
bool validatePath(const char* path, int32_t details);
