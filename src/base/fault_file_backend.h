#pragma once
// A FileBackend for tests: files held in memory, with what has reached the (simulated) storage device
// kept apart from what only the running system sees. Content reaches the device when its file is
// flushed, names (creations, renames, removals) when their directory is flushed. Operations can be
// made to fail with a chosen condition, and the power can be cut after a chosen number of operations:
// from then on nothing changes and every operation fails, and AfterPowerCut shows what a restart would
// find. Safe to use from several threads.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_backend.h"

class FaultFileBackend : public FileBackend {
 public:
  enum class Op {
    kOpenFresh,
    kOpenExisting,
    kWrite,
    kSeek,
    kCut,
    kSync,
    kStatus,
    kClose,
    kRename,
    kRemove,
    kSyncDir
  };

  // A file whose name and content are already on the device.
  void PutDurable(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> hold(mutex_);
    inodes_.push_back({content, content, false});
    const int id = static_cast<int>(inodes_.size()) - 1;
    names_[path] = id;
    durableNames_[path] = id;
  }

  // A file that the running system sees, written by another process, of which neither the name nor
  // the content has reached the device yet.
  void PutVolatile(const std::string& path, const std::string& content) {
    std::lock_guard<std::mutex> hold(mutex_);
    inodes_.push_back({content, "", false});
    names_[path] = static_cast<int>(inodes_.size()) - 1;
  }

  // A directory standing at path (opening it as a file gives kIsDirectory).
  void PutDirectory(const std::string& path) {
    std::lock_guard<std::mutex> hold(mutex_);
    inodes_.push_back({"", "", true});
    const int id = static_cast<int>(inodes_.size()) - 1;
    names_[path] = id;
    durableNames_[path] = id;
  }

  // Every later operation of kind op on a path containing pathPart (any path when empty) fails with
  // error, for the next `times` matching operations (every one when times is 0).
  void Fail(Op op, SysResult error, const std::string& pathPart = "", uint32_t times = 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    rules_.push_back({op, error, pathPart, times, times == 0});
  }
  void ClearFaults() {
    std::lock_guard<std::mutex> hold(mutex_);
    rules_.clear();
  }

  // The power goes off once `operations` more operations have run.
  void CutPowerAfter(uint64_t operations) {
    std::lock_guard<std::mutex> hold(mutex_);
    cutAt_ = operationCount_ + operations;
    cutArmed_ = true;
  }
  // Operations run so far (failed ones included, those after a power cut not).
  uint64_t Operations() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return operationCount_;
  }
  // Kinds of the operations run so far, in order.
  std::vector<Op> Log() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }

  // What a reader of path sees now; nothing when no such file.
  std::optional<std::string> Current(const std::string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = names_.find(path);
    if (it == names_.end() || inodes_[it->second].directory) return std::nullopt;
    return inodes_[it->second].current;
  }
  // What a restart after a power cut right now would find at path.
  std::optional<std::string> AfterPowerCut(const std::string& path) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = durableNames_.find(path);
    if (it == durableNames_.end() || inodes_[it->second].directory) return std::nullopt;
    return inodes_[it->second].durable;
  }
  // The names the running system sees, sorted.
  std::vector<std::string> Names() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, id] : names_) out.push_back(name);
    return out;
  }

  SysResult OpenFresh(const char* path, int64_t* handle) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SysResult r = begin(Op::kOpenFresh, path);
    if (r != SysResult::kOk) return r;
    auto it = names_.find(path);
    int id;
    if (it != names_.end()) {
      id = it->second;
      if (inodes_[id].directory) return SysResult::kIsDirectory;
      inodes_[id].current.clear();
    } else {
      inodes_.push_back({"", "", false});
      id = static_cast<int>(inodes_.size()) - 1;
      names_[path] = id;
    }
    return openHandle(id, path, handle);
  }

  SysResult OpenExisting(const char* path, int64_t* handle) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SysResult r = begin(Op::kOpenExisting, path);
    if (r != SysResult::kOk) return r;
    auto it = names_.find(path);
    if (it == names_.end()) return SysResult::kNotFound;
    if (inodes_[it->second].directory) return SysResult::kIsDirectory;
    return openHandle(it->second, path, handle);
  }

  SysResult Write(int64_t handle, const void* data, uint64_t count, uint64_t* done) override {
    *done = 0;
    return onHandle(Op::kWrite, handle, [&](Handle& h) {
      std::string& content = inodes_[h.inode].current;
      if (content.size() < h.position + count) content.resize(h.position + count, '\0');
      content.replace(h.position, count, static_cast<const char*>(data), count);
      h.position += count;
      *done = count;
    });
  }

  SysResult Seek(int64_t handle, uint64_t offset) override {
    return onHandle(Op::kSeek, handle, [&](Handle& h) { h.position = offset; });
  }

  SysResult Cut(int64_t handle, uint64_t length) override {
    return onHandle(Op::kCut, handle, [&](Handle& h) { inodes_[h.inode].current.resize(length, '\0'); });
  }

  SysResult Sync(int64_t handle) override {
    return onHandle(Op::kSync, handle,
                    [&](Handle& h) { inodes_[h.inode].durable = inodes_[h.inode].current; });
  }

  SysResult Status(int64_t handle, uint64_t* length, uint64_t* links, bool* regular) override {
    return onHandle(Op::kStatus, handle, [&](Handle& h) {
      *length = inodes_[h.inode].current.size();
      *links = 0;
      for (const auto& [name, inode] : names_) {
        if (inode == h.inode) ++*links;
      }
      *regular = !inodes_[h.inode].directory;
    });
  }

  SysResult Close(int64_t handle) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = handles_.find(handle);
    SysResult r = begin(Op::kClose, it != handles_.end() ? it->second.path : "");
    if (it != handles_.end()) handles_.erase(it);  // a descriptor is gone even when close fails
    if (r != SysResult::kOk) return r;
    return it == handles_.end() ? SysResult::kBadHandle : SysResult::kOk;
  }

  SysResult Rename(const char* from, const char* to, bool replace) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SysResult r = begin(Op::kRename, to);
    if (r != SysResult::kOk) return r;
    auto source = names_.find(from);
    if (source == names_.end()) return SysResult::kNotFound;
    auto target = names_.find(to);
    if (target != names_.end()) {
      if (!replace) return SysResult::kExists;
      if (inodes_[target->second].directory) return SysResult::kIsDirectory;
    }
    const int id = source->second;
    names_.erase(source);
    names_[to] = id;
    return SysResult::kOk;
  }

  SysResult Remove(const char* path) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SysResult r = begin(Op::kRemove, path);
    if (r != SysResult::kOk) return r;
    return names_.erase(path) == 1 ? SysResult::kOk : SysResult::kNotFound;
  }

  SysResult SyncDir(const char* dir) override {
    std::lock_guard<std::mutex> hold(mutex_);
    SysResult r = begin(Op::kSyncDir, dir);
    if (r != SysResult::kOk) return r;
    for (auto it = durableNames_.begin(); it != durableNames_.end();) {
      it = directoryOf(it->first) == dir ? durableNames_.erase(it) : std::next(it);
    }
    for (const auto& [name, id] : names_) {
      if (directoryOf(name) == dir) durableNames_[name] = id;
    }
    return SysResult::kOk;
  }

 private:
  struct Inode {
    std::string current;
    std::string durable;
    bool directory;
  };
  struct Handle {
    int inode;
    std::string path;
    uint64_t position;
  };
  struct Rule {
    Op op;
    SysResult error;
    std::string pathPart;
    uint32_t left;
    bool always;
  };

  static std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
  }

  // Counts the operation and gives the condition it ends with before it changes anything: the power
  // cut, a matching fault rule, or kOk. mutex_ is held.
  SysResult begin(Op op, const std::string& path) {
    if (cutArmed_ && operationCount_ >= cutAt_) return SysResult::kIoError;
    ++operationCount_;
    log_.push_back(op);
    for (Rule& rule : rules_) {
      if (rule.op != op || (!rule.pathPart.empty() && path.find(rule.pathPart) == std::string::npos))
        continue;
      if (!rule.always && rule.left == 0) continue;
      if (!rule.always) --rule.left;
      return rule.error;
    }
    return SysResult::kOk;
  }

  // Runs an operation on an open handle: counted and checked by begin, then change(handle) under the
  // lock.
  template <typename Change>
  SysResult onHandle(Op op, int64_t handle, Change change) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = handles_.find(handle);
    SysResult r = begin(op, it != handles_.end() ? it->second.path : "");
    if (r != SysResult::kOk) return r;
    if (it == handles_.end()) return SysResult::kBadHandle;
    change(it->second);
    return SysResult::kOk;
  }

  SysResult openHandle(int inode, const char* path, int64_t* handle) {
    const int64_t id = nextHandle_++;
    handles_[id] = {inode, path, 0};
    *handle = id;
    return SysResult::kOk;
  }

  mutable std::mutex mutex_;
  std::vector<Inode> inodes_;
  std::map<std::string, int> names_;
  std::map<std::string, int> durableNames_;
  std::map<int64_t, Handle> handles_;
  std::vector<Rule> rules_;
  std::vector<Op> log_;
  uint64_t operationCount_ = 0;
  uint64_t cutAt_ = 0;
  bool cutArmed_ = false;
  int64_t nextHandle_ = 3;
};
