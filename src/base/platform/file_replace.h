#pragma once

// Whole-file replacement that a crash cannot tear, and the few directory facts the registry store
// needs. Codes are those of base/file.h.

#include <cstdint>

// Replaces the file at path with size bytes of data: they go to a temporary file in the same
// directory (owner-only), are flushed to the storage device and renamed over path, and the
// directory is flushed too, so that at every moment path holds either the old or the new content
// whole. The old content is then overwritten with zeros through a descriptor opened before the
// rename (only when no other name still links to it). 0; -2 when the directory does not exist,
// -4 on a read-only file system, -12 when the path is too long, -1 for any other failure (the old
// file then stays as it was and the temporary file is removed).
int v3FileReplace(const char* path, const void* data, uint64_t size);

// Renames the file from over the file to (both in one directory), so that to holds either its old
// content or from's, whole. The replaced content is overwritten with zeros when no other name links
// to it. Nothing is flushed. 0; codes as v3FileReplace (from then stays as it was).
int v3FileRenameOver(const char* from, const char* to);

// 1 when path is a directory this process may create files in, else 0.
int v3DirWritable(const char* path);

// Makes path the process's current directory. 0 or -1.
int v3SetCurrentDir(const char* path);
