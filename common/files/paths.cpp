#include "files/paths.hpp"

#include "platform/platformfile.hpp"

std::string folderof(const std::string& path)
{
    const std::size_t end = path.find_last_of(platform::separators);
    if (end == std::string::npos) {
        return ".";
    }
    return end == 0 ? path.substr(0, 1) : path.substr(0, end);
}

std::string filenameof(const std::string& path)
{
    const std::size_t end = path.find_last_of(platform::separators);
    return end == std::string::npos ? path : path.substr(end + 1);
}

std::string besidepath(const std::string& path, const std::string& name)
{
    const std::size_t end = path.find_last_of(platform::separators);
    return end == std::string::npos ? name : path.substr(0, end + 1) + name;
}

std::string describefolder(const std::string& folder)
{
    return folder == "." ? std::string("the current folder") : "the folder " + folder;
}

std::string describewhere(const std::string& folder)
{
    const std::string current = folder == "." ? platform::currentfolder() : std::string();
    return current.empty() ? describefolder(folder) : current;
}
