#!/usr/bin/env python3
"""The converter a user would otherwise write by hand: maps.dat into maps.dat.mac.0 and .1."""


def convert(source, keep_byte_order):
    table = bytearray(95 * 197)
    for record in range(95):
        start = record * 200
        if start >= len(source):
            break
        part = bytearray(source[start:start + 197])
        part.extend(bytes(197 - len(part)))
        if not keep_byte_order:
            part[64:68] = part[64:68][::-1]
        table[record * 197:(record + 1) * 197] = part
    return table


def main():
    with open("maps.dat", "rb") as f:
        source = f.read()
    for name, keep in (("maps.dat.mac.0", False), ("maps.dat.mac.1", True)):
        with open(name, "wb") as f:
            f.write(convert(source, keep))
    print("File converted.")


if __name__ == "__main__":
    main()
