"""The one kind of failure up and down report, and how they report it."""

import sys


class ClusterError(Exception):
    """A failure to report on one line (plus an optional log excerpt) before exiting 1."""


def report_failure(error):
    print(f"devcluster: {error.args[0]}", file=sys.stderr)
    if len(error.args) > 1 and error.args[1].strip():
        print("--- log tail ---", file=sys.stderr)
        print(error.args[1].rstrip(), file=sys.stderr)
