#pragma once
// Read-only facts about a directory: the names in it, the room left on its file system and its
// absolute name. Nothing here creates, changes or locks anything.
#include <cstdint>
#include <string>
#include <vector>

#include "base/platform/file_system.h"

// The names of the entries of directory path ("." and ".." left out), in the system's order.
SysResult SysDirNames(const char* path, std::vector<std::string>* names);

// Bytes that an unprivileged process may still write on the file system that holds path.
SysResult SysFreeBytes(const char* path, uint64_t* bytes);

// The absolute name of an existing path, links resolved.
SysResult SysAbsolutePath(const char* path, std::string* absolute);

// Whether path is a directory that its group may search (g+x), so that its group can reach a file
// in it.
bool SysDirGroupSearchable(const char* path);
