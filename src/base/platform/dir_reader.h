#pragma once
// Read-only access to the files of one directory through an open descriptor of it: names are taken
// relative to that descriptor, so a directory reached by any path the system accepts is read the
// same way, whatever characters or length its own path has. Nothing here creates, changes, locks or
// waits for anything: a FIFO, a device or a socket in place of a file is refused, never opened for
// reading.
#include <cstdint>
#include <string>
#include <vector>

#include "base/platform/file_system.h"

// Opens the directory path for reading names relative to it; the handle is closed by
// SysDirReaderClose. kNotDirectory when path is something else, kAccessDenied when the directory
// may not be entered (its listing may still be refused later, by SysDirReaderNames).
SysResult SysDirReaderOpen(const char* path, int64_t* handle);
// Opens the directory name (a relative name) under the directory handle dir.
SysResult SysDirReaderOpenAt(int64_t dir, const char* name, int64_t* handle);
void SysDirReaderClose(int64_t handle);

// Opens the regular file name under dir (links followed) for reading only; the handle is closed with
// SysFileClose. kNotRegularFile when the name is anything but a regular file: such a name is never
// opened in a way that could wait (a FIFO with no writer) or act on a device.
SysResult SysOpenRegularFileAt(int64_t dir, const char* name, int64_t* handle);

// What SysReadRegularFileAt found out about the file it read.
struct SysReadFacts {
  uint64_t size;         // the file's whole size, however much of it was read
  int64_t modifiedUnix;  // whole seconds since 1970-01-01 UTC
};

// Reads at most limit bytes of the file name under dir, links followed: its beginning, or with
// fromEnd its last limit bytes. Opened as SysOpenRegularFileAt opens it; kNotFound when it does
// not exist.
SysResult SysReadRegularFileAt(int64_t dir, const char* name, uint64_t limit, bool fromEnd,
                               std::string* bytes, SysReadFacts* facts);

// The names of the entries of the directory dir ("." and ".." left out), in the system's order.
SysResult SysDirReaderNames(int64_t dir, std::vector<std::string>* names);

// Bytes that an unprivileged process may still write on the file system that holds dir.
SysResult SysDirReaderFreeBytes(int64_t dir, uint64_t* bytes);
