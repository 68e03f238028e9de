#pragma once

// The POSIX calls of the platform's table (platformfile.hpp), by job: the files and the names in
// a folder (files_posix.cpp), the folders themselves (folders_posix.cpp), the locks and the
// system's files (locks_posix.cpp), and the attributes (attributes_posix.cpp).

#include "platform/platformfile.hpp"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace platform::posix {

// The descriptor the *at calls take for the folder: its own, or the current folder's where it
// has none (then the name is joined to its path, folderat::nameforcall).
int descriptorof(const folderat& folder);

int openretrying(const char* path, int flags, mode_t mode = 0);
int openatretrying(const folderat& folder, const std::string& name, int flags, mode_t mode = 0);

void fill(const struct stat& status, entry& found);

// fsync, or F_FULLFSYNC where fsync leaves the data in the drive's cache (macOS); false with
// errno set where it failed.
bool fullsync(int descriptor);

std::error_code openexisting(const folderat& folder, const std::string& name, access mode, int& descriptor);
std::error_code makeblocking(int descriptor, access mode);
std::error_code describeopen(int descriptor, entry& found);
std::error_code describeat(const folderat& folder, const std::string& name, follow how, entry& found);
std::error_code readlinkat(const folderat& folder, const std::string& name, std::string& target);
std::error_code createnewat(const folderat& folder, const std::string& name, int& descriptor);
std::error_code readat(int descriptor, std::uint64_t offset, unsigned char* bytes, std::size_t length,
                       std::size_t& transferred);
std::error_code writeat(int descriptor, std::uint64_t offset, const unsigned char* bytes, std::size_t length,
                        std::size_t& transferred);
std::error_code sync(int descriptor, syncscope scope);
std::error_code close(int descriptor);
std::error_code removeat(const folderat& folder, const std::string& name);
std::error_code renameoverat(const folderat& folder, const std::string& from, const std::string& to);
std::error_code exchangeat(const folderat& folder, const std::string& first, const std::string& second);
std::error_code renamenoreplaceat(const folderat& folder, const std::string& from, const std::string& to);
std::error_code linkat(const folderat& folder, const std::string& from, const std::string& to);

std::error_code openfolder(const std::string& path, folderat& folder);
std::error_code listfolderat(const folderat& folder, std::vector<std::string>& names);
std::error_code checkremovable(const folderat& folder);
std::error_code syncfolder(int folderdescriptor);
std::error_code syncfilesystem(int descriptor);

std::error_code lockopen(int descriptor, lockstate state);
std::error_code openlockfile(const folderat& folder, const std::string& name, bool fresh, unsigned mode,
                             int& descriptor);
std::error_code readsystemfile(const std::string& path, std::string& text);
std::error_code opennamedmutex(const std::string& name, std::intptr_t& handle);
std::error_code waitnamedmutex(std::intptr_t handle, mutexwait& answer);
std::error_code releasenamedmutex(std::intptr_t handle);
std::error_code closenamedmutex(std::intptr_t handle);

} // namespace platform::posix
