#!/usr/bin/env python3
"""Writes the stand-in for the 6800 firmware image that the updater carries.

The maker's image is not available, so the project carries one of the same shape:
Intel HEX text of about 1 MB with CR LF line ends; 32-byte data records under
extended linear address records 0 to 6; one start linear address record; the
end-of-file record; no record for target addresses 0x1668 to 0x2FFF. It loads to a
flat image of 0x679B0 bytes at address 0. The image begins with an ARM exception
vector table whose reserved word (offset 0x14) the programmer replaces with the
vector checksum, and carries the marker "ZVER=<version>;ZBUILD=<build>;" from
which a unit programmed with it reports its version and build.

The output depends on nothing but the constants below: running the generator again
gives the same bytes, which a test checks against the file under resources/.

    make-firmware.py OUTPUT.hex [VERSION BUILD]

With VERSION and BUILD the marker names them instead: an image of the same shape for
trying a firmware release through the build's configure options.
"""

import sys

VERSION = "3.17.17"
BUILD = 614

IMAGE_SIZE = 0x679B0
GAP_START, GAP_END = 0x1668, 0x3000  # no record covers [GAP_START, GAP_END)
RECORD_BYTES = 32
START_ADDRESS = 0x00000000  # reset vector: the code starts at the vector table
MARKER_ADDRESS = 0x40  # right after the vector table and its literal pool

# ARM7 vector table: each vector loads the PC from the literal 0x18 bytes further on,
# except IRQ, which jumps through the vectored interrupt controller (LDR PC,[PC,#-0xFF0]).
LDR_PC_LITERAL = 0xE59FF018
LDR_PC_VIC = 0xE51FFFF0
CHECKSUM_WORD_PLACEHOLDER = 0x00000000  # the programmer writes the real checksum here
VECTORS = [LDR_PC_LITERAL] * 5 + [CHECKSUM_WORD_PLACEHOLDER, LDR_PC_VIC, LDR_PC_LITERAL]
HANDLERS = [0x100, 0x180, 0x1A0, 0x1C0, 0x1E0, 0x0, 0x200, 0x280]  # literal pool


def filler(size):
    """Code-like bytes from a fixed xorshift32 sequence, so the image is reproducible."""
    state = 0x6800_0614
    out = bytearray(size)
    for i in range(size):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out[i] = state & 0xFF
    return out


def flat_image(version, build):
    image = filler(IMAGE_SIZE)
    words = VECTORS + HANDLERS
    for index, word in enumerate(words):
        image[4 * index:4 * index + 4] = word.to_bytes(4, "little")
    marker = f"ZVER={version};ZBUILD={build};".encode("ascii")
    image[MARKER_ADDRESS:MARKER_ADDRESS + len(marker)] = marker
    return image


def record(rtype, offset, data):
    body = bytes([len(data), offset >> 8, offset & 0xFF, rtype]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + f"{checksum:02X}\r\n"


def hex_lines(image):
    regions = [(0, GAP_START), (GAP_END, IMAGE_SIZE)]
    segment = None
    for begin, end in regions:
        address = begin
        while address < end:
            if address >> 16 != segment:
                segment = address >> 16
                yield record(0x04, 0, segment.to_bytes(2, "big"))
            # A record never crosses a 32-byte boundary, a 64 KiB segment or a region end.
            chunk_end = min(end, (address // RECORD_BYTES + 1) * RECORD_BYTES)
            yield record(0x00, address & 0xFFFF, image[address:chunk_end])
            address = chunk_end
    yield record(0x05, 0, START_ADDRESS.to_bytes(4, "big"))
    yield record(0x01, 0, b"")


def main(argv):
    if len(argv) not in (2, 4):
        sys.stderr.write(__doc__)
        return 2
    version, build = (argv[2], int(argv[3])) if len(argv) == 4 else (VERSION, BUILD)
    with open(argv[1], "w", encoding="ascii", newline="") as out:
        out.writelines(hex_lines(flat_image(version, build)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
