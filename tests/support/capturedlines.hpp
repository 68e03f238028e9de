#pragma once

// What the tests saw, for the check that every message the documents quote is one a test has
// seen a tool give (scripts/checkmessages.py, run by CTest after the suite). Where
// TABTOOLS_CAPTURED names a folder, as CTest sets it, lines.txt there gathers every line the tests
// read from a program's output and every failure or notice of a job run in-process, and tests.txt
// every test that ran, with the reason where it skipped. Elsewhere nothing is written.

#include <exception>
#include <string>

// Adds the text's lines to lines.txt.
void capturelines(const std::string& text);

// The failure's text, added to lines.txt: for the tests that run a job in-process.
std::string capturedfailure(const std::exception& failure);
