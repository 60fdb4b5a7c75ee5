// The disk-space evaluator's contact with the installer: file records and
// the variable store.
#include "foundation/paths.h"
#include "installer/core/disk_space.h"
#include "installer/core/installer.h"

ErrorChain DiskSpaceEvaluator::addFileSetCondition(const FileSetRecord& fileSet) {
    addFileSetConditionText(fileSet.condition);
    return {};
}

int32_t DiskSpaceEvaluator::addFile(const FileRecord& file, int32_t fileSetIndex) {
    return addFileEntry(file.size, file.dest, file.condition, fileSetIndex);
}

int32_t DiskSpaceEvaluator::evaluateCondition(const RefString& condition) const {
    if (installer_ == nullptr || condition.empty()) return 1;
    return installer_->getVariableManager()->evaluateCondition(condition.c_str());
}

RefString DiskSpaceEvaluator::currentDirectoryOf(const char* name) const {
    if (installer_ == nullptr || name == nullptr) return RefString();
    const std::string reference = std::string("[") + name + "]";
    RefString value;
    // Undefined: the whole result is empty, never the text "[name]".
    if (installer_->getVariableManager()->expandToString(reference.c_str(), value, true) == 0) return RefString();
    return normalizePath(value.view());
}
