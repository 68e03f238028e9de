#include "cli/consolepause.hpp"

bool pausesforenter(const consolestate& console)
{
    return console.fromexplorer && console.hasconsole && !console.starthidden && console.processes == 1 &&
           console.inputisconsole && console.outputisconsole && console.errorisconsole;
}
