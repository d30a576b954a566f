#!/usr/bin/env python3
"""The driver's import as a Windows program under Wine against the Linux driver, on the same generated log tree.

    import_under_wine.py WINE_RUN PREFIX WINDOWS_IPC LINUX_IPC GENERATOR WORK_DIR

Generates a tree with the corpus generator into the Wine user's profile (its .claude/projects, where the Windows
discovery looks through the profile known folder), imports it with velmora-ipc.exe under Wine and with the Linux
velmora-ipc (HOME set to that same profile folder), then compares the stored rows one by one and their totals with
the figures the generator prints. Exit 77 (skipped) when the generator or the Linux driver is missing.
"""
import getpass
import json
import os
import shutil
import sqlite3
import subprocess
import sys

SKIPPED = 77
COLUMNS = ("uuid, session_id, timestamp, model, input_tokens, output_tokens, cache_creation_tokens, "
           "cache_read_tokens, cost_usd, project, response_key")


def rows(db_path):
    with sqlite3.connect(db_path) as db:
        return db.execute("SELECT " + COLUMNS + " FROM usage_entries ORDER BY uuid").fetchall()


def main():
    wine_run, prefix, windows_ipc, linux_ipc, generator, work = sys.argv[1:7]
    generator = generator or os.environ.get("VELMORA_CORPUS_GENERATOR", "")
    if not os.path.isfile(generator) or not os.access(linux_ipc, os.X_OK):
        print("skipped: no generator at %s or no Linux driver at %s" % (generator, linux_ipc))
        return SKIPPED
    # The prefix exists once any program of the build has run; make sure of it with a program that does nothing.
    subprocess.run([wine_run, prefix, "cmd", "/c", "exit"], check=True, capture_output=True)
    profile = os.path.join(prefix, "drive_c", "users", getpass.getuser())
    if not os.path.isdir(profile):
        print("no Wine profile folder at %s" % profile)
        return 1
    tree = os.path.join(profile, ".claude")
    shutil.rmtree(tree, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        generated = subprocess.run([sys.executable, generator, "--out", profile, "--mb", "2", "--seed", "11"],
                                   check=True, capture_output=True, text=True)
        summary_path = os.path.join(profile, "corpus_summary.json")
        with open(summary_path) as f:
            expected = json.load(f)["dedup_by_message_id_and_request_id_max_total_kept"]
        os.replace(summary_path, os.path.join(work, "corpus_summary.json"))

        environment = dict(os.environ, HOME=profile)
        environment.pop("VELMORA_PROJECTS_DIR", None)
        environment.pop("XDG_DATA_HOME", None)
        linux = subprocess.run([linux_ipc, "--data-dir", os.path.join(work, "linux"), "import"],
                               env=environment, capture_output=True, text=True)
        windows = subprocess.run([wine_run, prefix, windows_ipc, "--data-dir", "Z:" + os.path.join(work, "windows"),
                                  "import"], capture_output=True, text=True)
        print("generator: " + generated.stdout.strip().splitlines()[-2].strip())
        print("Linux driver: exit %d, stored %s" % (linux.returncode, linux.stdout.strip()))
        print("Windows driver under Wine: exit %d, stored %s" % (windows.returncode, windows.stdout.strip()))
        if linux.returncode != 0 or windows.returncode != 0:
            print(linux.stderr + windows.stderr)
            return 1

        linux_rows = rows(os.path.join(work, "linux", "velmora.db"))
        windows_rows = rows(os.path.join(work, "windows", "velmora.db"))
        failures = []
        if linux_rows != windows_rows:
            different = [(a, b) for a, b in zip(linux_rows, windows_rows) if a != b][:3]
            failures.append("rows differ: %d on Linux, %d under Wine; first differences %r"
                            % (len(linux_rows), len(windows_rows), different))
        totals = (len(windows_rows), sum(r[4] for r in windows_rows), sum(r[5] for r in windows_rows),
                  sum(r[7] for r in windows_rows))
        wanted = (expected["lines"], expected["input_tokens"], expected["output_tokens"],
                  expected["cache_read_input_tokens"])
        print("stored under Wine: rows=%d input=%d output=%d cache_read=%d; cost_usd=%.6f" %
              (totals + (sum(r[8] for r in windows_rows),)))
        if totals != wanted:
            failures.append("totals %r, the generator says %r" % (totals, wanted))
        for failure in failures:
            print("FAILED: " + failure)
        return 1 if failures else 0
    finally:
        shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
