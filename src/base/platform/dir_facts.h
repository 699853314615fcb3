#pragma once
// Read-only facts about a directory: its absolute name and the space its files take (the names in it and the room on its file
// system are read through a directory handle, base/platform/dir_reader.h). Nothing here creates,
// changes or locks anything.
#include <cstdint>
#include <string>

#include "base/platform/file_system.h"

// The disk space that the files below directory path take (allocated blocks, so a sparse file counts
// what it really holds), going at most maxDepth levels down; links are not followed.
SysResult SysDirUsedBytes(const char* path, uint32_t maxDepth, uint64_t* bytes);

// The absolute name of an existing path, links resolved.
SysResult SysAbsolutePath(const char* path, std::string* absolute);

// Whether path is a directory that its group may search (g+x), so that its group can reach a file
// in it.
bool SysDirGroupSearchable(const char* path);
