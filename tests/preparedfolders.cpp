/*
 * Sets up the working folder for runs of the two tools and judges the outcome by recomputing the
 * expected files. Each check relies on the folder its matching prepare function made.
 */
#include "preparedfolders.hpp"

#include "convertmapdata.hpp"

// Unequal in length and content, so a test can tell that each old table stayed under its own name.
const bytes oldvariant0{9, 8, 7};
const bytes oldvariant1{6, 5};

bytes table(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()), keepbyteorder);
}

void preparetabcraft()
{
    writebytes("maps.dat", makesource(95 * 200));
    writebytes("maps.dat.mac.0", oldvariant0);
    writebytes("maps.dat.mac.1", oldvariant1);
}

void preparetabgraft()
{
    writebytes("maps.dat.mac.0", table(makesource(95 * 200), false));
    writebytes("maps.dat.mac.1", table(makesource(95 * 200), true));
    writebytes("Tarvolen", maketarget(standardtarget));
}

bool tabcraftdone()
{
    return readbytes("maps.dat.mac.0") == table(readbytes("maps.dat"), false) &&
           readbytes("maps.dat.mac.1") == table(readbytes("maps.dat"), true);
}

// Rebuilds the untouched target from its length, so maketarget must give the same bytes on every
// call.
bool tabgraftdone()
{
    return readbytes("Tarvolen") ==
           withtables(maketarget(standardtarget), readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1"));
}
