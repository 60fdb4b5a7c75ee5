// The disk-space evaluator's access to the installer's variable store.
#include "installer/actions/disk_space.h"

int32_t DiskSpaceEvaluator::evaluateCondition(const RefString& condition) const {
    (void)condition;
    return 1;
}

RefString DiskSpaceEvaluator::currentDirectoryOf(const char* name) const {
    (void)name;
    return RefString();
}
