#pragma once
// Listing the files of one directory that belong to this process's user, for the clean-up of what
// ended processes left behind.
#include <string>
#include <vector>

// The names of the regular files in dir (symbolic links are not followed) owned by the effective
// user, and, when subdirs is given, the names of its subdirectories owned by that user. Nothing is
// added when dir cannot be read.
void SysListOwnFiles(const char* dir, std::vector<std::string>* files,
                     std::vector<std::string>* subdirs = nullptr);
