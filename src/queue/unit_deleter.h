#pragma once

// The hook through which queue maintenance deletes a unit with its files. Deleting a unit needs the
// core runner (the unit's core removes its own files), which lives above the queue, so the client
// installs its deleter here at start-up. The deleter empties the slot itself (QueueClearSlot), even
// when the files could not be removed.

#include <cstdint>

// Deletes the unit in slot index with its files and empties the slot; 0 or a negative code.
using UnitDeleter = int (*)(uint32_t index);

// Installs the deleter (null removes it). Safe to call from any thread.
void QueueSetUnitDeleter(UnitDeleter deleter);

// Runs the installed deleter on slot index; -1 when none is installed.
int QueueDeleteUnit(uint32_t index);
