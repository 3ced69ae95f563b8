// The trigger road as posting sees it: FireTriggers runs every trigger of
// one table and one event for one record key, inside the caller's
// transaction; ClearTriggerCache forgets the triggers read so far.
#pragma once

class VelmorDb;

// The events posting passes: 0 before a delete, 1 after an insert, 2
// before an update, 3 after an update.
enum class TriggerEvent : int { BeforeDelete = 0, AfterInsert = 1, BeforeUpdate = 2, AfterUpdate = 3 };

void FireTriggers(VelmorDb &db, const char *table, const char *key, int event);
void ClearTriggerCache();
