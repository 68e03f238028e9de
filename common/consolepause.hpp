#pragma once

// Whether a tool holds its console window open once it is done. A program started by a
// double-click in Explorer gets a console of its own that closes the moment the program ends,
// taking the one line that says what happened with it; run from cmd, PowerShell, a script or
// another program, it shares a console that stays, or writes where it was told to.

struct consolestate {
    bool hasconsole = false;      // attached to a console at all
    unsigned long processes = 0;  // processes attached to that console, this one included
    bool inputisconsole = false;  // standard input reads from it
    bool outputisconsole = false; // standard output writes to it
    bool errorisconsole = false;  // standard error writes to it
};

// True only for a console that no other process shares and that all three standard streams use:
// a redirected stream means a script or another program is there to read the result.
bool pausesforenter(const consolestate& console);
