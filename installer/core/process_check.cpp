/*
 * Reduces a search for matching process ids to yes or no, dropping the ids themselves.
 */
#include "installer/core/process_check.h"

#include <vector>

#include "foundation/system_info.h"

bool isProcessRunning(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    std::vector<int32_t> ids;
    ErrorChain err;
    if (!uniListProcessesMatching(name, ids, err)) return false;
    return !ids.empty();
}
