/*
 * Builds the names the tools give their own files and recognises them again later. A leftover's
 * name is a prefix made from the destination's file name and its kind, followed by six characters,
 * either mixed from the clock or counted from the attempt. The makers and isleftoverof share that
 * prefix, so a name built here is matched by the same rule. isownname knows no destination and so
 * works backwards from the end of the name.
 */
#include "pair/ownnames.hpp"

#include "platform/pathparts.hpp"

#include <chrono>
#include <cstdint>

namespace {

constexpr std::size_t suffixlength = 6;
// Lower case letters and digits only, for filesystems that fold case.
constexpr char suffixalphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr char temporaryinfix[] = ".tmp-";
constexpr char movedasideinfix[] = ".old-";
// Leaves out the terminating null, so this is 5.
constexpr std::size_t infixlength = sizeof temporaryinfix - 1;
static_assert(sizeof movedasideinfix == sizeof temporaryinfix, "the two kinds are told apart at one offset");
constexpr char markerending[] = ".pending";
constexpr char keptending[] = ".original";

const char* infixof(leftoverkind kind) { return kind == leftoverkind::temporary ? temporaryinfix : movedasideinfix; }

std::string prefixof(const std::string& destination, leftoverkind kind)
{
    return "." + filenameof(destination) + infixof(kind);
}

bool endsinsuffix(const std::string& name, std::size_t from)
{
    // The exact size is tested first, so a longer or shorter tail fails before any character is
    // looked at.
    return name.size() == from + suffixlength && name.find_first_not_of(suffixalphabet, from) == std::string::npos;
}

bool endswith(const std::string& name, const std::string& end)
{
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Six characters that differ from run to run; a name already taken is simply tried again.
std::string uniquesuffix(unsigned attempt)
{
    // Seeded once, at the first call; later calls advance it, so even a repeated attempt number
    // gives a new state.
    static std::uint64_t state =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        reinterpret_cast<std::uintptr_t>(&state);
    state += 0x9E3779B97F4A7C15ull + attempt;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    std::string suffix;
    for (std::size_t at = 0; at < suffixlength; ++at) {
        suffix += suffixalphabet[mixed % (sizeof suffixalphabet - 1)];
        mixed /= sizeof suffixalphabet - 1;
    }
    return suffix;
}

} // namespace

std::string leftovername(const std::string& destination, leftoverkind kind, unsigned attempt)
{
    return besidepath(destination, prefixof(destination, kind) + uniquesuffix(attempt));
}

std::string knownleftovername(const std::string& destination, leftoverkind kind, unsigned attempt)
{
    std::string suffix(suffixlength, '0');
    // Fills digits from the right: attempt 12 gives 000012. Digits belong to suffixalphabet, so
    // isleftoverof accepts these names too.
    for (std::size_t at = suffixlength; at-- > 0 && attempt != 0; attempt /= 10) {
        suffix[at] = static_cast<char>('0' + attempt % 10);
    }
    return besidepath(destination, prefixof(destination, kind) + suffix);
}

bool isleftoverof(const std::string& filename, const std::string& destination, leftoverkind kind)
{
    const std::string prefix = prefixof(destination, kind);
    return filename.compare(0, prefix.size(), prefix) == 0 && endsinsuffix(filename, prefix.size());
}

std::string markerbeside(const std::string& variant1destination)
{
    return besidepath(variant1destination, "." + filenameof(variant1destination) + markerending);
}

std::string keptbeside(const std::string& target) { return besidepath(target, "." + filenameof(target) + keptending); }

bool islockfilename(const std::string& filename) { return filename == lockfilename; }

// The lock file's name is not among these; islockfilename tests for it.
bool isownname(const std::string& filename)
{
    if (filename.size() < 2 || filename[0] != '.') {
        return false;
    }
    if (endswith(filename, markerending) || endswith(filename, keptending)) {
        return true;
    }
    const std::size_t infix = suffixlength + infixlength;
    // Asks for the dot and at least one character of a name before the infix: .a.tmp-abc123 has 13
    // characters and passes, while 12 would leave the name empty.
    if (filename.size() <= infix + 1) {
        return false;
    }
    const std::string kind = filename.substr(filename.size() - infix, infixlength);
    return (kind == temporaryinfix || kind == movedasideinfix) &&
           endsinsuffix(filename, filename.size() - suffixlength);
}
