"""Runs SpamAssassin's stock rules over message files, once for all of them and with local tests only (no
network), and prints one line per file: name|score|the names of the rules that fired, comma-separated."""
import os
import re
import subprocess
import sys
import tempfile

paths = sys.argv[1:]
# A home of its own, so that SpamAssassin's per-user state never outlives the run.
with tempfile.TemporaryDirectory() as home:
    out = subprocess.run(["spamassassin", "-L", "-t", "-x", *paths], env=dict(os.environ, HOME=home),
                         capture_output=True, check=True).stdout.decode()
# Each message comes back in the order given, carrying one X-Spam-Status header, folded where it is long.
statuses = re.findall(r"^X-Spam-Status: \w+, score=(\S+) required=\S+ tests=(.*?)\s+autolearn=", out, re.M | re.S)
if len(statuses) != len(paths):
    sys.exit(f"{len(statuses)} verdicts for {len(paths)} messages:\n{out}")
for path, (score, tests) in zip(paths, statuses):
    print("|".join([path.rsplit("/", 1)[-1], score, re.sub(r"\s+", "", tests)]))
