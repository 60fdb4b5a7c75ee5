// The static-element parser: text, image, line, progress, list, border and
// the other static children of a dialog element become
// StaticElementDescription records.
#include <vector>

#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using namespace element_attributes;

namespace {

// Turns the recognised children of one dialog node into StaticElementDescription records and
// appends them to that dialog in the order GetChildren delivers them. The tag table supplies the
// type code, and the lookup's 0 doubles as the filter, so a child with another tag, such as a
// trigger, is passed over without a message. The same attributes are read whatever the type is,
// and the method reports no failure: its result is 0 in every case.
struct StaticTag {
    const char* tag;
    int32_t type;
};

constexpr StaticTag kStaticTags[] = {
    {"Text", kStaticText},
    {"Image", kStaticImage},
    {"HLine", kStaticHLine},
    {"RichEditText", kStaticRichEditText},
    {"Progress", kStaticProgress},
    {"List", kStaticList},
    {"TaskLB", kStaticTaskLB},
    {"Border", kStaticBorder},
    {"SlideShow", kStaticSlideShow},
    {"HtmlEditText", kStaticHtmlEditText},
    {"PlainEditText", kStaticPlainEditText},
    {"Rect", kStaticRect},
};

// The StaticElementType of a tag name, 0 for any other tag.
int32_t staticType(const char* tag) {
    // Tags match without regard to case, so "hline" gives kStaticHLine. Since 0 means no match, an
    // entry whose type code was 0 would be dropped by the caller.
    for (const StaticTag& entry : kStaticTags) {
        if (equalsIgnoringCase(tag, entry.tag)) return entry.type;
    }
    return 0;
}

}  // namespace

int32_t Installer::readStaticElements(DialogDescription& dialog) {
    std::vector<int32_t> children;
    description.GetChildren(dialog.node, children);
    const PXML& doc = description;
    for (int32_t element : children) {
        const int32_t type = staticType(doc.GetName(element));
        if (type == 0) continue;
        // Only a hint for the log: the element is still parsed and appended like the others.
        if (type == kStaticRichEditText && logConsole != nullptr)
            logConsole->Print("WARNING: The initialization of the RichEditText could be very slow, use the "
                              "HtmlEditText instead");

        SharedHandle<StaticElementDescription> handle = SharedHandle<StaticElementDescription>::make();
        StaticElementDescription& item = *handle;
        item.type = type;
        const char* text = nonEmptyText(doc, element);
        item.setText(text);
        copyTextSlot(item.name, doc.GetAttribute(element, "Name"));
        copyTextSlot(item.condition, doc.GetAttribute(element, "Condition"));
        copyTextSlot(item.details, doc.GetAttribute(element, "Details"));
        // Read only when the element has text of its own; otherwise the record keeps the langId it
        // was made with.
        if (text != nullptr) item.langId = idAttribute(doc, element, "LangID", -1);
        item.layout.x = intAttribute(doc, element, "x", 0);
        item.layout.y = intAttribute(doc, element, "y", 0);
        item.layout.w = intAttribute(doc, element, "w", 0);
        item.layout.h = intAttribute(doc, element, "h", 0);
        item.layout.hAlign = alignAttribute(doc, element, true, true);
        item.layout.vAlign = alignAttribute(doc, element, false, true);
        item.layout.fontSize = fontSizeAttribute(doc, element, logConsole);
        item.layout.fontWeight = fontWeightAttribute(doc, element);
        // Slot 0 holds the background and slot 1 the foreground; code that reads the array depends
        // on this order.
        item.layout.colours[0] = resolveColour(doc.GetAttribute(element, "BkgColour"), nullptr);
        item.layout.colours[1] = resolveColour(doc.GetAttribute(element, "FgColour"), nullptr);
        dialog.staticElements.append(handle);
    }
    return 0;
}
