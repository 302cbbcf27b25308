#!/usr/bin/env python3
"""Writes the benchmark's 16 MB song: format 1, a tempo track and tracks of notes on all
channels, 999,000 channel events in all (under the player's million), filled up to 16,000,000
bytes with sysex blocks.  Usage: make_fixture.py OUT"""
import struct, sys

def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))

def chunk(body):
    return b"MTrk" + struct.pack(">I", len(body) + 4) + body + b"\x00\xFF\x2F\x00"

tracks = [chunk(b"\x00\xFF\x51\x03\x07\xA1\x20")]
events_per_track, tracks_with_notes = 99_900, 10
for t in range(tracks_with_notes):
    ch = t if t != 9 else 10
    body = bytearray()
    for i in range(events_per_track // 2):
        key = 40 + (i * 7 + t) % 40
        body += b"\x01" + bytes([0x90 | ch, key, 80]) + b"\x01" + bytes([0x80 | ch, key, 0])
    tracks.append(chunk(bytes(body)))
size = 14 + sum(len(t) for t in tracks)
filler = bytearray()
block = b"\x00\xF0" + vlq(65535) + bytes(65534) + b"\xF7"
room = 16_000_000 - size - 12
while len(filler) + len(block) <= room:
    filler += block
rest = room - len(filler) - 2 - 3
if rest > 0:
    filler += b"\x00\xF0" + vlq(rest) + bytes(rest)
tracks.append(chunk(bytes(filler)))
head = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), 480)
data = head + b"".join(tracks)
open(sys.argv[1], "wb").write(data)
print(f"{sys.argv[1]}: {len(data)} bytes")
