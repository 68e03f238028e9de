#pragma once

#include <string>

// Names in messages are data: a name may hold a line end or a terminal's control sequence, and
// printed as it is it could forge a second line or rewrite the screen. Control bytes (below 0x20,
// and 0x7F) are written as \n, \t, \r or \xHH, and so the escape itself as \\ where a backslash
// can be part of a name. Other bytes, UTF-8 included, pass as they are.
std::string escapeline(const std::string& line, bool escapebackslash);
