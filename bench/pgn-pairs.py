#!/usr/bin/env python3
"""Pools the games of match runs into opening pairs and prints the result.

A pair is the two games a run played from one opening (same Round and FEN in
one games.pgn, colours swapped). Runs of different sessions pool: counts
recorded from runs whose PGN files are gone can be added with --add.

  bench/pgn-pairs.py --name candidate RUN/games.pgn [...] [--add 12,65,115,73,13]

Prints W/D/L of the named engine, its pentanomial counts (pairs scoring 0,
0.5, 1, 1.5, 2 points), the Elo with a 95 % interval from the pair
variance, and how many games ended by adjudication. Unpaired games (a run
cut in the middle of a pair) are counted apart and left out of the pool.
"""
import argparse
import math
import re
import sys
from collections import defaultdict

TAG = re.compile(r'^\[(\w+) "(.*)"\]\s*$')


def readGames(path):
    """Yields the tag dictionary of every game in a PGN file."""
    tags = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TAG.match(line)
            if m:
                tags[m.group(1)] = m.group(2)
            elif tags and line.strip():
                # The first line of movetext: the tags of this game are complete.
                yield tags
                tags = {}
    if tags:
        yield tags


def pointsFor(tags, name):
    """The named engine's points in one game, or None if it did not play."""
    result = tags.get("Result")
    if result not in ("1-0", "0-1", "1/2-1/2"):
        return None
    white = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}[result]
    if tags.get("White") == name:
        return white
    if tags.get("Black") == name:
        return 1.0 - white
    return None


def eloFromScore(score):
    score = min(max(score, 1e-6), 1 - 1e-6)
    return -400.0 * math.log10(1.0 / score - 1.0)


def summarise(penta):
    """Mean score and its 95 % interval, in Elo, from pentanomial counts."""
    pairs = sum(penta)
    if pairs == 0:
        return None
    values = [0.0, 0.25, 0.5, 0.75, 1.0]
    mean = sum(c * v for c, v in zip(penta, values)) / pairs
    var = sum(c * (v - mean) ** 2 for c, v in zip(penta, values)) / pairs
    half = 1.959964 * math.sqrt(var / pairs)
    return eloFromScore(mean), eloFromScore(mean - half), eloFromScore(mean + half)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pgn", nargs="*")
    ap.add_argument("--name", default="candidate", help="the engine scored (PGN White/Black name)")
    ap.add_argument("--add", action="append", default=[],
                    help="pentanomial counts of earlier runs, five numbers separated by commas")
    args = ap.parse_args()

    penta = [0] * 5
    wdl = [0, 0, 0]
    unpaired = 0
    adjudicated = 0
    for path in args.pgn:
        pairs = defaultdict(list)
        for tags in readGames(path):
            p = pointsFor(tags, args.name)
            if p is None:
                continue
            pairs[(tags.get("Round", "").split(".")[0], tags.get("FEN", ""))].append(
                (p, tags.get("Termination", "") == "adjudication"))
        for games in pairs.values():
            if len(games) != 2:
                unpaired += len(games)
                continue
            penta[int(round(2 * sum(p for p, _ in games)))] += 1
            for p, adj in games:
                wdl[0 if p == 1.0 else 1 if p == 0.5 else 2] += 1
                adjudicated += adj
    played = list(penta)
    for extra in args.add:
        counts = [int(x) for x in extra.split(",")]
        if len(counts) != 5 or min(counts) < 0:
            sys.exit(f"--add wants five counts, not {extra!r}")
        penta = [a + b for a, b in zip(penta, counts)]

    games = 2 * sum(played)
    print(f"games in these files: {games} paired ({unpaired} unpaired left out), "
          f"W/D/L {wdl[0]}/{wdl[1]}/{wdl[2]}, {adjudicated} adjudicated, "
          f"pentanomial {played}")
    summary = summarise(penta)
    if summary is None:
        print("no pairs")
        return 1
    elo, low, high = summary
    print(f"pooled: {2 * sum(penta)} games, pentanomial {penta}, "
          f"Elo {elo:+.1f} (95 % {low:+.1f} to {high:+.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
