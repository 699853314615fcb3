#pragma once

// The system calls behind whole-file saves (base/file_save.h) that the plain file layer does not
// need, and the few directory facts the registry store needs. Each gives the SysResult of
// base/platform/file_system.h; EINTR is retried here.

#include <cstdint>

#include "base/platform/file_system.h"

// Opens path for writing, creating it readable and writable by the owner only, or emptying a file of
// that name (which then gets owner-only permissions too); never through a symbolic link. Neither open
// waits: a named pipe without a reader, a socket or a device without its driver gives kNotRegularFile.
SysResult SysFileOpenFresh(const char* path, int64_t* handle);
// Opens an existing file for writing without changing its content; never through a symbolic link.
SysResult SysFileOpenExisting(const char* path, int64_t* handle);
// The length of an open file, the number of names that link to it and whether it is a regular file.
SysResult SysFileLinks(int64_t handle, uint64_t* length, uint64_t* links, bool* regular);
// Renames from to to. With replace, an existing to is replaced in one step; without it an existing
// to gives kExists and nothing changes.
SysResult SysPathRename(const char* from, const char* to, bool replace);
// Pushes the directory's entries (creations, renames, removals) to the storage device.
SysResult SysDirSync(const char* dir);

// 1 when path is a directory this process may create files in, else 0.
int v3DirWritable(const char* path);

// Makes path the process's current directory. 0 or -1.
int v3SetCurrentDir(const char* path);
