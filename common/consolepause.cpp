/*
 * Joins five conditions with and, so one failing means no pause.
 */
#include "consolepause.hpp"

bool pausesforenter(const consolestate& console)
{
    return console.hasconsole && console.processes == 1 && console.inputisconsole && console.outputisconsole &&
           console.errorisconsole;
}
