#pragma once
// The temporary files of whole-file saves (base/file_save.h): their names, and the removal of those
// that a process left when it ended in the middle of a save (killed, or cut off by a power loss).
#include <cstdint>
#include <string>

// The temporary file a save of path by process pid writes first: path + "." + pid + ".tmp".
std::string v3SaveTempName(const char* path, uint64_t pid);

// Removes the temporary files of saves of path whose process no longer exists: regular files of the
// effective user in path's directory, named as v3SaveTempName names them; their content is
// overwritten with zeros first. The number removed.
uint32_t v3RemoveStaleSaveTemps(const char* path);

// Likewise for the saves of every file in dir and in its subdirectories, down to
// kSaveTempSearchDepth levels (a store of many small files, such as the registry's).
inline constexpr uint32_t kSaveTempSearchDepth = 8;  // deeper than any key path the client uses
uint32_t v3RemoveStaleSaveTempsBelow(const char* dir);
