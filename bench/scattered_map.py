#!/usr/bin/env python3
"""The frame-planning benchmark's map and its lower bound.

    scattered_map.py MAP --small
        writes the small map instead: twelve tags scattered over D, R, M
        and T (D100, D101, D110, D140 f32, D150, D300, R10, R25, M3, M40,
        T5, T100)

    scattered_map.py MAP [--areas|--one-each]
        writes a map of 500 tags scattered over D, M, T and R (one station,
        one interval; fixed seed) and prints the least frames a scan cycle
        of it can take and the number of tags; --areas: the least frames of
        each area, "D=.. M=.. R=.. T=.."; --areas16: the same with D read by
        block frames of 16 words, as the host reads D; --one-each: the tags
        of each area

The bound comes from the limits of the driver and the PLC, not from the
gateway's plan: every read frame carries one contiguous run of one area, at
most 60 words of a word area (the PLC's limit for one frame; D words too, by
the driver's word read), at most 60 words holding bits, or eight contacts
from any first contact. For each area, the fewest such windows covering its
addresses (greedy from the lowest, which is optimal for windows of one
width) is a lower bound; a frame never serves two areas.
"""
import random
import sys

WINDOW = {"D": 60, "R": 60, "M": 60, "T": 8}  # words, words, bit words, contacts
SPREAD = {"D": (150, 3000), "M": (150, 16000), "T": (100, 800), "R": (100, 3000)}


def windows(units, width):
    count, end = 0, None
    for u in sorted(set(units)):
        if end is None or u >= end:
            count, end = count + 1, u + width
    return count


SMALL = [("D", 100, "u16"), ("D", 101, "u16"), ("D", 110, "u16"), ("D", 140, "f32"), ("D", 150, "u16"),
         ("D", 300, "u16"), ("R", 10, "u16"), ("R", 25, "u16"), ("M", 3, "bool"), ("M", 40, "bool"),
         ("T", 5, "bool"), ("T", 100, "bool")]


def write_map(path, name, tags):
    with open(path, "w") as out:
        out.write(f'[gateway]\nname = "{name}"\n\n[[link]]\nname = "line"\nsim = true\n\n')
        for i, (letter, address, kind) in enumerate(tags):
            out.write(f'[[tag]]\nname = "t{i}"\naddress = "{letter}{address}"\ntype = "{kind}"\n\n')


def main():
    if len(sys.argv) > 2 and sys.argv[2] == "--small":
        write_map(sys.argv[1], "small", SMALL)
        return
    rng = random.Random(17)
    tags = []
    for letter, (n, span) in SPREAD.items():
        for address in sorted(rng.sample(range(span), n)):
            tags.append((letter, address))
    write_map(sys.argv[1], "plan", [(l, a, "bool" if l in "MT" else "u16") for l, a in tags])
    mode = sys.argv[2] if len(sys.argv) > 2 else ""
    width = dict(WINDOW, D=16) if mode == "--areas16" else WINDOW
    least = {}
    for letter in width:
        units = [a // 16 if letter == "M" else a for l, a in tags if l == letter]
        least[letter] = windows(units, width[letter])
    if mode in ("--areas", "--areas16"):
        print(" ".join(f"{l}={least[l]}" for l in sorted(least)))
    elif mode == "--one-each":
        print(" ".join(f"{l}={sum(1 for t in tags if t[0] == l)}" for l in sorted(least)))
    else:
        print(sum(least.values()), len(tags))


main()
