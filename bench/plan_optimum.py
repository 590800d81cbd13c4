#!/usr/bin/env python3
"""The least line time a scan round of a tag map can take, computed apart
from the gateway, to judge the gateway's frame plan against.

    plan_optimum.py MAP BAUD TURNAROUND_MS [--exhaustive]

prints "bytes=.. frames=.. seconds=.." of the cheapest plan. The map's tags
must be one station at one interval (as the bench's maps are).

Every read is one of: a continuous read of up to 60 consecutive words of one
word area (19 request bytes, 11 + 4 a word reply); the same of up to 60 words
holding bits; a frame of eight contacts (81 + 41 bytes); an individual read
of up to 16 named words of any word areas, or 16 named bits of any bit
areas (9 + 9 bytes, and a block of 2 + name, and 2 + 4 for a word or 2 + 2
for a bit), and 4 bytes more a frame when the link has block checks (the
default). A tag's words come in one frame. A read costs bytes x 10 / baud
+ turnaround a frame.

--exhaustive tries every way to cover each area (each unit named alone, or
in a read with the units after it) and packs the named units into the
fewest frames by trying every packing: for small maps. Without it a dynamic
programme over the units finds the same least cost for any size.
"""
import math
import sys
import tomllib

WORDS = {"u16": 1, "i16": 1, "hex": 1, "bcd16": 1, "i32": 2, "u32": 2, "f32": 2, "bcd32": 2, "i64": 4, "f64": 4}
WORD_AREAS, BIT_AREAS, CONTACT_AREAS = "DRct", "HKLMY", "CT"
AREA = {"D": "D", "R": "S", "c": "C", "t": "T", "H": "F", "K": "K", "L": "L", "M": "M", "Y": "P", "C": "C", "T": "T"}


def units_of(tags):
    """Per area: sorted units (first, end, names), names as an individual read names them."""
    areas = {}
    for letter, number, words in tags:
        areas.setdefault(letter, []).append((number, words))
    result = {}
    for letter, items in areas.items():
        units = []
        if letter in WORD_AREAS:
            for first, words in sorted(items):
                end = first + words
                if units and first < units[-1][1]:
                    f, e, _ = units[-1]
                    units[-1] = (f, max(e, end), None)
                else:
                    units.append((first, end, None))
            units = [(f, e, [f"%{AREA[letter]}W{w}" for w in range(f, e)]) for f, e, _ in units]
        elif letter in BIT_AREAS:
            by_word = {}
            for bit, _ in items:
                by_word.setdefault(bit // 16, set()).add(bit)
            units = [(w, w + 1, [f"%{AREA[letter]}X{b // 16}{b % 16:X}" for b in sorted(bits)])
                     for w, bits in sorted(by_word.items())]
        else:
            units = [(c, c + 1, [f"%{AREA[letter]}X{c}"]) for c in sorted({c for c, _ in items})]
        result[letter] = units
    return result


def block_bytes(name, words):
    return 2 + len(name) + 2 + (4 if words else 2)


def run_of(letter, units, i, j):
    """(bytes, frames) of one read covering units i..j, or None."""
    if letter in CONTACT_AREAS:
        return (122, 1) if units[j][0] < min(units[i][0], 9992) + 8 else None
    span = units[j][1] - units[i][0]
    return (30 + 4 * span, 1) if span <= 60 else None


def run_options(letter, units, i):
    """(j, bytes, frames) for each read that covers units i..j."""
    options = []
    for j in range(i, len(units)):
        read = run_of(letter, units, i, j)
        if read is None:
            break
        options.append((j,) + read)
    return options


class Cost:
    def __init__(self, baud, turnaround, check):
        self.baud, self.turnaround, self.check = baud, turnaround, check

    def __call__(self, bytes_, frames):
        return (bytes_ + frames * self.check) * 10 / self.baud + frames * self.turnaround


def fewest_frames(sizes):
    """The fewest frames of 16 blocks holding units of these sizes, by trying every packing."""
    sizes = sorted(sizes, reverse=True)
    best = [len(sizes)]

    def place(k, rooms):
        if len(rooms) >= best[0]:
            return
        if k == len(sizes):
            best[0] = len(rooms)
            return
        for r in range(len(rooms)):
            if rooms[r] >= sizes[k]:
                rooms[r] -= sizes[k]
                place(k + 1, rooms)
                rooms[r] += sizes[k]
        place(k + 1, rooms + [16 - sizes[k]])

    place(0, [])
    return best[0] if sizes else 0


def exhaustive(areas, words, cost):
    """Every choice for every unit of every area of one type; the cheapest (bytes, frames, seconds)."""
    letters = sorted(areas)
    best = (None, None, math.inf)

    def area(a, u, bytes_, frames, singles):
        nonlocal best
        if a == len(letters):
            total_frames = frames
            total_bytes = bytes_
            if singles:
                n = fewest_frames([len(names) for names in singles])
                total_frames += n
                total_bytes += 18 * n + sum(block_bytes(x, words) for names in singles for x in names)
            seconds = cost(total_bytes, total_frames)
            if seconds < best[2] - 1e-12:
                best = (total_bytes, total_frames, seconds)
            return
        units = areas[letters[a]]
        if u == len(units):
            return area(a + 1, 0, bytes_, frames, singles)
        names = units[u][2]
        if len(names) <= 16:
            area(a, u + 1, bytes_, frames, singles + [names])
        for j, b, f in run_options(letters[a], units, u):
            area(a, j + 1, bytes_ + b, frames + f, singles)

    area(0, 0, 0, 0, [])
    return best


def dynamic(areas, words, cost):
    """The least cost over s named blocks, per area, joined over the areas of one type."""
    joined = {0: (0.0, 0, 0)}  # blocks -> (seconds without the named frames, bytes, frames)
    for letter, units in sorted(areas.items()):
        n = len(units)
        table = [dict() for _ in range(n + 1)]
        table[0][0] = (0.0, 0, 0)
        for j in range(1, n + 1):
            names = units[j - 1][2]
            if len(names) <= 16:
                b = sum(block_bytes(x, words) for x in names)
                for s, (c, by, fr) in table[j - 1].items():
                    key = s + len(names)
                    value = (c + cost(b, 0), by + b, fr)
                    if key not in table[j] or value[0] < table[j][key][0]:
                        table[j][key] = value
            for i in range(j - 1, -1, -1):
                read = run_of(letter, units, i, j - 1)
                if read is None:
                    break  # a wider read is not possible either
                b, f = read
                for s, (c, by, fr) in table[i].items():
                    value = (c + cost(b, f), by + b, fr + f)
                    if s not in table[j] or value[0] < table[j][s][0]:
                        table[j][s] = value
        merged = {}
        for have, (c0, b0, f0) in joined.items():
            for s, (c, b, f) in table[n].items():
                value = (c0 + c, b0 + b, f0 + f)
                if have + s not in merged or value[0] < merged[have + s][0]:
                    merged[have + s] = value
        joined = merged
    best = (None, None, math.inf)
    for s, (c, b, f) in joined.items():
        frames = math.ceil(s / 16)
        seconds = c + cost(18 * frames, frames)
        if seconds < best[2] - 1e-12:
            best = (b + 18 * frames, f + frames, seconds)
    return best


def main():
    path, baud, turnaround_ms = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    search = exhaustive if "--exhaustive" in sys.argv else dynamic
    with open(path, "rb") as f:
        document = tomllib.load(f)
    tags = document["tag"]
    # A link in the checked form adds two characters to a request, two to a reply.
    check = 4 if document["link"][0].get("block_check", True) else 0
    parsed = []
    for tag in tags:
        address = tag["address"]
        letter, number = address[0], int(address[1:])
        kind = tag.get("type", "bool" if letter in BIT_AREAS + CONTACT_AREAS else "u16")
        words = 0 if kind == "bool" else (math.ceil(tag.get("length", 1) / 2) if kind == "str" else WORDS[kind])
        parsed.append((letter, number, words))
    areas = units_of(parsed)
    cost = Cost(baud, turnaround_ms / 1000, check)
    total = [0, 0, 0.0]
    for words, letters in ((True, WORD_AREAS), (False, BIT_AREAS + CONTACT_AREAS)):
        of_type = {l: u for l, u in areas.items() if l in letters}
        if of_type:
            b, f, s = search(of_type, words, cost)
            total = [total[0] + b + f * check, total[1] + f, total[2] + s]
    print(f"bytes={total[0]} frames={total[1]} seconds={total[2]:.6f}")


main()
