#pragma once

#include "platform/platformfile.hpp"

#include <string>
#include <system_error>

// A folder opened once, so that the calls on the names in it go through what the run holds
// (platform::folderat): for reading where it can be, else only to be searched (a folder the user
// may write to and search but not read), else by its path where nothing can be opened. Closed
// when the handle goes; a borrowed one leaves the folder to its owner.
class folderhandle {
public:
    folderhandle() = default;
    explicit folderhandle(const std::string& path);
    ~folderhandle();
    folderhandle(folderhandle&& other) noexcept;
    folderhandle& operator=(folderhandle&& other) noexcept;
    folderhandle(const folderhandle&) = delete;
    folderhandle& operator=(const folderhandle&) = delete;

    // The same folder, not owned: valid while the handle it was taken from is.
    folderhandle borrow() const;

    const platform::folderat& at() const { return folder; }
    const std::string& path() const { return folder.path; }
    bool exists() const { return found.exists; }
    const platform::entry& described() const { return found; } // the folder itself
    const fileidentity& identity() const { return found.identity; }
    bool owned() const { return owns; }
    bool readable() const { return folder.how == platform::folderopen::readable; }
    // Why it could not be opened for reading; empty where it could.
    const std::error_code& unreadablebecause() const { return whyunreadable; }

private:
    platform::folderat folder;
    platform::entry found;
    std::error_code whyunreadable;
    bool owns = false;
};
