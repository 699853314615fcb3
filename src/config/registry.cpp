/*
 * Emulates a registry on the file system: a key is a directory below a machine or user root, and a
 * value is a file in it, made of a type line and the raw bytes. Opening a key turns its backslash
 * path into a checked directory path, which the query and set calls extend by the value's name.
 * The user's name and team, the user ID, the partner's progress and the start directory are built
 * on this, with the client subtype choosing the key. The user ID falls back to client.cfg when no
 * root supplies or accepts it.
 */
#include "config/registry.h"

#include <cstdlib>
#include <initializer_list>

#include "base/dir.h"
#include "base/file.h"
#include "base/file_save.h"
#include "base/format.h"
#include "base/memory.h"
#include "base/parse.h"
#include "base/platform/file_replace.h"
#include "base/save_leftovers.h"
#include "base/strings.h"
#include "config/config_store.h"
#include "config/settings.h"
#include "config/settings_text.h"

namespace {

constexpr const char* kQuillworkKey = "Software\\Tessavar\\Quillwork";
constexpr const char* kScreensaverKey = "Software\\Tessavar\\Quillwork Screensaver";
constexpr const char* kPartnerKey = "Software\\Orvane\\Vantiro";
// The client's version, the subkey that holds an installer's name and team.
constexpr const char* kVersionSubkey = "3.25";

constexpr const char* kMachineRootDir = "/etc/quillwork";
// The query compares these lines whole, line feed included, and the set call writes them, so both
// must share them. A new type line has to fit the 15 bytes the query reads as header.
constexpr const char* kTextHeader = "REG_SZ\n";
constexpr const char* kBinaryHeader = "REG_BINARY\n";

// Bytes of the buffers the name and team values are read into.
constexpr uint32_t kTeamTextSize = 100;
// A DirName of this many bytes or more is ignored; it is read into a buffer one byte larger.
constexpr uint32_t kDirNameLimit = 999;
constexpr uint32_t kDirNameBufferSize = 1000;
// Size of the text buffers numbers are formatted into.
constexpr uint64_t kNumberTextSize = 100;

// Appends text to out (size bytes); false when it does not fit.
bool Append(char* out, uint64_t size, const char* text) {
  // out must already hold a terminated string, because its end is where the text goes. When the
  // text does not fit, out is left as it was.
  uint64_t used = v3StrLen(out);
  uint64_t length = v3StrLen(text);
  if (used + length + 1 > size) return false;
  v3MemCopy(out + used, text, length + 1);
  return true;
}

// The root's directory into out; false when it cannot be known.
bool RootDir(RegistryRoot root, char* out, uint64_t size) {
  out[0] = 0;
  // This variable moves both roots at once, so it is asked before the fixed machine directory and
  // the user's own; the subdirectories keep the two roots apart.
  const char* base = std::getenv("QWK_REGISTRY_DIR");
  if (base != nullptr && base[0] != 0) {
    return Append(out, size, base) &&
           Append(out, size, root == RegistryRoot::kMachine ? "/machine" : "/user");
  }
  if (root == RegistryRoot::kMachine) return Append(out, size, kMachineRootDir);
  // A relative XDG_CONFIG_HOME is passed over and HOME decides.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/')
    return Append(out, size, config) && Append(out, size, "/quillwork");
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == 0) return false;
  return Append(out, size, home) && Append(out, size, "/.config/quillwork");
}

// One part of a key path or a value name must name exactly one directory entry.
bool SafeName(const char* part, uint64_t length) {
  // Empty parts, ".", ".." and embedded slashes are refused so that a name cannot step up or
  // further down the tree by itself.
  if (length == 0) return false;
  if (length == 1 && part[0] == '.') return false;
  if (length == 2 && part[0] == '.' && part[1] == '.') return false;
  for (uint64_t i = 0; i < length; ++i) {
    if (part[i] == '/') return false;
  }
  return true;
}

// root directory + the key path's parts as directories.
bool KeyDir(RegistryRoot root, const char* keyPath, char* out, uint64_t size) {
  if (keyPath == nullptr || !RootDir(root, out, size)) return false;
  // Each backslash starts a new directory level. With HOME=/home/user and the other variables
  // unset, the user key "Software\Orvane\Vantiro" becomes
  // /home/user/.config/quillwork/Software/Orvane/Vantiro. A doubled or trailing backslash gives an
  // empty part and fails the whole path.
  const char* part = keyPath;
  for (;;) {
    const char* end = part;
    while (*end != 0 && *end != '\\') ++end;
    uint64_t length = static_cast<uint64_t>(end - part);
    if (!SafeName(part, length)) return false;
    uint64_t used = v3StrLen(out);
    // The two added bytes are the slash and the terminator.
    if (used + 1 + length + 1 > size) return false;
    out[used] = '/';
    v3MemCopy(out + used + 1, part, length);
    out[used + 1 + length] = 0;
    if (*end == 0) return true;
    part = end + 1;
  }
}

bool DirExists(const char* path) {
  v3Dir dir{};
  return v3DirOpen(&dir, path, kDirProbe) == 0;
}

// Refuses a key that is not marked open, so a record that was never opened successfully leads to
// no file.
bool ValuePath(const RegistryKey* key, const char* name, char* out, uint64_t size) {
  if (key == nullptr || key->open == 0 || name == nullptr || !SafeName(name, v3StrLen(name))) return false;
  out[0] = 0;
  return Append(out, size, key->path) && Append(out, size, "/") && Append(out, size, name);
}

// The key path of a subtype for the name and team, the user ID and DirName; null for an unknown
// subtype.
const char* SubtypeKey(uint32_t subtype) {
  switch (subtype) {
    case 1:
    case 2:
    case 4:
      return kQuillworkKey;
    case 3:
      return kScreensaverKey;
    case kSubtypePartner:
      return kPartnerKey;
    default:
      return nullptr;
  }
}

// Reports an unknown subtype on the output; ApplyRegistryWorkDir calls SubtypeKey directly and so
// stays silent about it.
const char* KnownSubtypeKey() {
  const char* key = SubtypeKey(Settings().clientSubtype);
  if (key == nullptr)
    v3Printf("Unknown Client subtype: %i\n", static_cast<int32_t>(Settings().clientSubtype));
  return key;
}

// Reads a text value into out (size bytes, always terminated). false when it is missing, not text
// or does not fit.
bool ReadText(RegistryKey* key, const char* name, char* out, uint32_t size) {
  uint32_t type = 0;
  // One byte is held back for the terminator, which SetText does not store. A 100-byte buffer thus
  // takes 99 characters; a longer value counts as missing and is not cut short.
  uint32_t length = size - 1;
  if (RegistryQueryValue(key, name, &type, out, &length) != 0 || type != kRegistryText) {
    out[0] = 0;
    return false;
  }
  out[length] = 0;
  return true;
}

int SetText(RegistryKey* key, const char* name, const char* text) {
  return RegistrySetValue(key, name, kRegistryText, text, static_cast<uint32_t>(v3StrLen(text)));
}

// The user ID from a key; false unless it is an 8-byte binary value other than 0.
bool ReadIdValue(RegistryKey* key, uint64_t* id) {
  unsigned char bytes[8];
  uint32_t type = 0;
  uint32_t size = sizeof bytes;
  if (RegistryQueryValue(key, "UserID", &type, bytes, &size) != 0 || type != kRegistryBinary || size != 8) {
    return false;
  }
  uint64_t value = 0;
  // The lowest byte is stored first, so the loop runs from the last byte down: 01 02 followed by
  // six zeros gives 0x0201. Shifting keeps the file format independent of the machine's byte
  // order.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  // Zero means no ID here, which sends LoadUserId on to the next place.
  if (value == 0) return false;
  *id = value;
  return true;
}

bool LoadIdFromConfig(uint64_t* id) {
  const char* text = v3ConfigGet(&ClientConfig(), "settings", "userid");
  uint64_t value = 0;
  if (text == nullptr || v3Parse(&value, 8, 0, nullptr, text, 16) != 0 || value == 0) return false;
  *id = value;
  return true;
}

int SaveIdToConfig(uint64_t id) {
  char text[kNumberTextSize];
  v3Format(text, sizeof text, "%Y", id);
  // The ID enters the store in memory before the file is written, so it stays there for this
  // process even when the save fails and -1 is returned.
  if (v3ConfigSet(&ClientConfig(), "settings", "userid", text) != 0) return -1;
  return v3ConfigSave(&ClientConfig(), kClientConfigFileName) == 0 ? 0 : -1;
}

}  // namespace

int RegistryOpenKey(RegistryRoot root, const char* keyPath, bool write, RegistryKey* key) {
  if (key == nullptr) return -1;
  *key = RegistryKey{};
  char path[kRegistryPathSize];
  if (!KeyDir(root, keyPath, path, sizeof path) || !DirExists(path)) return -1;
  // Checked at opening, so that a caller trying several roots can move on before it writes
  // anything.
  if (write && v3DirWritable(path) == 0) return -1;
  v3StrCopy(key->path, path, sizeof key->path);
  key->open = 1;
  key->writable = write ? 1 : 0;
  return 0;
}

int RegistryCreateKey(RegistryRoot root, const char* keyPath, bool write, RegistryKey* key) {
  if (key == nullptr) return -1;
  *key = RegistryKey{};
  char path[kRegistryPathSize];
  if (!KeyDir(root, keyPath, path, sizeof path)) return -1;
  if (!DirExists(path)) {
    v3Dir dir{};
    if (v3DirOpen(&dir, path, kDirCreate) != 0 || !DirExists(path)) return -1;
  }
  // A directory that was just made goes through the same write check as an old one. It stays on
  // disk even if that check fails.
  return RegistryOpenKey(root, keyPath, write, key);
}

// Gives 0 on success, -3 when the value is larger than the buffer and -1 otherwise. size is
// required even when data is null: it carries the buffer's size in and, once the type line is
// recognised, the value's real size out, also with -3. A null data therefore asks for type and
// size alone.
int RegistryQueryValue(RegistryKey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  char path[kRegistryPathSize];
  if (size == nullptr || !ValuePath(key, name, path, sizeof path)) return -1;
  v3File file{};
  if (v3FileOpen(&file, path, kFileRead, kFileLockShared) != 0) return -1;
  uint64_t length = 0;
  int result = -1;
  // One byte more than is read, and zeroed, so the header is always terminated even if the file is
  // shorter.
  char header[16] = {};
  uint64_t got = 0;
  if (v3FileGetSize(&length, &file) == 0 && length <= kRegistryMaxValueSize + sizeof header &&
      v3FileRead(header, &got, &file, sizeof header - 1) == 0) {
    // The type line ends at the first line feed.
    const char* lineEnd = v3StrChr(header, '\n', got);
    uint64_t headerLength = lineEnd != nullptr ? static_cast<uint64_t>(lineEnd - header) + 1 : 0;
    uint32_t valueType = 0;
    if (headerLength == v3StrLen(kTextHeader) && v3StrNCmp(header, kTextHeader, headerLength) == 0) {
      valueType = kRegistryText;
    } else if (headerLength == v3StrLen(kBinaryHeader) &&
               v3StrNCmp(header, kBinaryHeader, headerLength) == 0) {
      valueType = kRegistryBinary;
    }
    if (valueType != 0) {
      // The type line's length includes its line feed: a 10-byte file "REG_SZ\nabc" has a header
      // of 7 bytes and a value of 3.
      uint32_t valueSize = static_cast<uint32_t>(length - headerLength);
      if (type != nullptr) *type = valueType;
      if (data == nullptr) {
        result = 0;
      } else if (valueSize > *size) {
        result = -3;
      } else if (v3FileSeek(&file, headerLength) == 0) {
        // The header read may already have taken bytes of the value, hence the seek back to just
        // after the type line. The loop gathers partial reads; an empty value needs none and
        // succeeds at once.
        uint64_t read = 0;
        uint64_t total = 0;
        while (total < valueSize &&
               v3FileRead(static_cast<char*>(data) + total, &read, &file, valueSize - total) == 0 &&
               read > 0) {
          total += read;
        }
        result = total == valueSize ? 0 : -1;
      }
      *size = valueSize;
    }
  }
  v3FileClose(&file);
  return result;
}

int RegistrySetValue(RegistryKey* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  char path[kRegistryPathSize];
  // Only a key opened with write set can be changed, whatever the directory's permissions are by
  // now.
  if (key == nullptr || key->writable == 0 || !ValuePath(key, name, path, sizeof path)) return -1;
  if ((data == nullptr && size > 0) || size > kRegistryMaxValueSize) return -1;
  const char* header = type == kRegistryText     ? kTextHeader
                       : type == kRegistryBinary ? kBinaryHeader
                                                 : nullptr;
  if (header == nullptr) return -1;
  uint64_t headerLength = v3StrLen(header);
  // Type line and data are joined in one block so that a single replace call writes both; the
  // query never has to match a header from one write with data from another.
  auto* block = static_cast<char*>(v3Alloc(headerLength + size + 1, kMemOrdinary));
  if (block == nullptr) return -1;
  v3MemCopy(block, header, headerLength);
  if (size > 0) v3MemCopy(block + headerLength, data, size);
  int rc = v3FileReplace(path, block, headerLength + size);
  // The block is a copy of the value, so it is wiped before its memory is given back.
  v3Wipe(block, headerLength + size);
  v3Free(block);
  return rc == 0 ? 0 : -1;
}

// A key record holds a path and flags but no open file, so closing it just clears the record.
void RegistryCloseKey(RegistryKey* key) {
  if (key != nullptr) *key = RegistryKey{};
}

// name must have room for kRegistryNameSize bytes. The name is required, the team is not: without
// a readable name the result is -1 with name empty and team 0.
int ReadRegistryUserName(char* name, int32_t* team) {
  if (name == nullptr || team == nullptr) return -1;
  name[0] = 0;
  *team = 0;
  const char* keyPath = KnownSubtypeKey();
  if (keyPath == nullptr) return -1;
  uint32_t subtype = Settings().clientSubtype;
  RegistryKey key{};
  // Zeroed because Append looks for the end of the existing text. The path becomes
  // "Software\Tessavar\Quillwork\3.25".
  char path[kRegistryPathSize] = {};
  int rc;
  if (subtype == kSubtypePartner) {
    rc = RegistryOpenKey(RegistryRoot::kUser, keyPath, false, &key);
  } else if (subtype == kSubtypeScreensaver) {
    rc = RegistryOpenKey(RegistryRoot::kMachine, keyPath, false, &key);
  } else {
    Append(path, sizeof path, keyPath);
    Append(path, sizeof path, "\\");
    Append(path, sizeof path, kVersionSubkey);
    rc = RegistryOpenKey(RegistryRoot::kMachine, path, false, &key);
  }
  if (rc != 0) return -1;
  if (!ReadText(&key, subtype == kSubtypePartner ? "UserName" : "Name", name, kRegistryNameSize)) {
    RegistryCloseKey(&key);
    return -1;
  }
  char teamText[kTeamTextSize];
  // A missing or overlong team value leaves the 0 set above and is no failure.
  if (ReadText(&key, "TeamNum", teamText, sizeof teamText)) *team = SettingDecimal(teamText);
  RegistryCloseKey(&key);
  return 0;
}

// The partner subtype skips both roots and uses client.cfg alone, as SaveUserId does. id is
// written only when an ID was found.
int LoadUserId(uint64_t* id) {
  if (id == nullptr) return -1;
  const char* keyPath = KnownSubtypeKey();
  if (keyPath == nullptr) return -1;
  if (Settings().clientSubtype != kSubtypePartner) {
    // Every place a save may have used is looked at, machine root first: an ID that went to the
    // user root because the machine root was read-only is still found.
    for (RegistryRoot root : {RegistryRoot::kMachine, RegistryRoot::kUser}) {
      RegistryKey key{};
      // Looking up an ID creates the key's directory where it is missing. A root where that fails
      // is skipped.
      if (RegistryCreateKey(root, keyPath, false, &key) != 0) continue;
      bool found = ReadIdValue(&key, id);
      RegistryCloseKey(&key);
      if (found) return 0;
    }
  }
  return LoadIdFromConfig(id) ? 0 : -1;
}

int SaveUserId(uint64_t id) {
  const char* keyPath = KnownSubtypeKey();
  if (keyPath == nullptr) return -1;
  if (Settings().clientSubtype != kSubtypePartner) {
    unsigned char bytes[8];
    // The counterpart of the loop in ReadIdValue: 0x0201 puts 01 in bytes[0] and 02 in bytes[1].
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(id >> (8 * i));
    for (RegistryRoot root : {RegistryRoot::kMachine, RegistryRoot::kUser}) {
      RegistryKey key{};
      if (RegistryCreateKey(root, keyPath, true, &key) != 0) continue;
      int rc = RegistrySetValue(&key, "UserID", kRegistryBinary, bytes, sizeof bytes);
      RegistryCloseKey(&key);
      // The first root that takes the value ends the search; client.cfg is written only after both
      // have failed.
      if (rc == 0) return 0;
    }
  }
  return SaveIdToConfig(id);
}

int WritePartnerProgress(const char* unitName, uint32_t stepsDone, uint32_t stepsTotal) {
  if (Settings().clientSubtype != kSubtypePartner || unitName == nullptr) return -1;
  uint64_t percent = 0;
  // Adding half the total rounds to the nearest percent: 2 of 3 steps gives (200 + 1) / 3 = 67,
  // where plain division would give 66. The product is formed in 64 bits because 50 million steps
  // times 100 already exceeds 32. A total of 0 reports 0 percent.
  if (stepsTotal != 0) percent = (uint64_t{stepsDone} * 100 + stepsTotal / 2) / stepsTotal;
  char percentText[kNumberTextSize];
  v3Format(percentText, sizeof percentText, "%v", percent);
  RegistryKey key{};
  // Opened and not created: where the partner's key does not exist yet, nothing is written and the
  // result is -1.
  if (RegistryOpenKey(RegistryRoot::kUser, kPartnerKey, true, &key) != 0) return -1;
  // The two values are separate files, so the new name may already be stored when writing the
  // percentage fails.
  int rc = SetText(&key, "ProteinName", unitName) == 0 && SetText(&key, "PercentComplete", percentText) == 0
               ? 0
               : -1;
  RegistryCloseKey(&key);
  return rc;
}

// Changes the directory of the whole process. SaveIdToConfig names client.cfg by a relative path,
// so which file it writes depends on whether this call came first.
int ApplyRegistryWorkDir() {
  uint32_t subtype = Settings().clientSubtype;
  if (subtype == kSubtypePartner) return 0;
  const char* keyPath = SubtypeKey(subtype);
  if (keyPath == nullptr) return -1;
  RegistryKey key{};
  if (RegistryOpenKey(RegistryRoot::kUser, keyPath, false, &key) != 0) return -1;
  uint32_t size = 0;
  int rc = -1;
  // The first query passes no buffer and only learns the size, so an overlong DirName is dropped
  // before any of it is read.
  if (RegistryQueryValue(&key, "DirName", nullptr, nullptr, &size) == 0 && size < kDirNameLimit) {
    char dir[kDirNameBufferSize] = {};
    // The value may have grown since the first query. Offering one byte less than the buffer keeps
    // dir[size] inside it even then.
    size = kDirNameBufferSize - 1;
    if (RegistryQueryValue(&key, "DirName", nullptr, dir, &size) == 0) {
      dir[size] = 0;
      // A directory that cannot be entered is not reported: the client stays where it started.
      v3SetCurrentDir(dir);
      rc = 0;
    }
  }
  RegistryCloseKey(&key);
  return rc;
}

uint32_t RegistryRemoveStaleTemps() {
  uint32_t removed = 0;
  for (RegistryRoot root : {RegistryRoot::kMachine, RegistryRoot::kUser}) {
    char dir[kRegistryPathSize];
    // A root whose directory cannot be determined, such as the user root without HOME, adds
    // nothing to the count.
    if (RootDir(root, dir, sizeof dir)) removed += v3RemoveStaleSaveTempsBelow(dir);
  }
  return removed;
}
