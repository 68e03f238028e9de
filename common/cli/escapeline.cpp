/*
 * Copies a line byte by byte, replacing control bytes with visible escapes.
 */
#include "cli/escapeline.hpp"

namespace {

void appendescaped(std::string& out, unsigned char byte)
{
    constexpr char digits[] = "0123456789abcdef";
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
    }
    out += "\\x";
    // High half first: 0x1b gives digits[1], then digits[11], so \x1b.
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

} // namespace

std::string escapeline(const std::string& line, bool escapebackslash)
{
    std::string out;
    out.reserve(line.size());
    for (const char each : line) {
        // Where char is signed, UTF-8 bytes would be negative, fall below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(each);
        if (byte < 0x20 || byte == 0x7f) {
            appendescaped(out, byte);
        } else if (byte == '\\' && escapebackslash) {
            out += "\\\\";
        } else {
            out += each;
        }
    }
    return out;
}
