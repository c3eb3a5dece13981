"""The env file of a running cluster: shell-sourceable KEY=VALUE lines, each value as
shlex.quote writes it (a bare word, or single quotes with '"'"' for a quote inside).

The one reader and writer of that format: up, the integration tests (support.py, which also
hands the values to the C++ gateway test) and bench/run all read it here.
"""

import shlex

from .state import write_file


def parse(text):
    values = {}
    for line in text.splitlines():
        key, sep, value = line.strip().partition("=")
        if sep:
            values[key] = shlex.split(value)[0] if value else ""
    return values


def read(path):
    """The values of the env file at path; FileNotFoundError when there is none."""
    with open(path, encoding="utf-8") as f:
        return parse(f.read())


def write(path, values):
    write_file(path, "".join(f"{key}={shlex.quote(value)}\n" for key, value in values.items()), 0o644)
