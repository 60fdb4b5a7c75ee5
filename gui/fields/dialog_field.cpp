/*
 * Holds what the concrete fields share: the constructor copies the scaled layout into public
 * members, and the default bodies act on mainControl. A class that sets mainControl gets
 * destroying, enabling and raising from here; one with several controls, such as DirectoryField,
 * extends or replaces these bodies. While mainControl is null they touch no window.
 */
#include "gui/dialog_field.h"

#include <wx/window.h>

#include "gui/fields/field_services.h"

// Slot 0 of layout.colours is not copied: unnamedColour starts unset, and slots 1 to 9 fill the
// other colours in order.
DialogField::DialogField(const SharedHandle<FieldDescription>& description_, const ElementLayout& layout,
                         int32_t pageIndex_, int32_t spacing_)
    : spacing(spacing_),
      pageIndex(pageIndex_),
      description(description_),
      x(layout.x),
      y(layout.y),
      width(layout.w),
      height(layout.h),
      fontSize(layout.fontSize),
      fontWeight(layout.fontWeight),
      hAlign(layout.hAlign),
      vAlign(layout.vAlign),
      unnamedColour(kColourUnset),
      labelColour(layout.colours[1]),
      inputBkgColour(layout.colours[2]),
      inputFgColour(layout.colours[3]),
      buttonBkgColour(layout.colours[4]),
      buttonFgColour(layout.colours[5]),
      invalidBkgColour(layout.colours[6]),
      invalidFgColour(layout.colours[7]),
      invalidBkgColour2(layout.colours[8]),
      invalidFgColour2(layout.colours[9]),
      alignPositionX(layout.alignPositionX) {}

DialogField::~DialogField() {
    services.reset();
    description.reset();
}

void DialogField::DestroyControls() {
    if (mainControl) {
        mainControl->Destroy();
        mainControl = nullptr;
    }
}

bool DialogField::UpdateLanguageTexts() {
    if (!services || !description) return false;
    const FieldDescription& d = *description;
    return d.langId != -1 || d.descLangId != -1 || d.tooltipLangId != -1 || d.contentLangId != -1;
}

void DialogField::Enable(bool enable) {
    enabled = enable;
    if (mainControl) mainControl->Enable(enable);
}

void DialogField::Raise() {
    if (mainControl && shown) mainControl->Raise();
}
