// The field parser: "Field" children of a dialog element become
// FieldDescription records bound to one variable each; a field whose variable
// the disk-space evaluation tracks also gets a DiskSpaceUpdate trigger.
#include <cstdio>
#include <vector>

#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using namespace element_attributes;

namespace {

struct FieldTypeKeyword {
    const char* word;
    int32_t type;
};

constexpr FieldTypeKeyword kFieldTypes[] = {
    {"Directory", kFieldDirectory},       {"CheckBox", kFieldCheckBox},     {"RadioButtons", kFieldRadioButtons},
    {"InstallParameter", kFieldInstallParameter}, {"EditBox", kFieldEditBox}, {"Password", kFieldPassword},
    {"DiskSpace", kFieldDiskSpace},       {"TextWithLinks", kFieldTextWithLinks},
    {"DropdownList", kFieldDropdownList},
};

// The first keyword that matches, ignoring case, wins. A missing Type arrives as null, which
// equals no keyword, and so gives kFieldNone like an unknown word.
int32_t fieldType(const char* text) {
    for (const FieldTypeKeyword& keyword : kFieldTypes) {
        if (equalsIgnoringCase(text, keyword.word)) return keyword.type;
    }
    return kFieldNone;
}

}  // namespace

// Turns the "Field" children of the dialog's node into records, in document order, and skips other
// elements. The disk-space evaluator must already know its variables and files, because isTracked
// is asked once per field here and a later registration would add no trigger.
int32_t Installer::readDialogFields(DialogDescription& dialog) {
    std::vector<int32_t> children;
    description.GetChildren(dialog.node, children);
    for (int32_t element : children) {
        if (!equalsIgnoringCase(description.GetName(element), "Field")) continue;
        const PXML& doc = description;
        // Each round makes its own record; the handle appended at the end of the loop keeps it in
        // the dialog.
        SharedHandle<FieldDescription> handle = SharedHandle<FieldDescription>::make();
        FieldDescription& field = *handle;

        // Null when the element has no text. The pointer is tested again below, where it tells a
        // field bound to a variable from one without.
        const char* variable = nonEmptyText(doc, element);
        copyTextSlot(field.variable, variable);
        copyTextSlot(field.label, doc.GetAttribute(element, "Label"));
        field.type = fieldType(doc.GetAttribute(element, "Type"));
        // -1 marks a coordinate that was not given. Text that is no number gives 0 instead, since
        // intAttribute falls back only when the attribute is missing.
        field.layout.x = intAttribute(doc, element, "x", -1);
        field.layout.y = intAttribute(doc, element, "y", -1);
        field.layout.w = intAttribute(doc, element, "w", -1);
        field.layout.h = intAttribute(doc, element, "h", -1);
        copyTextSlot(field.content, doc.GetAttribute(element, "Content"));
        copyTextSlot(field.condition, doc.GetAttribute(element, "Condition"));
        copyTextSlot(field.description, doc.GetAttribute(element, "Description"));
        copyTextSlot(field.enable, doc.GetAttribute(element, "Enable"));
        copyTextSlot(field.validationVariable, doc.GetAttribute(element, "ValidationVariable"));
        field.tooltip = RefString(doc.GetAttribute(element, "Tooltip"));
        field.style = RefString(doc.GetAttribute(element, "Style"));
        field.layout.hAlign = alignAttribute(doc, element, true, true);
        field.layout.vAlign = alignAttribute(doc, element, false, true);
        // The language ids go through the stricter idAttribute, so malformed text gives -1, the
        // same as no id, and is not mistaken for id 0.
        field.langId = idAttribute(doc, element, "LangID", -1);
        field.descLangId = idAttribute(doc, element, "DescLangID", -1);
        field.tooltipLangId = idAttribute(doc, element, "TooltipLangID", -1);
        field.contentLangId = idAttribute(doc, element, "ContentLangID", -1);
        field.layout.fontSize = fontSizeAttribute(doc, element, logConsole);
        field.layout.fontWeight = fontWeightAttribute(doc, element);
        field.layout.colours[1] = resolveColour(doc.GetAttribute(element, "LabelColour"), nullptr);
        field.layout.colours[2] = resolveColour(doc.GetAttribute(element, "InputBkgColour"), nullptr);
        field.layout.colours[3] = resolveColour(doc.GetAttribute(element, "InputFgColour"), nullptr);
        field.layout.colours[4] = resolveColour(doc.GetAttribute(element, "ButtonBkgColour"), nullptr);
        field.layout.colours[5] = resolveColour(doc.GetAttribute(element, "ButtonFgColour"), nullptr);
        field.layout.colours[6] = resolveColour(doc.GetAttribute(element, "InvalidBkgColour"), nullptr);
        field.layout.colours[7] = resolveColour(doc.GetAttribute(element, "InvalidFgColour"), nullptr);
        // Slots 8 and 9 repeat the two "Invalid" colours, so these copies must come after slots 6
        // and 7 are set.
        field.layout.colours[8] = field.layout.colours[6];
        field.layout.colours[9] = field.layout.colours[7];
        // The default is 0 here, not -1 as for the coordinates, so a missing attribute and an
        // explicit 0 look the same.
        field.layout.alignPositionX = intAttribute(doc, element, "AlignPositionX", 0);
        field.details = static_cast<int32_t>(
            matchTokenMask(doc.GetAttribute(element, "Details"), "PathValidation;AccessCheck", ';'));

        // The disk-space figures follow the variable at the dialog's start,
        // on every change and when the dialog is left.
        if (variable != nullptr && diskSpace.isTracked(field.variable)) {
            TriggerDescription trigger;
            trigger.evaluateOn = kTriggerOnStart | kTriggerOnDynamic | kTriggerOnEnd;
            trigger.type = kTriggerDiskSpaceUpdate;
            copyTextSlot(trigger.variable, field.variable);
            // The value is the variable's reference: a variable DIR gives "[DIR]". snprintf cuts a
            // name that is too long for the buffer instead of writing past it.
            std::snprintf(trigger.value, sizeof trigger.value, "[%s]", field.variable);
            // The trigger joins the dialog's own list and not the field, so triggers made here
            // follow the order of the fields.
            dialog.triggers.append(trigger);
        }
        // The field is added even when its type is unknown or it has no variable.
        dialog.fields.append(handle);
    }
    // Malformed attributes have taken their defaults by now, so the result is 0 whatever the
    // elements held.
    return 0;
}
