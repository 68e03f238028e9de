/*
 * Holds a folder open for calls on the names in it, or falls back to its path, with ownership
 * moving between handles so that one alone closes the descriptor.
 */
#include "files/folderhandle.hpp"

#include <utility>

folderhandle::folderhandle(const std::string& path)
{
    platform::calls& os = platform::systemcalls();
    whyunreadable = os.openfolder(path, folder);
    // Judged by the descriptor, not the error: a folder opened only for searching has both a
    // descriptor and a reason it is unreadable.
    owns = folder.descriptor >= 0;
    if (owns) {
        if (os.describeopen(folder.descriptor, found)) {
            found = {};
        }
        return;
    }
    // Nothing could be opened: the folder is described by its path, as the calls on it are made.
    const platform::folderat current{-1, platform::folderopen::byname, "."};
    if (whyunreadable == std::errc::no_such_file_or_directory ||
        os.describeat(current, path, platform::follow::link, found)) {
        found = {};
    }
}

folderhandle::~folderhandle()
{
    if (owns) {
        platform::closeunchecked(folder.descriptor);
    }
}

folderhandle::folderhandle(folderhandle&& other) noexcept
    : folder(std::move(other.folder)), found(std::move(other.found)), whyunreadable(other.whyunreadable),
      owns(std::exchange(other.owns, false))
{
    // Moving an int only copies it, so without this at() on the emptied handle would still give
    // the descriptor now owned here.
    other.folder.descriptor = -1;
}

folderhandle& folderhandle::operator=(folderhandle&& other) noexcept
{
    if (this != &other) {
        if (owns) {
            platform::closeunchecked(folder.descriptor);
        }
        folder = std::move(other.folder);
        found = std::move(other.found);
        whyunreadable = other.whyunreadable;
        owns = std::exchange(other.owns, false);
        other.folder.descriptor = -1;
    }
    return *this;
}

folderhandle folderhandle::borrow() const
{
    // owns stays false here, so destroying the copy closes nothing.
    folderhandle borrowed;
    borrowed.folder = folder;
    borrowed.found = found;
    borrowed.whyunreadable = whyunreadable;
    return borrowed;
}
