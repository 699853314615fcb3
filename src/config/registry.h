#pragma once

// The registry: a small file-backed store of keys and typed values shared with other editions of
// the client and with a partner's program, and the client's operations over it.
//
// Store layout: two roots, the machine root (/etc/quillwork/) and the user root
// ($XDG_CONFIG_HOME/quillwork/, else ~/.config/quillwork/); when QWK_REGISTRY_DIR is set they are
// QWK_REGISTRY_DIR/machine/ and QWK_REGISTRY_DIR/user/ instead. A key is a directory below its root
// (the key path's parts, separated by '\', become directory names); a value is a file in it, named
// after the value, holding a type line ("REG_SZ\n" or "REG_BINARY\n") followed by the raw data.
// A root that cannot be created or written fails like a key that cannot be opened.

#include <cstdint>

enum class RegistryRoot { kMachine, kUser };

// Value types.
inline constexpr uint32_t kRegistryText = 1;
inline constexpr uint32_t kRegistryBinary = 3;

// Longest directory path of a key, terminator included.
inline constexpr uint32_t kRegistryPathSize = 1024;
// Largest value the store reads or writes: far above any value the client uses.
inline constexpr uint32_t kRegistryMaxValueSize = 65536;

// An open key; zero-filled when closed.
struct RegistryKey {
  char path[kRegistryPathSize];
  uint32_t open;
  uint32_t writable;
};

// Opens an existing key; with write set the key must be writable. 0 or -1.
int RegistryOpenKey(RegistryRoot root, const char* keyPath, bool write, RegistryKey* key);
// Opens or creates a key (and its parents); with write set the key must be writable. 0 or -1.
int RegistryCreateKey(RegistryRoot root, const char* keyPath, bool write, RegistryKey* key);
// Reads a value: its type into *type (may be null) and, when data is given, up to *size bytes into
// data. *size is set to the value's full size. 0; -1 when there is no such value or it cannot be
// read; -3 when data is given and the value is larger than *size (nothing is copied then).
int RegistryQueryValue(RegistryKey* key, const char* name, uint32_t* type, void* data, uint32_t* size);
// Writes a value (replacing the file whole). 0 or -1 (also for a key opened without write).
int RegistrySetValue(RegistryKey* key, const char* name, uint32_t type, const void* data, uint32_t size);
void RegistryCloseKey(RegistryKey* key);

// Longest user name read from the registry, terminator included.
inline constexpr uint32_t kRegistryNameSize = 100;

// Name and team an installer or the partner program left (subtype from Settings()). name receives
// up to kRegistryNameSize bytes, team its number (0 when none). 0 when a name was found, else -1.
int ReadRegistryUserName(char* name, int32_t* team);

// The user ID: machine root, else user root, else [settings] userid of client.cfg (the partner
// edition always uses client.cfg). A stored 0 counts as missing. 0 or -1.
int LoadUserId(uint64_t* id);
int SaveUserId(uint64_t id);

// Partner edition: publishes the current unit's name and its progress in whole percent (rounded).
// 0 or -1.
int WritePartnerProgress(const char* unitName, uint32_t stepsDone, uint32_t stepsTotal);

// Changes into the directory named by DirName under the user root. 0 when done (always 0 in the
// partner edition, which changes nothing); -1 when there is no usable value.
int ApplyRegistryWorkDir();

// Removes from both roots the temporary files of value saves whose process no longer exists (one
// killed in the middle of a save). The number removed.
uint32_t RegistryRemoveStaleTemps();
