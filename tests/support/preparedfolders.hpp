#pragma once

// The folders the tools are run in, as a user has them before a run, and what a finished run
// leaves there; shared by the tests that run the programs whole.

#include "testfolder.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

constexpr std::uint32_t standardtarget = 1400000;

// What tabcraft makes of the source, built the way the tool builds it.
bytes table(const bytes& source, bool keepbyteorder);

// The old pair a second run of tabcraft finds.
extern const bytes oldvariant0;
extern const bytes oldvariant1;

// maps.dat of 95 records beside the old pair.
void preparetabcraft();

// Both tables as tabcraft makes them, and a Tarvolen of the standard length.
void preparetabgraft();

// Whether the tables in the folder are those made from its maps.dat; where not, which and where.
::testing::AssertionResult tabcraftdone();

// What a tabcraft run on the prepared folder must leave: the new pair where it succeeded, else
// both old tables, and nothing beside maps.dat and the pair either way.
void expecttabcraftdoneorold(bool succeeded);

// Whether Tarvolen is the standard target with the folder's tables inserted; where not, where.
::testing::AssertionResult tabgraftdone();

// What tabgraft says of a pair marked unfinished by tabcraft's marker, after its name and colon.
extern const char* const unfinishedrefusal;

// The step a tool's line adds, after the reason, where the file it works on is missing from the
// folder: how a user of the system the tool runs on works in the folder that holds it.
std::string workelsewhere(const std::string& tool, const std::string& file);

// The step tabgraft's line adds where a table is missing.
extern const char* const maketablesfirst;

// What tabgraft --check prints where the pair is in place and tabgraft keeps Tarvolen's original.
extern const char* const inplacewithkept;

// What tabcraft says where it made a marked pair whole from its marker, after the line's start
// ("tabcraft: cannot open maps.dat in FOLDER: No such file or directory").
extern const char* const mendedfrommarker;

// With maps.dat gone, each line's advice followed from whatever a run left, as a user would:
// tabgraft, which refuses a marked pair (run tabcraft); then tabcraft, which makes a marked pair
// whole from its marker (tabgraft can insert them); tabgraft again; and tabgraft --check. Where
// a line is not what it should be, which and what it was; the caller judges what Tarvolen holds.
::testing::AssertionResult followadvicewithoutmapsdat(const std::filesystem::path& aside);

// What the folder holds after a run: maps.dat and the pair, with tabcraft's marker where marked.
std::vector<std::string> pairfolder(bool marked = false);

// Inserts the folder's pair into its Tarvolen in-process, as tabgraft's job does: its failure's
// line, or an empty text where it succeeded.
std::string tabgraftfailure();

// What tabgraft --check and tabgraft --restore, run in-process, threw; empty where they did not.
std::string checkfailure();
std::string restorefailure();
