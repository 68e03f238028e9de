// The whole road through real files: any maps.dat is converted into both tables, and the tables
// inserted into a target of any length at any two offsets. Tables that fit and stay apart must
// land byte for byte with nothing else changed; any other insertion must be refused with the
// target left byte for byte as it was.
//
// Input: 3 bytes target length, 3 bytes offset 0, 3 bytes offset 1 (little-endian), then maps.dat.

#include "convertmapdata.hpp"
#include "insertmacmapdata.hpp"
#include "referencetable.hpp"

#include <cstdint>
#include <cstdio>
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

// One folder for the whole run, removed when the fuzzer exits; in memory where it can be, since
// every run syncs its files. A plain array, since it must outlive every object that exit()
// destroys.
char workfolder[64];

std::string folder()
{
    static const bool made = [] {
        const char* const base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        static_cast<void>(std::snprintf(workfolder, sizeof workfolder, "%s/tabtools-fuzz-XXXXXX", base));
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

std::uint32_t little3(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 9) {
        return 0;
    }
    // Up to 128 KiB of target: room for both tables and for offsets that do not fit.
    const std::uint32_t targetsize = little3(data) % (std::uint32_t{128} << 10);
    const std::uint32_t offsets[2] = {little3(data + 3) % (targetsize + 2), little3(data + 6) % (targetsize + 2)};
    const std::string source = folder() + "/maps.dat";
    const std::string tables[2] = {folder() + "/maps.dat.mac.0", folder() + "/maps.dat.mac.1"};
    const std::string target = folder() + "/Tarvolen";

    save(source, data + 9, size - 9);
    if (convertmaptables(source.c_str(), {tables[0], tables[1]}, target.c_str()).sourcelength != size - 9) {
        std::abort();
    }
    const bytes expectedtables[2] = {referencetable(data + 9, size - 9, false),
                                     referencetable(data + 9, size - 9, true)};
    if (load(tables[0]) != expectedtables[0] || load(tables[1]) != expectedtables[1]) {
        std::abort();
    }

    bytes before(targetsize);
    for (std::size_t at = 0; at < before.size(); ++at) {
        before[at] = static_cast<unsigned char>(at * 13);
    }
    save(target, before.data(), before.size());
    bytes expected = before;
    const std::uint64_t length = expectedtables[0].size();
    bool possible = !stretchesoverlap(offsets[0], length, offsets[1], length);
    for (int variant = 0; variant < 2; ++variant) {
        possible = possible && std::uint64_t{offsets[variant]} + length <= targetsize;
    }
    try {
        insertmactables({{tables[0].c_str(), offsets[0]}, {tables[1].c_str(), offsets[1]}}, target.c_str());
        if (!possible) {
            std::abort();
        }
        for (int variant = 0; variant < 2; ++variant) {
            std::copy(expectedtables[variant].begin(), expectedtables[variant].end(),
                      expected.begin() + offsets[variant]);
        }
    } catch (const std::runtime_error&) {
        if (possible) {
            std::abort();
        }
    }
    if (load(target) != expected) {
        std::abort();
    }
    return 0;
}
