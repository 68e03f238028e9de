#include "preparedfolders.hpp"

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "maptable.hpp"

const bytes oldvariant0{9, 8, 7};
const bytes oldvariant1{6, 5};

bytes table(const bytes& source, bool keepbyteorder)
{
    return buildmactable(source.data(), static_cast<std::uint32_t>(source.size()),
                         keepbyteorder ? fieldorder::kept : fieldorder::reversed);
}

void preparetabcraft()
{
    writebytes("maps.dat", makesource(fullsourcelength));
    writebytes("maps.dat.mac.0", oldvariant0);
    writebytes("maps.dat.mac.1", oldvariant1);
}

void preparetabgraft()
{
    writebytes("maps.dat.mac.0", table(makesource(fullsourcelength), false));
    writebytes("maps.dat.mac.1", table(makesource(fullsourcelength), true));
    writebytes("Tarvolen", maketarget(standardtarget));
}

::testing::AssertionResult tabcraftdone()
{
    const bytes source = readbytes("maps.dat");
    for (const bool keepbyteorder : {false, true}) {
        const char* const name = keepbyteorder ? "maps.dat.mac.1" : "maps.dat.mac.0";
        ::testing::AssertionResult same = samebytes(readbytes(name), table(source, keepbyteorder));
        if (!same) {
            return ::testing::AssertionFailure() << name << ": " << same.message();
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult tabgraftdone()
{
    ::testing::AssertionResult same =
        samebytes(readbytes("Tarvolen"),
                  withtables(maketarget(standardtarget), readbytes("maps.dat.mac.0"), readbytes("maps.dat.mac.1")));
    if (!same) {
        return ::testing::AssertionFailure() << "Tarvolen: " << same.message();
    }
    return same;
}

const char* const unfinishedrefusal =
    "maps.dat.mac.0 and maps.dat.mac.1 are unfinished: an interrupted tabcraft left them so and marked them with "
    ".maps.dat.mac.1.pending; run tabcraft again in this folder to make them whole, then tabgraft";

std::vector<std::string> pairfolder(bool marked)
{
    std::vector<std::string> names{"maps.dat", "maps.dat.mac.0", "maps.dat.mac.1"};
    if (marked) {
        names.insert(names.begin(), ".maps.dat.mac.1.pending");
    }
    return names;
}

std::string tabgraftfailure()
{
    try {
        insertpair(mappair, insertionname);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}
