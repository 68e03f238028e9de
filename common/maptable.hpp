#pragma once

#include <cstdint>

// The map table layouts, drawn once here for both tools.
//
// Source map table "maps.dat": headerless 200-byte records, record i at byte 200*i;
// its length alone says how many records it holds.
//
//   record offset  length  content
//               0      64  copied as it is
//              64       4  the field: reversed in variant 0, kept in variant 1
//              68     129  copied as it is
//             197       3  dropped
//
// Target map table, "maps.dat.mac.0" (variant 0) and "maps.dat.mac.1" (variant 1): exactly
// 95 headerless records of 197 bytes, record i at byte 197*i and made from source record i.
// Bytes of a table that have no byte in the source (a short source) are 0x00.

constexpr std::uint32_t sourcerecordlength = 200;
constexpr std::uint32_t tablerecordlength = 197;
constexpr std::uint32_t tablerecordcount = 95;
constexpr std::uint32_t tablelength = 18715;
constexpr std::uint32_t fieldoffset = 64;
constexpr std::uint32_t fieldlength = 4;

// A source this long holds exactly the records a table is made from.
constexpr std::uint32_t fullsourcelength = sourcerecordlength * tablerecordcount;

static_assert(tablerecordcount * tablerecordlength == tablelength, "table length is 95 x 197");
static_assert(tablelength == 0x491B, "table length");
static_assert(tablerecordlength <= sourcerecordlength, "a table record is a prefix of a source record");
static_assert(fieldoffset + fieldlength <= tablerecordlength, "the field lies inside a table record");
