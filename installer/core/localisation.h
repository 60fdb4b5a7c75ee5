// The localisation tables of the description ("Localization"): one record per
// language with its string table by LS id. The Installer holds one
// LocalisationTable (localisation); the localisation reader fills it during
// the loading sequence and a language switch re-translates the dialog model
// from it.
#pragma once

#include <cstdint>

#include "foundation/containers.h"
#include "foundation/hash_map.h"
#include "foundation/refstring.h"

// One language: its menu name, code, texts by LS id and required fonts.
struct LanguageDescription {
    RefString name;
    RefString code;
    IntHashMap<RefString> texts;
    DynArray<RefString> fontRequirements{100};
};

// The languages, shared between holders: the last holder destroys them.
using LanguageArray = SharedHandle<DynArray<LanguageDescription>>;

struct LocalisationTable {
    bool languagesLoaded = false;  // switching is possible
    int32_t currentLanguage = -1;  // language whose texts the dialog model holds
    LanguageArray languages;       // empty: no languages

    // Drops this table's share of the languages.
    void releaseLanguages() noexcept { languages.release(); }
    int32_t languageCount() const noexcept { return languages ? languages->count() : 0; }
};
