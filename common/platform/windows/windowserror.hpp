#pragma once

#include <string>
#include <system_error>

// The Windows errors the tools meet, told in English of their own. The system's texts come in
// the user's language and ANSI code page, and a line must read the same in any console and in
// a file; unknown errors are told as "Windows error N".

// Not a system error: application-defined codes have bit 29 set. A file that refused writing
// because it is marked read-only, where the system says only "access denied".
constexpr unsigned long readonlyfileerror = 0x20000001UL;

const std::error_category& windowscategory();

// The errno the C runtime gives for the error, so that a code and errno can be matched; EINVAL
// for the errors it does not know, as the runtime itself does.
int errnoofwindowserror(unsigned long error);

std::string describewindowserror(unsigned long error);
