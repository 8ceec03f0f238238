#!/usr/bin/env python3
"""Writes the example program files for the three kits and their checksums.

Run from anywhere: python3 examples/make_examples.py
The files are committed; run this again only after changing it.
"""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
EOL = "\r\n"  # what the kits' DOS-era tools write


def program_bytes(kit, size):
    """Deterministic stand-in for machine code, ending in a message text."""
    message = f"Hello from the {kit} kit".encode("ascii") + b"\0"
    code = bytes((i * 37 + 11) & 0xFF for i in range(size - len(message)))
    return code + message


def s_record(type_digit, address, data=b""):
    addr_len = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 6: 3, 7: 4, 8: 3, 9: 2}[type_digit]
    body = bytes([addr_len + len(data) + 1]) + address.to_bytes(addr_len, "big") + data
    checksum = ~sum(body) & 0xFF
    return f"S{type_digit}" + (body + bytes([checksum])).hex().upper()


def intel_record(rtype, offset, data=b""):
    body = bytes([len(data)]) + offset.to_bytes(2, "big") + bytes([rtype]) + data
    checksum = -sum(body) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def chunks(data, size=16):
    return [(i, data[i:i + size]) for i in range(0, len(data), size)]


def srec_file(name, data_type, segments, entry):
    lines = [s_record(0, 0, name.encode("ascii"))]
    count = 0
    for base, data in segments:
        for off, part in chunks(data):
            lines.append(s_record(data_type, base + off, part))
            count += 1
    lines.append(s_record(5, count))
    lines.append(s_record(10 - data_type, entry))
    return lines


def image_summary(segments, entry):
    image = {}
    for base, data in segments:
        for i, b in enumerate(data):
            image[base + i] = b
    ordered = bytes(image[a] for a in sorted(image))
    return len(ordered), zlib.crc32(ordered) & 0xFFFFFFFF, entry


def write(name, lines):
    with open(os.path.join(HERE, name), "w", newline="") as f:
        f.write(EOL.join(lines) + EOL)


def main():
    summaries = []

    seg8 = [(0x4000, program_bytes("8-bit", 90))]
    lines8 = [intel_record(0, base + off, part) for base, data in seg8 for off, part in chunks(data)]
    lines8.append(intel_record(1, 0))
    write("blink8.hex", lines8)
    summaries.append(("blink8.hex",) + image_summary(seg8, 0x4000))

    reset_vector = (0xFF0000).to_bytes(4, "little")
    seg16 = [(0xFF0000, program_bytes("16-bit", 120)), (0xFFFFDC, reset_vector)]
    lines16 = srec_file("blink16", 2, seg16, 0xFF0000)
    write("blink16.mhx", lines16)
    summaries.append(("blink16.mhx",) + image_summary(seg16, 0xFF0000))

    seg32 = [(0x00010000, program_bytes("32-bit", 200))]
    write("blink32.mhx", srec_file("blink32", 3, seg32, 0x00010000))
    summaries.append(("blink32.mhx",) + image_summary(seg32, 0x00010000))

    # The third line's checksum is off by one: the kit must refuse that line.
    bad = list(lines16)
    bad[2] = bad[2][:-2] + "%02X" % ((int(bad[2][-2:], 16) + 1) & 0xFF)
    write("bad_checksum.mhx", bad)

    with open(os.path.join(HERE, "checksums.txt"), "w", newline="\n") as f:
        f.write("# file size crc32 entry (what the kit's \"g\" prints after a download)\n")
        for name, size, crc, entry in summaries:
            f.write(f"{name} {size} {crc:08X} {entry:X}\n")


if __name__ == "__main__":
    main()
