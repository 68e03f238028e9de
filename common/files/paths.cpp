/*
 * Words a folder for messages: only "." is treated specially, and an empty answer from
 * currentfolder falls back to describefolder's wording.
 */
#include "files/paths.hpp"

#include "platform/platformfile.hpp"

std::string describefolder(const std::string& folder)
{
    return folder == "." ? std::string("the current folder") : "the folder " + folder;
}

std::string describewhere(const std::string& folder)
{
    const std::string current = folder == "." ? platform::currentfolder() : std::string();
    return current.empty() ? describefolder(folder) : current;
}
