#pragma once

// Whether a tool holds its console window open once it is done. A program started by a
// double-click in Explorer gets a console of its own that closes the moment the program ends,
// taking the one line that says what happened with it. Started any other way (from cmd,
// PowerShell or a script, or by another program such as a launcher, with or without a console
// window of its own) it must end at once: whoever started it reads its exit status, and a
// launcher that hid its window could never press Enter.
//
// Explorer is told by the name of the parent process's program, explorer.exe, as most Windows
// tools that do this tell it: Explorer starts every program it opens itself, and no launcher or
// shell goes by that name.

struct consolestate {
    bool hasconsole = false;      // attached to a console at all
    unsigned long processes = 0;  // processes attached to that console, this one included
    bool inputisconsole = false;  // standard input reads from it
    bool outputisconsole = false; // standard output writes to it
    bool errorisconsole = false;  // standard error writes to it
    bool starthidden = false;     // whoever started it asked for its window to be hidden
    bool fromexplorer = false;    // the parent process runs explorer.exe
};

// True only for a console that Explorer's double-click made: started by Explorer, not asked to
// stay hidden, alone on a console that all three standard streams use (a redirected stream
// means a script or another program is there to read the result). Alone on it means that the
// console was made for this program and closes with it, in a classic console window or in
// Windows Terminal alike; started from cmd or PowerShell it shares theirs.
bool pausesforenter(const consolestate& console);
