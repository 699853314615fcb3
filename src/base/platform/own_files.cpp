/*
 * Sorts the entries of one directory that the effective user owns into files and subdirectories,
 * checking each through the open directory handle.
 */
#include "base/platform/own_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

void SysListOwnFiles(const char* dir, std::vector<std::string>* files, std::vector<std::string>* subdirs) {
  if (dir == nullptr || files == nullptr) return;
  DIR* listing = opendir(dir);
  if (listing == nullptr) return;
  const uid_t user = geteuid();
  // This descriptor belongs to listing and closedir releases it, so it must not be closed
  // separately.
  const int fd = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != user) continue;
    if (S_ISREG(st.st_mode)) files->push_back(entry->d_name);
    if (S_ISDIR(st.st_mode) && subdirs != nullptr) subdirs->push_back(entry->d_name);
  }
  closedir(listing);
}
