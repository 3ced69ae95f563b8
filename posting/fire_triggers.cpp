// Placeholder of the trigger road: no triggers are read or fired yet.
// Posting already calls FireTriggers at every point where triggers run.
#include "posting/fire_triggers.h"

void FireTriggers(VelmorDb &, const char *, const char *, int) {}
void ClearTriggerCache() {}
