#pragma once

// Saves that failed and are still owed: the queue file and client.cfg. While the queue file cannot
// be saved no new unit is fetched (it would exist only in memory); what the queue holds is still
// computed and returned. The client thread retries the owed saves on a timer of its own, with the
// back-off's figures, so the fetch loop's shared back-off sequence is never disturbed. Every retry
// is logged like any save (log/save_report.h), a success as "+ Saved ... again".
//
// Used by the client thread only.

#include "queue/work_queue.h"

// True while the last save of the queue file failed.
bool QueueSaveOwed();

// Retries each owed save once when the retry timer is due; returns at once otherwise. The timer
// starts with the first call that finds a save owed and is stopped once nothing is owed.
void RetryOwedSavesWhenDue(WorkQueue* queue);

// Returns once the queue file has been saved: at once when no save of it is owed, else after logging
// (level 3) that no new work is fetched until it can be saved, and retrying on the timer, sleeping
// between the retries (the client.cfg save, when owed, is retried alongside).
void WaitUntilQueueSaved(WorkQueue* queue);
