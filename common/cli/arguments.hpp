#pragma once

#include <string>
#include <vector>

// The tool's arguments as the command line reads them, each in UTF-8, the encoding every name
// has inside the tools. On POSIX they are main's, byte for byte. On Windows they are read anew
// from the process's UTF-16 command line: main's are in the ANSI code page, which is UTF-8 only
// where the manifest's activeCodePage is honoured (Windows 10 1903 on), and elsewhere turns a
// letter outside that code page into "?", a name that may lead to another file.
struct arguments {
    std::vector<std::string> words; // the arguments after the program's name
    // Where an argument has no UTF-8 form (on Windows, a lone half of a UTF-16 surrogate pair,
    // which some file names hold), why: the command line is then refused, since any name made
    // of it would be another file's. Empty otherwise.
    std::string unreadable;
};

arguments readarguments(int argc, char** argv);
