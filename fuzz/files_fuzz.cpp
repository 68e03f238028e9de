// The whole road through real files: any maps.dat is converted, and its table inserted into a
// target of any length at any offset; a table that does not fit must be refused with the target
// left byte for byte as it was.
//
// Input: 2 bytes target length, 2 bytes offset (little-endian), then maps.dat.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "referencetable.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using bytes = std::vector<unsigned char>;

// One folder for the whole run, removed when the fuzzer exits. A plain array, since it must
// outlive every object that exit() destroys.
char workfolder[] = "/tmp/tabtools-fuzz-XXXXXX";

std::string folder()
{
    static const bool made = [] {
        if (mkdtemp(workfolder) == nullptr) {
            std::abort();
        }
        const int registered = std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workfolder, ignored);
        });
        if (registered != 0) {
            std::abort();
        }
        return true;
    }();
    static_cast<void>(made);
    return workfolder;
}

void save(const std::string& path, const unsigned char* content, std::size_t length)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content), static_cast<std::streamsize>(length));
    if (!out.flush()) {
        std::abort();
    }
}

bytes load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    const std::uint32_t targetsize = data[0] | (std::uint32_t{data[1]} << 8);
    const std::uint32_t offset = data[2] | (std::uint32_t{data[3]} << 8);
    const std::string source = folder() + "/maps.dat";
    const std::string table = folder() + "/maps.dat.mac.0";
    const std::string target = folder() + "/Tarvolen";

    save(source, data + 4, size - 4);
    if (convertmapdata(source.c_str(), table.c_str(), false) != size - 4) {
        std::abort();
    }
    const bytes expectedtable = referencetable(data + 4, size - 4, false);
    if (load(table) != expectedtable) {
        std::abort();
    }

    bytes before(targetsize);
    for (std::size_t at = 0; at < before.size(); ++at) {
        before[at] = static_cast<unsigned char>(at * 13);
    }
    save(target, before.data(), before.size());
    bytes expected = before;
    const bool fits = std::uint64_t{offset} + expectedtable.size() <= targetsize;
    try {
        insertmacmapdata(table.c_str(), target.c_str(), offset);
        if (!fits) {
            std::abort();
        }
        std::copy(expectedtable.begin(), expectedtable.end(), expected.begin() + offset);
    } catch (const std::runtime_error&) {
        if (fits) {
            std::abort();
        }
    }
    if (load(target) != expected) {
        std::abort();
    }
    return 0;
}
