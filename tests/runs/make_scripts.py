#!/usr/bin/env python3
"""Writes the key scripts of the recorded whole runs. Run once; the scripts are committed, so the
recorded digests never depend on this generator again."""
import random

COMMANDS = list("sdwncrzhbm") + ["Up", "Down", "Left", "Right", "Home", "End"]
OTHERS = ["PgUp", "PgDn", "Ins", "Del", "F1", "Shift+F5", "Ctrl+F12", "Alt+x", "Q", "Esc", "7"]


def write(name, tokens):
    with open(f"{name}.keys", "w") as f:
        f.write("\n".join(f"{step}:{key}" for step, key in tokens) + "\n")


def dual():
    t = [(0, "d")]
    step = 400
    for i in range(1500):
        key = ["Up", "Left", "Down", "Right", "m", "w", "n", "Home", "End", "z", "c", "c",
               "b", "h", "x"][i % 15]
        t.append((step, key))
        step += 190
    return t


def single():
    t = [(0, "c"), (3000, "c")]
    step = 5000
    for i in range(1200):
        key = ["r", "w", "Right", "m", "Left", "End", "r", "n", "z", "Home"][i % 10]
        t.append((step, key))
        step += 200
    return t


def shuffled():
    rng = random.Random(20261222)
    t, step = [], 0
    for _ in range(2200):
        step += rng.randint(1, 270)
        key = rng.choice(COMMANDS + OTHERS) if rng.random() < 0.9 else rng.choice(OTHERS)
        # Bursts: several keys at one step, so the buffer's order and its limit matter.
        for _ in range(rng.choice([1, 1, 1, 2, 5, 20])):
            t.append((step, key if key != "h" else "h"))
            key = rng.choice(COMMANDS)
    return [(s, k) for s, k in t if k != "q"]


def extremes():
    t = [(0, "d")]
    t += [(20 * i, "w") for i in range(1, 1001)]
    t += [(21000 + 20 * i, "Right") for i in range(400)]
    t += [(30000 + 20 * i, "End") for i in range(300)]
    t += [(40000 + 20 * i, "n") for i in range(1800)]
    t += [(80000 + 20 * i, "Up") for i in range(300)]
    t += [(100000, "z"), (100100, "r")]
    return t


write("dual", dual())
write("single", single())
write("shuffled", shuffled())
write("extremes", extremes())
write("alt_f10", [(0, "d"), (2000, "Left"), (4000, "Alt+F10")])
write("quit", [(0, "m"), (3000, "w"), (6000, "q")])
