// The trigger engine: carries out the description's triggers for one
// evaluation point (runTriggers in trigger_engine.cpp). The
// installer core reaches it only through its hook table.
#pragma once

// Hands the trigger engine to the installer core as its evaluateTriggers
// hook. The start-up code calls it before anything loads a description;
// calling it again changes nothing.
void registerTriggerEngine();
