/*
 * Cuts paths at their last separator and joins them again; a path without a separator counts as a
 * bare name in the current folder.
 */
#include "platform/pathparts.hpp"

#include "platform/platformfile.hpp"

std::string folderof(const std::string& path)
{
    const std::size_t end = path.find_last_of(platform::separators);
    if (end == std::string::npos) {
        return ".";
    }
    // A separator at the very front is kept as the root: "/maps.dat" gives "/", while "a/maps.dat"
    // gives "a".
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

std::string joinpath(const std::string& folder, const std::string& name)
{
    if (folder == "." || folder.empty()) {
        return name;
    }
    // The platform's own separator: the last of those it takes ('\\' on Windows).
    const char separator = platform::separators.back();
    // The early return leaves folder non-empty, as back() needs; "/" and "x" make "/x", not "//x".
    return platform::separators.find(folder.back()) != std::string::npos ? folder + name : folder + separator + name;
}
