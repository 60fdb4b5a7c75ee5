// Linked into the test programs of the start-up layer and the front end:
// hands the trigger engine to the installer core before any test runs, as
// the installer's start-up does before it loads a description.
#include "app/trigger_engine.h"

namespace {

const bool gRegistered = [] {
    registerTriggerEngine();
    return true;
}();

}  // namespace
