#!/usr/bin/env python3
"""Fills an existing velmora.db with a heavy user's usage rows, as the import stores them.

    fill_usage_store.py DB [--rows 200000] [--days 90] [--sessions 3000] [--projects 40] [--seed 42]

The rows end now and spread over the last DAYS days: sessions of five minutes to eight hours, a few projects holding
most of them, one entry in five from the small model. The store must exist already (its schema is the program's:
run the driver once on the data folder first). Python's standard library only.
"""

import argparse
import datetime
import math
import random
import sqlite3
import string

MODELS = [
    "claude-opus-4-5-20251101",
    "claude-sonnet-4-5-20250929",
    "claude-opus-4-1-20250805",
    "claude-3-5-sonnet-20241022",
]
SMALL_MODEL = "claude-haiku-4-5-20251001"
ALPHABET = string.digits + string.ascii_letters


def random_id(rng, length):
    return "".join(rng.choice(ALPHABET) for _ in range(length))


def uuid_text(rng):
    text = list(random_id(rng, 36))
    for i in (8, 13, 18, 23):
        text[i] = "-"
    return "".join(text)


def stamp(ms):
    moment = datetime.datetime.fromtimestamp(ms / 1000, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{int(ms) % 1000:03d}Z"


def plan_sessions(rng, args, end_ms):
    span_ms = args.days * 86_400_000
    projects = ["project-" + random_id(rng, 6) for _ in range(args.projects)]
    sessions = []
    for _ in range(args.sessions):
        # Zipf-like: project k is chosen about 1/(k+1) as often as the first.
        pick = int((args.projects + 1) ** rng.random() - 1) % args.projects
        length = int(math.exp(math.log(300_000) + rng.random() * math.log(100)))
        start = end_ms - span_ms + int(rng.random() * (span_ms - length))
        sessions.append(
            {
                "project": projects[pick],
                "id": uuid_text(rng),
                "start": start,
                "length": length,
                "model": MODELS[rng.randrange(len(MODELS))],
                "weight": rng.expovariate(1.0) + 0.05,
            }
        )
    total = sum(s["weight"] for s in sessions)
    for s in sessions:
        s["entries"] = max(1, int(s["weight"] / total * args.rows))
    assigned = sum(s["entries"] for s in sessions)
    i = 0
    while assigned != args.rows:
        step = 1 if assigned < args.rows else -1
        if sessions[i]["entries"] + step >= 1:
            sessions[i]["entries"] += step
            assigned += step
        i = (i + 1) % len(sessions)
    sessions.sort(key=lambda s: (s["project"], s["id"]))
    return sessions


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("db")
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--days", type=int, default=90)
    parser.add_argument("--sessions", type=int, default=3000)
    parser.add_argument("--projects", type=int, default=40)
    parser.add_argument("--seed", type=int, default=42)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    end_ms = int(datetime.datetime.now(tz=datetime.timezone.utc).timestamp() * 1000)
    rows = []
    for session in plan_sessions(rng, args, end_ms):
        offsets = sorted(rng.randrange(session["length"]) for _ in range(session["entries"]))
        for offset in offsets:
            response = "msg_01" + random_id(rng, 22) + ":req_011C" + random_id(rng, 20)
            model = SMALL_MODEL if rng.randrange(5) == 0 else session["model"]
            rows.append(
                (
                    uuid_text(rng),
                    session["id"],
                    stamp(session["start"] + offset),
                    model,
                    rng.randrange(5000),
                    rng.randrange(2000),
                    rng.randrange(10000),
                    rng.randrange(100000),
                    rng.randrange(100000) / 100000.0,
                    session["project"],
                    response,
                )
            )
    with sqlite3.connect(args.db) as db:
        db.executemany(
            "INSERT INTO usage_entries (uuid, session_id, timestamp, model, input_tokens, output_tokens, "
            "cache_creation_tokens, cache_read_tokens, cost_usd, project, response_key) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            rows,
        )
    print(f"stored {len(rows)} rows in {args.db}")


if __name__ == "__main__":
    main()
