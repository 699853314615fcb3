#pragma once
// Read-only facts about a directory: its absolute name (the names in it and the room on its file
// system are read through a directory handle, base/platform/dir_reader.h). Nothing here creates,
// changes or locks anything.
#include <cstdint>
#include <string>

#include "base/platform/file_system.h"

// The absolute name of an existing path, links resolved.
SysResult SysAbsolutePath(const char* path, std::string* absolute);
