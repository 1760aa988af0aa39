#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the files of this folder: small files of kinds that a user may choose in place
of a module (sound files, modules of other trackers, archives, a document, programs),
each with the marks that its kind has at its start and little more. They are made here,
byte by byte, and are no copies of any program's output. reasons.tsv names each with the
reason the check gives for it; the C++ and the Python tests read both.

  make_files.py [FOLDER]    (default: the folder of this script)
"""

import gzip
import io
import math
import os
import struct
import sys
import zipfile


def square_wave(frames):
    """16-bit stereo frames of a quiet square wave."""
    return b"".join(struct.pack("<hh", 3000, 3000) if (i // 50) % 2 else struct.pack("<hh", -3000, -3000)
                    for i in range(frames))


def wav():
    data = square_wave(400)
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def flac():
    # The stream mark and its one metadata block, the stream information (last block).
    info = struct.pack(">HH", 4096, 4096) + bytes(6) + bytes([0x0B, 0xB8, 0x01, 0x70]) + bytes(4) + bytes(16)
    return b"fLaC" + bytes([0x80]) + len(info).to_bytes(3, "big") + info + bytes(200)


def ogg():
    # The first page of a stream: version 0, "beginning of stream", one segment.
    return b"OggS" + bytes([0, 2]) + bytes(8) + struct.pack("<II", 1, 0) + bytes(4) + bytes([1, 30]) + bytes(30)


def mp3(tagged):
    # MPEG-1 layer III frames of 128 kbit/s at 44,100 Hz, 417 bytes each, of silence.
    frame = bytes([0xFF, 0xFB, 0x90, 0x64]) + bytes(413)
    tag = b"ID3" + bytes([3, 0, 0]) + bytes([0, 0, 0, 10]) + b"TIT2" + struct.pack(">I", 0) + bytes(2)
    return (tag if tagged else b"") + frame * 3


def xm():
    header = b"Extended Module: " + b"tune".ljust(20, b"\0") + b"\x1a" + b"hand-made".ljust(20, b"\0")
    return header + struct.pack("<HI", 0x0104, 276) + struct.pack("<HHHHHHH", 1, 0, 4, 1, 1, 1, 6) + bytes(400)


def s3m():
    title = b"tune".ljust(28, b"\0")
    return title + bytes([0x1A, 16, 0, 0]) + struct.pack("<HHHHHH", 1, 0, 1, 0, 0x1320, 2) + b"SCRM" + bytes(600)


def it():
    return b"IMPM" + b"tune".ljust(26, b"\0") + struct.pack("<HHHHHHHH", 0, 1, 0, 0, 0x0214, 0x0200, 0, 0) + bytes(1100)


def tone_module():
    """A 31-sample module of one pattern and one looped sine sample."""
    sine = bytes(round(100 * math.sin(2 * math.pi * i / 32)) & 0xFF for i in range(32))
    first = b"sine".ljust(22, b"\0") + struct.pack(">HBBHH", len(sine) // 2, 0, 64, 0, len(sine) // 2)
    empty = bytes(22) + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    pattern = bytes([0x10, 0xD6, 0x00, 0x00]) + bytes(4 * 4 * 64 - 4)
    return b"tune".ljust(20, b"\0") + first + empty * 30 + bytes([1, 127]) + bytes(128) + b"M.K." + pattern + sine


def gzipped_module():
    out = io.BytesIO()
    with gzip.GzipFile(filename="tune.mod", mode="wb", fileobj=out, mtime=0) as packed:
        packed.write(tone_module())
    return out.getvalue()


def zip_archive():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        entry = zipfile.ZipInfo("notes.txt", date_time=(2020, 1, 1, 0, 0, 0))
        archive.writestr(entry, "Notes on the tune, kept with it.\n" * 20)
    return out.getvalue()


def pdf():
    # A document of one empty page, all of it text.
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"]
    body = b"%PDF-1.4\n"
    offsets = []
    for number, content in enumerate(objects, 1):
        offsets.append(len(body))
        body += b"%d 0 obj\n" % number + content + b"\nendobj\n"
    table = b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    table += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    return body + table + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1,
                                                                                          len(body))


def elf():
    # The header of a 64-bit little-endian x86-64 program, and nothing to run.
    header = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
    header += struct.pack("<HHIQQQIHHHHHH", 2, 0x3E, 1, 0x400078, 64, 0, 0, 64, 56, 1, 0, 0, 0)
    return header + bytes(1200)


def windows_program():
    # A DOS header whose last field points at the Windows header at 0x80.
    dos = b"MZ" + struct.pack("<HHHHHHHHHHHHH", 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
    dos = dos.ljust(0x3C, b"\0") + struct.pack("<I", 0x80)
    dos = dos.ljust(0x80, b"\0")
    return dos + b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 0xF0, 0x22) + bytes(1000)


FILES = {
    "song.wav": wav,
    "song.flac": flac,
    "song.ogg": ogg,
    "song.mp3": lambda: mp3(True),
    "untagged.mp3": lambda: mp3(False),
    "tune.xm": xm,
    "tune.s3m": s3m,
    "tune.it": it,
    "tune.mod.gz": gzipped_module,
    "notes.zip": zip_archive,
    "manual.pdf": pdf,
    "program": elf,
    "program.exe": windows_program,
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, make in FILES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
