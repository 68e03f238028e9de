#include "cli/commandline.hpp"
#include "convertmapdata.hpp"
#include "pair/tablepair.hpp"

#include <stdexcept>

namespace {

void convertboth(notices& told)
{
    const mapconversion done = convertmaptables(mapsourcename, mappair, insertionname, tellatonce);
    // With this text set, the call returned normally but the source was not converted. The notices
    // are copied before the throw because done is destroyed by it, and told is what the caller
    // still holds.
    if (!done.unfinished.empty()) {
        told.insert(told.end(), done.notices.begin(), done.notices.end());
        throw std::runtime_error(done.unfinished);
    }
    // A remark on the source's length, if there is one, goes ahead of the conversion's own
    // notices.
    if (std::string notice = describemapsource(mapsourcename, done.sourcelength); !notice.empty()) {
        told.push_back(std::move(notice));
    }
    told.insert(told.end(), done.notices.begin(), done.notices.end());
}

std::string usage()
{
    return std::string(R"(Usage: tabcraft [--help | --version]

Reads maps.dat in the current folder (headerless 200-byte map records) and
replaces the two map tables beside it, both or neither:
  maps.dat.mac.0  95 records of 197 bytes, the 4 bytes at 64 of each reversed
  maps.dat.mac.1  95 records of 197 bytes, kept as they are
then prints "File converted.". Given a folder, or a path to a maps.dat,
as the one argument (dropped onto tabcraft, say), it works in that folder
instead; given a Tarvolen, it refuses (tabgraft takes that file). Other
arguments that are not options are ignored.

)") + usageoptions() +
           R"(
Where maps.dat cannot be read but an interrupted run left the tables marked
unfinished, makes them whole from its marker, .maps.dat.mac.1.pending, and
says so; the exit status is still 1, since maps.dat was not converted.

Exit status: 0 done; 1 failed, with one line on standard error saying why,
and both tables left as they were unless it says otherwise; 2 the command
line was refused.
)" + usagemore("tabcraft");
}

} // namespace

// tabcraft: converts "maps.dat" into the two map tables "maps.dat.mac.0" and "maps.dat.mac.1".
int main(int argc, char** argv)
{
    tooldescription tool{"tabcraft", mapsourcename, usage(), "File converted.", convertboth};
    tool.otherfiles = {{insertionname, "is for tabgraft"}};
    tool.nextsteps = {{mapsourcename, workelsewhereadvice("tabcraft", mapsourcename)}};
    return runcommandline(argc, argv, tool);
}
