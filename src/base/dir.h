#pragma once
// The directory object: one operation that probes a directory, starts a listing of it, or creates it
// together with every missing parent. Codes are those of base/file.h.
#include <cstdint>

#include "base/file.h"

// Modes of v3DirOpen.
inline constexpr uint32_t kDirProbe = 1;   // the directory exists
inline constexpr uint32_t kDirList = 2;    // start a listing (the object stays open)
inline constexpr uint32_t kDirCreate = 4;  // create it and its missing parents

// Longest normalised path a probe or listing accepts: room is kept for the separator and the
// wildcard that the search pattern appends.
inline constexpr uint64_t kDirSearchPathMax = kPathMaxLength - 2;

// Callers allocate it zero-filled.
struct v3Dir {
  char name[kPathBufferSize];        // the path as the caller passed it
  uint64_t entries;                  // entry counter, 0 after a listing starts
  uint32_t open;                     // 1 while a listing is open
  int64_t handle;                    // the system's search handle of an open listing
  char firstEntry[kPathBufferSize];  // name of the first entry found by the listing
};

// mode kDirProbe: 0 when path names a directory; -2 when the name is invalid or not a directory, -1
// otherwise (a missing directory included). mode kDirList: likewise, and the object stays open with
// the first entry. mode kDirCreate: creates the directory, creating missing parents level by level
// from the top; the search for missing parents never goes back past a '|' in the path (the base
// marker, removed before the path reaches the system); 0, or -5 when creation fails
// (a directory that already exists included: probe first). Other codes: -2 null dir, -8 already
// open, -7 bad mode, -9 path too long or not normalisable.
int v3DirOpen(v3Dir* dir, const char* path, uint32_t mode);

// Ends a listing started by kDirList; the object may then be opened again. 0; -2 null dir, -10 no
// listing open.
int v3DirClose(v3Dir* dir);
