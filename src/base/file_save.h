#pragma once

// Whole-file saves that a crash cannot tear, the one place they may fall back to writing in place,
// and the space probe taken before a large file is stored. Every operation goes through the
// replaceable FileBackend (base/file_backend.h). Codes are those of base/file.h plus the ones below,
// so that callers can say why a save failed; v3FileErrorText gives the reason in plain words.

#include <cstdint>

#include "base/file.h"

// Codes a save gives beyond those of the file layer.
inline constexpr int kFileErrNoSpace = -20;       // the device or the user's quota is full
inline constexpr int kFileErrAccessDenied = -21;  // permissions
inline constexpr int kFileErrIsDirectory = -22;   // a directory stands where the file should be
inline constexpr int kFileErrIo = -23;            // the device reported an input/output error
inline constexpr int kFileErrNotRegular = -25;    // a named pipe, socket or device stands there

// How a successful v3FileSave wrote the file.
enum class SaveMethod {
  kReplaced,  // atomically: the old or the new content survives any crash
  kInPlace,   // overwritten in place: a crash in the middle may leave a mix
};

// Replaces the file at path with size bytes of data: they go to a temporary file in the same
// directory named path + "." + process id + ".tmp" (owner-only), are flushed to the storage device
// and renamed over path, and the directory is flushed too, so that at every moment path holds either
// the old or the new content whole, also after a power cut. The old content is then overwritten with
// zeros through a descriptor opened before the rename (only when no other name still links to it).
// 0, or a negative code: kFileErrPath for a path too long, kFileErrNotFound when the directory does
// not exist, kFileErrNotRegular when something other than a regular file or a directory stands at
// path (it is never replaced), any other code of this header for its condition, kFileErrSystem for
// the rest. Before
// the rename a failure leaves the old file as it was and removes the temporary file; a failure of the
// directory flush after the rename leaves the new content in place, not yet known to be durable.
int v3FileReplace(const char* path, const void* data, uint64_t size);

// As v3FileReplace, except when the temporary file cannot be created for lack of permission (a
// directory the process may not create files in): then an existing regular file at path with no
// other name is overwritten in place, without a zero pass and without being emptied first: the data
// from offset 0, then the file cut to size, then flushed. *method (when given) tells which way a
// successful save went. A missing file cannot be created that way: kFileErrAccessDenied.
int v3FileSave(const char* path, const void* data, uint64_t size, SaveMethod* method);

// Only the in-place way of v3FileSave, whatever the directory allows: for a file that must keep its
// identity (a lock held on it). A missing file, one that is not regular and one with another name
// too are refused with kFileErrAccessDenied.
int v3FileOverwrite(const char* path, const void* data, uint64_t size);

// Renames the file from over the file to (in one directory), so that to holds either its old
// content or from's, whole; nothing is flushed. The replaced content is then overwritten with zeros
// when no other name links to it. 0 or a code of this header (from then stays as it was).
int v3FileRenameOver(const char* from, const char* to);

// Renames from to to unless to exists (kFileErrExists then, nothing changed); never replaces a file.
// 0 or a code of this header.
inline constexpr int kFileErrExists = -24;
int v3FileRenameKeeping(const char* from, const char* to);

// Pushes the content of the existing file at path, written by this or another process, to the storage
// device, and then path's entry in its directory, so that a record naming the file may be saved after
// it. 0 or a code of this header (kFileErrNotFound for a missing file).
int v3FileFlush(const char* path);

// Pushes the entries of directory dir (a file or directory just created in it) to the storage device.
// 0 or a code of this header.
int v3DirFlush(const char* dir);

// Tests that directory dir ("work/", with or without its final '/') can take a file of bytes bytes
// now: writes that many bytes to a probe file in it, flushes them and removes the file again. 0, or
// the code of the first failure (the probe file is removed either way).
int v3DirProbeSpace(const char* dir, uint64_t bytes);

// What stands at path when it is neither missing nor a regular file, as the reason a file cannot be
// read or saved there: "a directory is in the way", "a named pipe is in the way", "a socket is in the
// way", "a device is in the way" or "a special file is in the way"; null for a regular file or
// nothing. Follows a symbolic link to what it names.
const char* v3PathInTheWay(const char* path);

// The reason a code of this header or of the file layer stands for, in plain words ("disk full",
// "read-only file system", "permission denied", ...); never null.
const char* v3FileErrorText(int code);
