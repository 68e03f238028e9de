#include "cli/arguments.hpp"

// POSIX names are bytes, and main has them as they were given.
arguments readarguments(int argc, char** argv)
{
    arguments given;
    for (int at = 1; at < argc; ++at) {
        given.words.emplace_back(argv[at]);
    }
    return given;
}
