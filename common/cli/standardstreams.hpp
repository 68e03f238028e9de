#pragma once

#include "cli/consolepause.hpp"

#include <string>

// The tools' three standard streams, as the command line uses them; one implementation for
// POSIX, one for Windows, where a console takes UTF-16 and a file or pipe UTF-8.

// Called first of all. A standard stream that was closed gets a harmless stand-in, so that no
// file the job opens takes its number; standard output being one is remembered, since a line
// written there would vanish.
void takestandardstreams();

// The whole text reached standard output, flushed; false if it did not, or if standard output
// was closed when the tool started. True without writing on Windows for a process given no
// standard output at all, as programs started without a console are: it has no reader to miss.
bool writeoutput(const std::string& text);

// Unchecked: a line to standard error that cannot be written has nowhere else to go.
void writeerror(const std::string& text);

// What the console and the standard streams are now; no console at all on POSIX.
consolestate describeconsole();

// Shows the prompt on the console and waits for Enter (or the end of the input).
void waitforenter(const std::string& prompt);
