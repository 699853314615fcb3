#pragma once

// Replacing the queue file whole, so that a crash at any moment leaves the old or the new content.

#include <cstddef>
#include <cstdint>

// Writes size bytes to "<path>.tmp" in the same directory, flushes them to the storage device and
// renames the temporary file over path. The old file is kept open across the rename and its content
// then overwritten with zeros, so discarded queue data does not linger on disk. 0, or -1 when the
// temporary file cannot be written or flushed or the rename fails (path is then left untouched and
// the temporary file removed).
int QueueReplaceFile(const char* path, const uint8_t* data, size_t size);
