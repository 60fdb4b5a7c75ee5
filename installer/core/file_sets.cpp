// Reading the product description's presence, the file sets with their files,
// and the splash screen.
#include "installer/core/file_sets.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/text_utils.h"
#include "installer/core/action_log.h"
#include "installer/core/installer.h"

namespace {

constexpr int32_t kMaxFileSize = 2147483647;
// The longest condition a file record holds whole.
constexpr size_t kFileConditionLimit = 510;

bool attributeNameIs(const PXMLAttribute& attribute, const char* name) {
    return attribute.name != nullptr && strcasecmp(attribute.name, name) == 0;
}

// Copies at most `limit` characters of `text` (null: "") into the slot.
template <size_t N>
void copyCutSlot(char (&slot)[N], const char* text, int32_t limit) {
    copyTextSlot(slot, limit + 1, text ? std::string_view(text) : std::string_view());
}

// Whether the file record made of the FN element `element` holds every
// variable reference of the element: the record keeps its destination
// `dest`, alias `alias` and condition `condition` (the last attribute of
// each name, null when missing; the condition unless cut) and the file name
// at `fileName` in its text `text`, so a reference anywhere else - another
// attribute, the folders of the listed path - keeps the element in the
// description, where the look for variables the description names (answers
// files) finds it.
bool recordHoldsAllOf(const PXML& description, int32_t element, const char* text, const char* fileName,
                      const char* dest, const char* alias, const char* condition) {
    if (std::memchr(text, '[', static_cast<size_t>(fileName - text)) != nullptr) return false;
    for (const PXMLAttribute& attribute : description.GetAttributes(element)) {
        const char* value = attribute.value;
        if (value == nullptr || std::strchr(value, '[') == nullptr || value == dest || value == alias) continue;
        if (value == condition && std::strlen(value) <= kFileConditionLimit) continue;
        return false;
    }
    return true;
}

// What is read of an FN element's attributes, in one pass over them: a
// value from the last attribute of its name (as PXML::GetAttribute gives
// it), a flag from any.
struct FileAttributes {
    const char* dest = nullptr;
    const char* alias = nullptr;
    const char* condition = nullptr;
    const char* stripExeExt = nullptr;
    const char* log = nullptr;
    bool executable = false;
    bool expandVarsInFile = false;
    bool okIfMissing = false;
    bool backupExisting = false;
};

FileAttributes readFileAttributes(const PXML& description, int32_t element) {
    FileAttributes read;
    for (const PXMLAttribute& attribute : description.GetAttributes(element)) {
        if (attribute.name == nullptr) continue;
        // The length picks the one name an attribute can be.
        switch (std::strlen(attribute.name)) {
            case 3:
                if (attributeNameIs(attribute, "Log")) read.log = attribute.value;
                break;
            case 4:
                if (attributeNameIs(attribute, "Dest")) read.dest = attribute.value;
                break;
            case 5:
                if (attributeNameIs(attribute, "Alias")) read.alias = attribute.value;
                break;
            case 9:
                if (attributeNameIs(attribute, "Condition")) read.condition = attribute.value;
                break;
            case 10:
                if (attributeNameIs(attribute, "Executable")) read.executable = true;
                break;
            case 11:
                if (attributeNameIs(attribute, "StripExeExt")) {
                    read.stripExeExt = attribute.value;
                } else if (attributeNameIs(attribute, "OkIfMissing")) {
                    read.okIfMissing = true;
                }
                break;
            case 14:
                if (attributeNameIs(attribute, "BackupExisting")) read.backupExisting = true;
                break;
            case 16:
                if (attributeNameIs(attribute, "ExpandVarsInFile")) read.expandVarsInFile = true;
                break;
            default:
                break;
        }
    }
    return read;
}

// The file name an FN element's text gives: the text after its last '/' or
// '\\', within the text.
const char* baseNameOf(const char* text) {
    const char* baseName = text;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') baseName = p + 1;
    return baseName;
}

}  // namespace

void getZipVarValues(ErrorChain& err, const PXML& document, int32_t element, DynArray<RefStringPair>& pairs,
                     uint8_t& zipSkip, uint8_t& installSkip) {
    err.reset();
    pairs.resize(0);
    zipSkip = 0;
    installSkip = 0;
    const PXMLAttributeList attributes = document.GetAttributes(element);
    for (size_t i = 0; i < attributes.size(); ++i) {
        const PXMLAttribute attribute = attributes[i];
        const char* value = attribute.value != nullptr ? attribute.value : "";
        if (attributeNameIs(attribute, "ZipSkip")) {
            if (std::strcmp(value, "1") == 0) {
                zipSkip = 1;
                pairs.resize(0);
                return;
            }
            if (std::strcmp(value, "0") != 0) {
                makeError(err, "getZipVarValues", -1, "ZipSkip attribute must be either \"0\" or \"1\", not \"%s\"",
                          value);
                return;
            }
        } else if (attributeNameIs(attribute, "InstallSkip")) {
            if (std::strcmp(value, "1") == 0) {
                installSkip = 1;
            } else if (std::strcmp(value, "0") != 0) {
                makeError(err, "getZipVarValues", -1,
                          "InstallSkip attribute must be either \"0\" or \"1\", not \"%s\"", value);
                return;
            }
        } else if (attributeNameIs(attribute, "ZipPathVar")) {
            if (i + 1 >= attributes.size() || !attributeNameIs(attributes[i + 1], "ZipPathValue")) {
                makeError(err, "getZipVarValues", -1,
                          "ZipPathVar (%s) does not have a corresponding ZipPathValue exactly after it", value);
                return;
            }
            pairs.append(RefStringPair{RefString(attribute.value), RefString(attributes[i + 1].value)});
            ++i;
        }
    }
    if (zipSkip != 0) pairs.resize(0);
}

// ---- FileRecord ---------------------------------------------------------------

void FileRecord::shareTexts(FileTextStore& store, const char* destText, const char* aliasText,
                            const char* fileNameText, const char* conditionText) {
    // Only as far as one past the limit: a text that fits is not walked to
    // its end, one that does not is cut into the store.
    const auto share = [&store](const char* text, size_t limit) -> const char* {
        if (text == nullptr) return "";
        const size_t length = ::strnlen(text, limit + 1);
        return length <= limit ? text : store.keepShared(std::string_view(text, limit));
    };
    dest = share(destText, 1558);
    alias = share(aliasText, 258);
    fileName = share(fileNameText, 258);
    condition = share(conditionText, kFileConditionLimit);
}

// ---- FileList -----------------------------------------------------------------

namespace {

// The fields a record keeps as they are, between a FileRecord and its packed
// form, either way.
template <typename From, typename To>
void copyPlainFields(const From& from, To& to) {
    to.fileSetIndex = from.fileSetIndex;
    to.size = from.size;
    to.expandVarsInFile = from.expandVarsInFile;
    to.executable = from.executable;
    to.okIfMissing = from.okIfMissing;
    to.stripExeExt = from.stripExeExt;
    to.backupExisting = from.backupExisting;
    to.logFlags = from.logFlags;
}

}  // namespace

uint32_t FileList::referenceOf(const char* text, size_t field, uint32_t& highBits) {
    const uint32_t window = windows_.numberOf(text, lastWindow_[field]);
    highBits = window >> 16;
    return window << kWindowBits | AddressWindows::placeOf(text);
}

const char* FileList::textAt(uint32_t text, const Packed& record, size_t field) const {
    const uint32_t window = (text >> kWindowBits) | (uint32_t{record.windowHighBits} >> (4 * field) & 0xF) << 16;
    return windows_.at(window, text & ((uint32_t{1} << kWindowBits) - 1));
}

FileRecord FileList::operator[](int32_t index) const {
    const Packed& packed = records_[static_cast<size_t>(index)];
    FileRecord file;
    copyPlainFields(packed, file);
    file.dest = textAt(packed.texts[0], packed, 0);
    file.alias = textAt(packed.texts[1], packed, 1);
    file.fileName = textAt(packed.texts[2], packed, 2);
    const uint32_t condition =
        conditions_.empty() ? commonConditionReference_ : conditions_[static_cast<size_t>(index)];
    file.condition = textAt(condition, packed, 3);
    return file;
}

void FileList::reserve(int32_t count) {
    if (count <= 0) return;
    records_.reserve(static_cast<size_t>(count));
    if (!conditions_.empty()) conditions_.reserve(static_cast<size_t>(count));
}

void FileList::append(const FileRecord& file) {
    Packed packed{};
    copyPlainFields(file, packed);
    const char* const texts[4] = {file.dest, file.alias, file.fileName, file.condition};
    uint32_t references[4] = {};
    for (size_t field = 0; field < 4; ++field) {
        uint32_t highBits = 0;
        references[field] = referenceOf(texts[field], field, highBits);
        packed.windowHighBits = static_cast<uint16_t>(packed.windowHighBits | highBits << (4 * field));
    }
    std::copy(references, references + 3, packed.texts);

    // The first condition that differs from the one every record had so far
    // gives each record its own, with room for as many as the records have.
    const bool firstRecord = records_.empty();
    const bool ownConditions = !firstRecord && (!conditions_.empty() || file.condition != commonCondition_);
    std::vector<uint32_t> spread;
    if (ownConditions && conditions_.empty()) {
        spread.reserve(records_.capacity() > records_.size() ? records_.capacity() : records_.size() + 1);
        spread.assign(records_.size(), commonConditionReference_);
    }
    records_.push_back(packed);
    if (firstRecord) {
        conditions_.clear();
        commonCondition_ = file.condition;
        commonConditionReference_ = references[3];
    } else if (ownConditions) {
        try {
            if (!spread.empty()) conditions_.swap(spread);
            conditions_.push_back(references[3]);
        } catch (...) {
            records_.pop_back();
            throw;
        }
    }
}

void FileList::clear() {
    records_.clear();
    conditions_.clear();
    commonCondition_ = nullptr;
    commonConditionReference_ = 0;
    windows_.clear();
}

void FileList::destroy() {
    clear();
    std::vector<Packed>().swap(records_);
    std::vector<uint32_t>().swap(conditions_);
    windows_.destroy();
}

int32_t Installer::readProductDescription() { return description.FindNextTag("ProductDesc") >= 0 ? 0 : -1; }

int32_t Installer::readFileSets() {
    const bool withPayload = !hasNoPayload();
    // One pass over the tag table: where the FN elements of each FileSet
    // lie. A scan of the whole table per set or per file would make large
    // descriptions quadratic; a list of their positions would cost a few
    // bytes a file while the records are made, when the run holds most.
    const int32_t tagCount = description.GetTagCount();
    struct SetFiles {
        int32_t set;
        int32_t first = -1;  // the positions of its first and last FN element
        int32_t last = -1;
        int32_t count = 0;
    };
    std::vector<SetFiles> sets;
    std::unordered_map<int32_t, size_t> setSlot;  // by the set's position
    size_t lastSlot = 0;
    for (int32_t i = 0; i < tagCount; ++i) {
        const char* name = description.GetName(i);
        const int32_t parent = description.GetParent(i);
        if (std::strcmp(name, "FileSet") == 0) {
            setSlot.emplace(i, sets.size());
            sets.push_back(SetFiles{i});
        } else if (parent >= 0 && std::strcmp(name, "FN") == 0 && description.GetText(i) != nullptr) {
            // Files mostly follow their set's other files.
            if (sets.empty() || sets[lastSlot].set != parent) {
                const auto found = setSlot.find(parent);
                if (found == setSlot.end()) continue;
                lastSlot = found->second;
            }
            SetFiles& files = sets[lastSlot];
            if (files.first < 0) files.first = i;
            files.last = i;
            ++files.count;
        }
    }
    // Whether the element at `element` is an FN element of set `set`.
    auto isFileOf = [&](int32_t element, int32_t set) {
        return description.GetParent(element) == set && std::strcmp(description.GetName(element), "FN") == 0 &&
               description.GetText(element) != nullptr;
    };

    // A payload image's records hold copies of the aliases and names the
    // description gives its files: they take the description's texts
    // instead, which stay in place as long as the payload's data (the
    // description is never cleared and outlives the file manager). Done
    // before the file list is built, so that the copies are gone by then.
    // A derived alias is no text of the description: its record keeps its
    // own. The files are asked for in order, once for each blob: a walk of
    // the sets' files that starts again when asked for another than the
    // next. What the path queries keep of the elements goes first (neither
    // this nor the making of the records reads a path).
    description.ReleaseQueryIndex();
    int64_t fileTotal = files.count();
    for (const SetFiles& set : sets) fileTotal += set.count;
    if (withPayload && fileManager != nullptr && fileTotal > files.count()) {
        size_t walkSet = 0;
        int32_t walkElement = -1;  // the file given last, in set walkSet
        size_t walkNext = 0;       // the index of the file the walk gives next
        const auto nextFile = [&]() -> int32_t {
            for (; walkSet < sets.size(); ++walkSet, walkElement = -1) {
                const SetFiles& set = sets[walkSet];
                if (set.first < 0) continue;
                for (int32_t element = walkElement < 0 ? set.first : walkElement + 1; element <= set.last; ++element) {
                    if (isFileOf(element, set.set)) return walkElement = element;
                }
            }
            return -1;
        };
        const bool shared = fileManager->shareRecordTexts(
            static_cast<size_t>(fileTotal - files.count()), [&](size_t index) {
                if (index != walkNext) {
                    walkSet = 0;
                    walkElement = -1;
                    for (walkNext = 0; walkNext < index; ++walkNext) (void)nextFile();
                }
                const int32_t element = nextFile();
                ++walkNext;
                return PayloadFileTexts{description.GetAttribute(element, "Alias"),
                                        baseNameOf(description.GetText(element))};
            });
        if (!shared) logLine("WARNING: Not enough memory to share the payload's file names with the description");
    }

    // Room for every file at once: growing a large array step by step copies
    // its records several times.
    // No record points into the store once the list is empty.
    if (files.count() == 0) fileTexts.clear();
    if (fileTotal <= INT32_MAX) files.reserve(static_cast<int32_t>(fileTotal));

    // The FN elements whose file record holds all that is read of them later.
    std::vector<bool> listedInRecords;
    for (const SetFiles& setFiles : sets) {
        const int32_t set = setFiles.set;
        const char* name = description.GetAttribute(set, "Name");
        if (name == nullptr) continue;
        FileSetRecord record;
        copyCutSlot(record.name, name, 198);
        copyCutSlot(record.desc, description.GetAttribute(set, "Desc"), 1022);
        copyCutSlot(record.condition, description.GetAttribute(set, "Condition"), 510);
        ErrorChain err;
        getZipVarValues(err, description, set, record.zipPathPairs, record.zipSkip, record.installSkip);
        if (err) {
            RefString text;
            errorToString(text, err);
            logLine("Error getting ZipVar values for FileSet %s: %s", record.name, text.c_str());
            continue;
        }
        fileSets.append(std::move(record));
        const int32_t fileSetIndex = fileSets.count() - 1;
        ErrorChain dropped = diskSpace.addFileSetCondition(fileSets[fileSetIndex]);
        dropped.reset();

        // The set's files last to first, passing over what lies between them
        // and is not one of them (what is nested in a file).
        for (int32_t element = setFiles.last; element >= setFiles.first && element >= 0; --element) {
            if (!isFileOf(element, set)) continue;
            const char* text = description.GetText(element);
            // Destination, alias and file name become paths and payload keys
            // of the installing run: one cut at its slot would name another
            // file, so an entry that does not fit is refused instead.
            const FileAttributes attributes = readFileAttributes(description, element);
            const char* dest = attributes.dest;
            const char* alias = attributes.alias;
            std::string derivedAlias;
            if (alias == nullptr) {
                for (const char* p = text; *p != '\0'; ++p)
                    if (*p != '/' && *p != ':' && *p != '\\') derivedAlias += *p;
            }
            const char* baseName = baseNameOf(text);
            const size_t aliasLength = alias != nullptr ? std::strlen(alias) : derivedAlias.size();
            const char* tooLong = dest != nullptr && std::strlen(dest) > 1558 ? "destination"
                                  : aliasLength > 258                          ? "alias"
                                  : std::strlen(baseName) > 258                ? "file name"
                                                                               : nullptr;
            if (tooLong != nullptr) {
                logLine("ERROR: The file entry \"%.100s\" of the file set %s is left out: its %s is too long", text,
                        fileSets[fileSetIndex].name, tooLong);
                continue;
            }
            // The record points at the description's texts (the file name is
            // the tail of the element's text); only what the description does
            // not hold as it is - a derived alias, a condition over its limit
            // - is kept in fileTexts. See FileRecord for why they stay valid.
            const char* condition = attributes.condition;
            const bool holdsAll = recordHoldsAllOf(description, element, text, baseName, dest, alias, condition);
            if (alias == nullptr) alias = fileTexts.keep(derivedAlias);
            FileRecord file;
            file.fileSetIndex = fileSetIndex;
            file.shareTexts(fileTexts, dest, alias, baseName, condition);
            file.expandVarsInFile = attributes.expandVarsInFile ? 1 : 0;
            file.executable = attributes.executable ? 1 : 0;
            file.okIfMissing = attributes.okIfMissing ? 1 : 0;
            file.backupExisting = attributes.backupExisting ? 1 : 0;
            if (attributes.executable) {
                file.stripExeExt = variables.evaluateCondition(attributes.stripExeExt) != 0 ? 1 : 0;
            }
            file.logFlags = parseLogAttribute(attributes.log);

            if (withPayload && fileManager != nullptr) {
                PayloadFileEntry info;
                ErrorChain infoError;
                fileManager->getFileInfo(infoError, info, file.alias);
                if (infoError) {
                    RefString message;
                    errorToString(message, infoError);
                    logLine("ERROR: Could not find info for file: %s", message.c_str());
                } else if (info.header.fileSize >= kMaxFileSize) {
                    logLine("WARNING: Unsupported file size encountered with alias %s", file.alias);
                    file.size = kMaxFileSize;
                } else {
                    file.size = static_cast<int32_t>(info.header.fileSize < 0 ? 0 : info.header.fileSize);
                }
            }
            files.append(file);
            (void)diskSpace.addFile(file, fileSetIndex);
            if (holdsAll) {
                if (listedInRecords.empty()) listedInRecords.resize(static_cast<size_t>(tagCount));
                listedInRecords[static_cast<size_t>(element)] = true;
            }
        }
    }
    // The file records now stand for their elements: a description of many
    // files would otherwise hold each one twice for the whole run.
    description.RemoveLeaves(listedInRecords);
    return 0;
}

void Installer::readSplashScreen(InstallerUI* ui) {
    const int32_t element = description.FindPath("ZyndoGroupInstallation/Installation/SplashScreen");
    if (element < 0 || ui == nullptr || !ui->isGUI()) return;
    const char* alias = description.GetText(element);
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    ErrorChain err;
    if (fileManager != nullptr && alias != nullptr) fileManager->extractFileData(err, alias, size, data, nullptr);
    if (fileManager == nullptr || alias == nullptr || err || size <= 0) {
        logLine("WARNING: SplashScreen specified but splash image data was not found or is empty: alias=%s, size=%lld",
                alias != nullptr ? alias : "", static_cast<long long>(size));
        return;
    }
    auto dimension = [&](const char* name) {
        const char* text = description.GetAttribute(element, name);
        int32_t value = 0;
        if (text == nullptr || !parseInt32(value, text)) return 0;
        return value;
    };
    const int32_t width = dimension("width");
    const int32_t height = dimension("height");
    if (width > 0 && height > 0) {
        ui->showSplashScreen(SplashImageData{size, reinterpret_cast<const uint8_t*>(data.get())}, width, height);
    } else {
        logLine("WARNING: SplashScreen dimensions are invalid or not specified.");
    }
}
