#!/usr/bin/env python3
"""Writes the seed corpus of engine_event_fuzzer (fuzz/corpus/engine_event).

An input is one settings byte (bits 0-6: hit batch size 1 + n % 20, bit 7:
hit reporting off) and records, each a 2-byte little-endian size and its
bytes; see EngineEventFuzzer.cpp. Records are laid out as sim/engine_event.h
describes. Run from anywhere; rewrites the directory's *.bin files.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "engine_event")


def header(type_, subtype, seq=0):
    return struct.pack("<Ii12si", seq, type_, b"", subtype)


def log(text, stated=None):
    stated = len(text) if stated is None else stated
    return header(2, 1) + struct.pack("<4sI", b"", stated) + text


def diag(counters):
    return header(4, 0) + struct.pack("<4si", b"", len(counters)) + \
        b"".join(struct.pack("<i", c) for c in counters)


def hit(rule_id, payload, stated=None, sip=0x0A000001, dip=0xC0A80001,
        sport=51000, dport=80, action=1):
    stated = len(payload) if stated is None else stated
    return header(4, 2) + struct.pack(">IIHH", sip, dip, sport, dport) + \
        struct.pack("<I", action) + rule_id[:40].ljust(40, b"\0") + \
        struct.pack("<I", stated) + payload


def other(type_, subtype=0, body=b""):
    return header(type_, subtype) + body


def batch(settings, *records):
    return bytes([settings]) + b"".join(
        struct.pack("<H", len(r)) + r for r in records)


# Settings bytes: batch size 1 + n % 20; bit 7 turns hit reporting off.
B1, B3, B4, B20 = 0, 2, 3, 19
NO_REPORT = 0x80

GET = b"GET /index.php?id=1%27%20or%201=1 HTTP/1.1\r\nHost: a\r\n\r\n"

SEEDS = {
    "log_line": batch(B4, log(b"engine started")),
    "log_empty": batch(B4, log(b"")),
    "log_nul_inside": batch(B4, log(b"before\0after")),
    "log_short_of_stated": batch(B4, log(b"ten bytes.", stated=100)),
    "log_impossible_length": batch(B4, log(b"text", stated=0x80000000)),
    "log_other_subtypes": batch(B4, other(2, 0), other(2, 7, b"\0" * 8)),
    "diag_report": batch(B4, *[diag(list(range(i, i + 11))) for i in range(3)]),
    "diag_wrapping": batch(B4, diag([0x7FFFFFFF] * 11), diag([1] * 11)),
    "diag_ten_counters": batch(B4, diag(list(range(10)))),
    "diag_no_counters": batch(B4, diag([])),
    "hits_fill_a_batch": batch(B3, *[hit(b"9400%d" % i, GET) for i in range(5)]),
    "hit_per_batch": batch(B1, hit(b"1", b"a"), hit(b"2", b"")),
    "hits_twenty": batch(B20, *[hit(b"r%d" % i, b"x" * i) for i in range(21)]),
    "hit_long_rule_id": batch(B4, hit(b"A" * 40, GET)),
    "hit_non_ascii": batch(B1, hit(b"942100", "caf\u00e9 \u4e2d\u6587".encode() + b"\xff\xfe")),
    "hit_short_of_stated": batch(B1, hit(b"942100", b"ten bytes.", stated=1000)),
    "hit_impossible_length": batch(B1, hit(b"942100", b"", stated=0xFFFFFFFF)),
    "hits_not_reported": batch(B1 | NO_REPORT, hit(b"1", GET), hit(b"2", GET)),
    "other_types": batch(B4, other(3), other(5), other(6), other(9), other(-1),
                         other(4, 5)),
    "mixed": batch(B3, log(b"rule set loaded"), hit(b"1", GET), diag([1] * 11),
                   other(3), hit(b"2", b"POST / HTTP/1.1\r\n\r\n"),
                   diag([2] * 11), log(b"tick"), hit(b"3", b"")),
    "truncated": batch(B4, hit(b"1", GET))[:50],
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        if name.endswith(".bin"):
            os.remove(os.path.join(OUT, name))
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
