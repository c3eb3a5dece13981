#!/usr/bin/env python3
"""Runs a command with the running dev cluster's env values (DEVCLUSTER_ENDPOINT,
DEVCLUSTER_KNOX_PORT, ...) in its environment, read by the dev cluster's own reader, so
that tests in other languages need not parse the env file's shell quoting.

Usage: with_devcluster_env.py COMMAND [ARG...]   (the state directory: $DEVCLUSTER_STATE)
"""

import os
import sys

sys.dont_write_bytecode = True
from support import devcluster_env  # noqa: E402


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    try:
        values = devcluster_env()
    except FileNotFoundError as error:
        sys.exit(f"with_devcluster_env: the dev cluster is not running (no {error.filename})")
    os.execvpe(sys.argv[1], sys.argv[1:], dict(os.environ, **values))


if __name__ == "__main__":
    main()
