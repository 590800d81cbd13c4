#!/usr/bin/env python3
"""Frames and bytes a scan round of a gateway's plan puts on the line, read
from `cnet-gateway --check --verbose` on standard input: "frames=.. bytes=..".

A plan that prints its bytes is taken at its word; the plans of gateways
that print frames only are costed by the frames they name: a continuous
read of n words (word read, bit-word read, and each 16-word frame of a block
read) 19 request bytes and 11 + 4n reply bytes, a contact frame 81 + 41.
"""
import math
import re
import sys

frames = size = 0
for line in sys.stdin:
    m = re.match(r"^    (block read|word read|bit-word read|contact read|individual read of \w+) .*?(\d+) frames?(, (\d+) bytes)?", line)
    if not m:
        continue
    kind, n = m.group(1), int(m.group(2))
    frames += n
    if m.group(4):
        size += int(m.group(4))
        continue
    count = int(re.search(r"\((\d+) (words?|contacts)\)", line).group(1))
    if kind == "contact read":
        size += 122 * n
    elif kind == "block read":
        size += sum(30 + 4 * min(16, count - 16 * k) for k in range(math.ceil(count / 16)))
    else:
        size += 30 + 4 * count
print(f"frames={frames} bytes={size}")
