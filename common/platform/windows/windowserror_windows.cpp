/*
 * Turns a Windows error number into an English text and an errno value, both taken from one
 * constant table. The error category does no lookup of its own: its message and its default
 * condition call the two free functions, which search the table through the same helper and fall
 * back when it finds nothing. Nothing here reads the thread's last error, so callers pass the
 * number in.
 */
#include "platform/windows/windowserror.hpp"

#include <cerrno>

#include <windows.h>

namespace {

// Text and errno are independent: ERROR_HANDLE_DISK_FULL and ERROR_DISK_FULL read alike, yet give
// EINVAL and ENOSPC.
struct knownerror {
    unsigned long code;
    int errnovalue; // as the C runtime maps the code
    const char* text;
};

// Where POSIX has the same error, its text, so that a message reads the same on both systems.
constexpr knownerror knownerrors[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, ENOENT, "No such file or directory"},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE, "Too many open files"},
    {ERROR_ACCESS_DENIED, EACCES, "Permission denied"},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, "Cannot allocate memory"},
    {ERROR_INVALID_DRIVE, ENOENT, "the drive does not exist"},
    {ERROR_WRITE_PROTECT, EACCES, "the disk is write-protected"},
    {ERROR_NOT_READY, EACCES, "the drive is not ready (is the disk in it?)"},
    {ERROR_CRC, EACCES, "Input/output error (the disk could not be read)"},
    {ERROR_WRITE_FAULT, EACCES, "Input/output error (the disk could not be written)"},
    {ERROR_READ_FAULT, EACCES, "Input/output error (the disk could not be read)"},
    {ERROR_SHARING_VIOLATION, EACCES, "it is in use by another program"},
    {ERROR_LOCK_VIOLATION, EACCES, "part of it is locked by another program"},
    {ERROR_HANDLE_DISK_FULL, EINVAL, "No space left on device"},
    {ERROR_BAD_NETPATH, ENOENT, "the network path was not found"},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES, "Permission denied (by the network share)"},
    {ERROR_BAD_NET_NAME, ENOENT, "the network name was not found"},
    {ERROR_FILE_EXISTS, EEXIST, "File exists"},
    {ERROR_DISK_FULL, ENOSPC, "No space left on device"},
    {ERROR_INVALID_NAME, ENOENT, "the name is not valid on Windows"},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, "Directory not empty"},
    {ERROR_ALREADY_EXISTS, EEXIST, "File exists"},
    {ERROR_FILENAME_EXCED_RANGE, ENOENT, "File name too long"},
    {ERROR_IO_DEVICE, EINVAL, "Input/output error"},
    {ERROR_DEVICE_REMOVED, EINVAL, "the device was removed"},
    {ERROR_USER_MAPPED_FILE, EINVAL, "it is mapped into memory by another program"},
    {readonlyfileerror, EACCES, "it is read-only"},
};

// Scans in table order, so the first of two rows with one code would win. The pointer leads into
// the constant table and stays valid; null means an unknown code, which both callers must test
// for.
const knownerror* findknown(unsigned long error)
{
    for (const knownerror& each : knownerrors) {
        if (each.code == error) {
            return &each;
        }
    }
    return nullptr;
}

class windowserrorcategory : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    // std::error_code holds an int, so a code above 0x7FFFFFFF arrives negative; the cast restores
    // it, as -1 becomes 4294967295.
    std::string message(int code) const override { return describewindowserror(static_cast<unsigned long>(code)); }

    // So that a Windows code compares equal to std::errc, as an errno would.
    std::error_condition default_error_condition(int code) const noexcept override
    {
        // An unknown code becomes EINVAL here, so it also compares equal to
        // std::errc::invalid_argument.
        return {errnoofwindowserror(static_cast<unsigned long>(code)), std::generic_category()};
    }
};

} // namespace

const std::error_category& windowscategory()
{
    // Categories are compared by address, so every code must refer to this one object; a second
    // instance would make equal codes differ.
    static const windowserrorcategory category;
    return category;
}

int errnoofwindowserror(unsigned long error)
{
    // The table decides first; the range only catches codes without a row, so 31 gives EACCES and
    // 1460 gives EINVAL.
    const knownerror* known = findknown(error);
    if (known != nullptr) {
        return known->errnovalue;
    }
    // The range the runtime maps as a whole (ERROR_WRITE_PROTECT to ERROR_SHARING_BUFFER_EXCEEDED).
    return error >= 19 && error <= 36 ? EACCES : EINVAL;
}

std::string describewindowserror(unsigned long error)
{
    const knownerror* known = findknown(error);
    // Zero has no row either and reads "Windows error 0".
    return known != nullptr ? known->text : "Windows error " + std::to_string(error);
}
