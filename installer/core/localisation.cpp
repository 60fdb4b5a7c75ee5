// Localisation: the "Localization" string tables, the table of the default
// language taken from the description's own texts, and the re-translation of
// the dialog model when the user picks another language.
#include "installer/core/localisation.h"

#include <cstring>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

namespace {

// Tags whose "LangID" names the element's own text in the default language.
constexpr const char* kTextElementTags[] = {
    "Button", "Text",   "Image", "HLine",     "RichEditText", "Progress",      "List",
    "TaskLB", "Border", "SlideShow", "HtmlEditText", "PlainEditText",
};

// A field's id attributes and the attribute each one names.
constexpr const char* kFieldTextPairs[][2] = {
    {"LangID", "Label"},
    {"DescLangID", "Description"},
    {"TooltipLangID", "Tooltip"},
    {"ContentLangID", "Content"},
};

// Adds (id, text) when the id attribute is present and a whole int32; the
// first text of an id stays.
void addText(LanguageDescription& language, const PXML& document, int32_t element, const char* idAttribute,
             const char* text) {
    const char* idText = document.GetAttribute(element, idAttribute);
    int32_t id = 0;
    // The id must parse as a number before anything is stored, so an element without a usable id
    // adds no entry and keeps its own text through every language switch.
    if (idText == nullptr || !parseInt32(id, idText)) return;
    language.texts.findOrInsert(id, RefString(text));
}

// The table's text for `id`, or null when the id is negative, missing or
// maps to a null or empty text (the target then stays as it is).
const RefString* lookupText(const LanguageDescription& language, int32_t id) {
    if (id < 0) return nullptr;
    const RefString* text = language.texts.get(id);
    return (text != nullptr && !text->empty()) ? text : nullptr;
}

// Overwrites the texts of the dialog model in place, matching by language id. An item whose id has
// no text in the new language keeps what it shows now, which after an earlier switch is the
// previous language's text and not the default one. `console` may be null; then skipped captions
// go unreported.
void translateDialog(DialogDescription& dialog, const LanguageDescription& language, PConsole* console) {
    for (SharedHandle<StaticElementDescription>& element : dialog.staticElements) {
        if (!element) continue;
        if (const RefString* text = lookupText(language, element->langId)) element->setText(text->c_str());
    }
    for (SharedHandle<FieldDescription>& field : dialog.fields) {
        if (!field) continue;
        // The four ids of a field are looked up independently, so a language may translate the
        // label and leave the description, tooltip or content as they are.
        if (const RefString* text = lookupText(language, field->langId)) copyTextSlot(field->label, text->view());
        if (const RefString* text = lookupText(language, field->descLangId))
            copyTextSlot(field->description, text->view());
        if (const RefString* text = lookupText(language, field->tooltipLangId)) field->tooltip = *text;
        if (const RefString* text = lookupText(language, field->contentLangId))
            copyTextSlot(field->content, text->view());
    }
    for (SharedHandle<ButtonDescription>& button : dialog.buttons) {
        if (!button) continue;
        const RefString* caption = lookupText(language, button->langId);
        // A language menu button without an id of its own shows the code of the chosen language.
        // One whose id is set but has no text does not fall back to the code and keeps its
        // caption.
        if (caption == nullptr && button->langId < 0 && (button->layout.style & kButtonStyleLanguageMenu) != 0 &&
            !language.code.empty())
            caption = &language.code;
        if (caption == nullptr) continue;
        // A caption that does not fit would be another label: keep the old one.
        if (caption->length() >= static_cast<int32_t>(sizeof button->caption)) {
            if (console != nullptr)
                console->Print("WARNING: Button caption of language id %d not translated: its text has %d characters, "
                               "more than the %d a caption holds (Parent dlg name: %s)",
                               button->langId, caption->length(), static_cast<int>(sizeof button->caption) - 1,
                               dialog.name);
            continue;
        }
        copyTextSlot(button->caption, caption->view());
    }
    for (DialogDescription& subDialog : dialog.subDialogs) translateDialog(subDialog, language, console);
}

}  // namespace

// Each path returns 0, so the outcome shows in `languagesLoaded`, which is set only at the very
// end. After any earlier return it is still false and switchLanguage refuses to work.
int32_t Installer::readLocalization() {
    localisation.languagesLoaded = false;
    // No valid index equals -1, so the first switch is carried out even when it picks the default
    // language.
    localisation.currentLanguage = -1;
    localisation.releaseLanguages();

    const int32_t element = description.FindNextTag("Localization");
    if (element < 0) return 0;
    std::vector<int32_t> children;
    description.GetChildren(element, children);
    if (children.empty()) return 0;

    localisation.languages.reset(new DynArray<LanguageDescription>(static_cast<int32_t>(children.size())));
    DynArray<LanguageDescription>& languages = *localisation.languages;
    // The slots are created before the loop, one for each child, so that a child's position in
    // <Localization> is also its language index, the number switchLanguage works with.
    languages.resize(static_cast<int32_t>(children.size()), true);

    int32_t defaultLanguage = -1;
    for (size_t i = 0; i < children.size(); ++i) {
        const int32_t child = children[i];
        const char* tag = description.GetName(child);
        if (std::strcmp(tag, "Lang") != 0) {
            if (logConsole != nullptr)
                logConsole->Print("ERROR: Unsupported tag <%s> found in the <Localization> tag", tag);
            return 0;
        }
        LanguageDescription& language = languages[static_cast<int32_t>(i)];
        language.name = RefString(description.GetAttribute(child, "Name"));
        language.code = RefString(description.GetAttribute(child, "Code"));
        if (const char* fonts = description.GetAttribute(child, "FontRequirement"); fonts != nullptr)
            splitString(fonts, ';', language.fontRequirements, 0);

        const char* isDefault = description.GetAttribute(child, "Default");
        // The first language whose condition holds wins; later conditions are not evaluated, and
        // those languages load their own strings. The loading sequence gets here before
        // loadDefaultValues, so the condition cannot rely on a default value.
        if (defaultLanguage < 0 && isDefault != nullptr && variables.evaluateCondition(isDefault) != 0) {
            // Its texts are the description's own (below).
            defaultLanguage = static_cast<int32_t>(i);
            continue;
        }
        std::vector<int32_t> strings;
        description.GetChildren(child, strings);
        for (int32_t entry : strings) {
            if (std::strcmp(description.GetName(entry), "LS") != 0) continue;
            const char* idText = description.GetAttribute(entry, "id");
            int32_t id = 0;
            if (idText == nullptr || idText[0] == '\0' || !parseInt32(id, idText)) continue;
            // When an id occurs twice within a language, the first text stays, as in addText.
            language.texts.findOrInsert(id, RefString(description.GetText(entry)));
        }
    }

    if (defaultLanguage >= 0) {
        LanguageDescription& language = languages[defaultLanguage];
        const int32_t tagCount = description.GetTagCount();
        // The whole description is scanned, not the dialog model, because switchLanguage
        // overwrites the model. The table thus keeps the original texts and makes switching back
        // possible.
        for (int32_t tag = 0; tag < tagCount; ++tag) {
            const char* name = description.GetName(tag);
            if (std::strcmp(name, "Field") == 0) {
                // A field holds its texts in attributes: LangID="12" with Label="Name" stores
                // "Name" under 12.
                for (const auto& pair : kFieldTextPairs)
                    addText(language, description, tag, pair[0], description.GetAttribute(tag, pair[1]));
                continue;
            }
            for (const char* textTag : kTextElementTags) {
                if (std::strcmp(name, textTag) == 0) {
                    // These elements hold their text as tag content: a Button with LangID="7" and
                    // the content Next stores "Next" under 7.
                    addText(language, description, tag, "LangID", description.GetText(tag));
                    break;
                }
            }
        }
    }
    // With a single language there is nothing to switch to, so its table is kept but switching
    // stays off.
    localisation.languagesLoaded = children.size() > 1;
    return 0;
}

// True means that the model now holds the new texts; false means that nothing was changed. Apart
// from the exit confirmation, no controls are rebuilt here, so the caller has to refresh the
// visible page.
bool Installer::switchLanguage(InstallerUI* ui) {
    if (!localisation.languagesLoaded || !localisation.languages) return false;
    const int32_t index = getLanguageIndex();
    if (index < 0 || index >= localisation.languageCount() || index == localisation.currentLanguage) return false;

    const LanguageDescription& language = (*localisation.languages)[index];
    for (DialogDescription& dialog : dialogs) translateDialog(dialog, language, logConsole);
    if (hasExitConfirmation) {
        translateDialog(exitConfirmation, language, logConsole);
        // The controls are rebuilt only after the translation, since they take their texts from
        // it. Without a UI the model alone is updated.
        if (ui != nullptr) (void)ui->createExitConfirmationControls();
    }
    localisation.currentLanguage = index;
    return true;
}
