#!/usr/bin/env python3
"""Writes the seed inputs of hub_fuzz into seeds/: short inputs that reach the
limits of its fuzz build (frames of 2048 bytes, commands of 128, about 2048
queued bytes per connection, two inputs and about 3072 queued bytes in all,
four names of 128 bytes). Record layout and the connections' ids ("a", 24
times "b", none): see hub_fuzz.cpp."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


B = b"b" * 24


def announce(name):
    return frame(b"", b'{"type": 1, "id": "' + name + b'"}')


def frame(peer, payload):
    return struct.pack("<ii", 8 + len(peer) + len(payload), len(peer)) + peer + payload


def rec(conn, block, drain=False):
    return bytes([conn | (0 if drain else 0x80)]) + struct.pack("<H", len(block)) + block


def main():
    os.makedirs(HERE, exist_ok=True)
    p = b"x" * 600
    big = b'{"type": 2, "enable": true}'.ljust(200, b" ")
    whole = frame(B, b"y" * (2048 - 8 - len(B)))
    seeds = {
        # Two addressees fall behind together past the hub-wide budget.
        "budget": [rec(1, frame(b"a", p))] * 3 + [rec(0, frame(B, p))] * 3,
        # One addressee past its own cap.
        "queue_cap": [rec(1, frame(b"a", p))] * 5,
        # A command past the command cap, then ones within it.
        "commands": [
            rec(2, frame(b"", big)),
            rec(2, announce(b"c")),
            rec(2, frame(b"a", b"hi"), True),
            rec(0, frame(b"", b'{"type": 2, "enable": true}')),
        ],
        # Names past the bytes, then past the count, of the registered names.
        "names": [
            rec(0, announce(b"n" * 100)),
            rec(2, b"".join(announce(n) for n in (b"c", b"d", b"e")), True),
        ],
        # A run of drops to one name, another name, then the first name comes.
        "drops": [
            rec(0, frame(b"zz", b"1") + frame(b"zz", b"2") + frame(b"zz", b"3"), True),
            rec(0, frame(b"yy", b"4")),
            rec(2, announce(b"yy")),
        ],
        # An announce of a held name waits, with the frames after it, until
        # they pass a largest frame and one read unread.
        "waits": [rec(2, announce(b"a") + frame(B, b"w" * 100))]
        + [rec(2, frame(b"a", b"w" * 1500))] * 4
        + [rec(2, frame(B, b"w" * 100))],
        # A waiter for a long name holds small frames that outgrow their
        # addressee's cap once rewritten under it; the holder's malformed
        # header ends it, and the name and the frames pass on.
        "grant": [
            rec(1, announce(b"L" * 20), True),
            rec(2, announce(b"L" * 20) + frame(b"a", b"") * 14),
            rec(1, struct.pack("<ii", 7, 0) + b"x"),
        ],
        # Announces among the frames a waiter sets aside: of a free longer
        # name, whose frames go out under it, then of a held one it waits for
        # again; each holder's malformed header ends it and passes its name.
        "regrant": [
            rec(2, announce(b"a") + announce(b"L" * 40) + frame(B, b"1" * 20) * 6
                + announce(B) + frame(b"a", b"2" * 20) * 3, True),
            rec(0, struct.pack("<ii", 7, 0) + b"x", True),
            rec(1, struct.pack("<ii", 7, 0) + b"x", True),
            rec(2, frame(b"a", b"3")),
        ],
        # The largest frame in pieces, then a header past it.
        "frame_cap": [
            rec(0, whole[:5]),
            rec(0, whole[5:1000]),
            rec(0, whole[1000:]),
            rec(0, struct.pack("<ii", 2049, 1) + b"bzz"),
        ],
    }
    for name, records in seeds.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(b"".join(records))


if __name__ == "__main__":
    main()
