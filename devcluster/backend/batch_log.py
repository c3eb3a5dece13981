"""A Livy batch's log as Livy keeps it: spark-submit's stdout and stderr, each cut to its last
lines (Livy's livy.cache-log.size, so a client reading from an offset sees lines repeat or go
missing), with the lines a job prints while it runs.

A batch may ask for lines that its job prints between the moment it runs and its end: stdout
lines "output line <i> of <N>" and stderr lines "stderr line <j> of <M>", spread evenly over
the running time (without an end, at a rate a second). They are never kept: how many exist is
worked out from the clock when the log is read, and only those the cap leaves are made.
"""

import math

# Livy's default livy.cache-log.size; the cluster's own from the environment at start.
DEFAULT_CAP = 200
ENV_CAP = "DEVCLUSTER_LIVY_LOG_CAP"
CONF_OUTPUT_LINES = "devcluster.outputLines"
CONF_STDERR_LINES = "devcluster.stderrLines"
CONF_OUTPUT_RATE = "devcluster.outputRate"
DEFAULT_RATE = 10.0
MAX_RATE = 1_000_000
INT_MAX = 2**31 - 1


def cluster_cap(environ):
    """The lines kept of each section: the environment's, else DEFAULT_CAP. A bad value stops
    the backend."""
    text = environ.get(ENV_CAP)
    if not text:
        return DEFAULT_CAP
    try:
        return line_count(ENV_CAP, text, least=1)
    except ValueError as error:
        raise SystemExit(f"devcluster backend: {error}") from None


def growth(conf):
    """The lines a batch's job prints while it runs, from its conf: {"stdout", "stderr",
    "rate"}; ValueError naming the key of a bad value."""
    chosen = {"stdout": 0, "stderr": 0, "rate": DEFAULT_RATE}
    if CONF_OUTPUT_LINES in conf:
        chosen["stdout"] = line_count(CONF_OUTPUT_LINES, conf[CONF_OUTPUT_LINES])
    if CONF_STDERR_LINES in conf:
        chosen["stderr"] = line_count(CONF_STDERR_LINES, conf[CONF_STDERR_LINES])
    if CONF_OUTPUT_RATE in conf:
        text = conf[CONF_OUTPUT_RATE]
        try:
            rate = float(text)
        except ValueError:
            rate = math.nan
        if not 0 < rate <= MAX_RATE:
            raise ValueError(f"{CONF_OUTPUT_RATE} must be a number of lines a second (more than 0, "
                             f"at most {MAX_RATE}), got {text!r}")
        chosen["rate"] = rate
    return chosen


def line_count(name, text, least=0):
    if not (text.strip().isascii() and text.strip().isdigit()) or not least <= int(text) <= INT_MAX:
        raise ValueError(f"{name} must be a whole number of lines ({least}-{INT_MAX}), got {text!r}")
    return int(text)


def printed(count, rate, started, ended, now):
    """How many of its count lines a job running since `started` has printed by now: spread
    evenly until `ended`, or at rate lines a second when it has no end."""
    if now < started:
        return 0
    if ended is None:
        return min(count, int(rate * (now - started)))
    if now >= ended:
        return count
    return min(count, int(count * (now - started) / (ended - started)))


def sections(output, growth_of_batch, running, cap, now):
    """The stdout and stderr sections as Livy shows them now. output holds spark-submit's own
    lines; running is None before the job runs, else (the index in output where its printing
    starts, when it started, when it ends or None)."""
    grown = {"stdout": 0, "stderr": 0}
    mark = len(output)
    if running is not None:
        mark, started, ended = running
        for section in grown:
            grown[section] = printed(growth_of_batch[section], growth_of_batch["rate"], started, ended, now)
    stdout = last_lines(cap, output[:mark], grown["stdout"], "output line {} of " + str(growth_of_batch["stdout"]),
                        output[mark:])
    stderr = last_lines(cap, [], grown["stderr"], "stderr line {} of " + str(growth_of_batch["stderr"]), [])
    return stdout, stderr


def last_lines(cap, before, count, numbered, after):
    """The last cap lines of: before, the lines numbered 1 to count (the template numbered),
    after."""
    kept_after = after[max(0, len(after) - cap):]
    room = cap - len(kept_after)
    first = max(1, count - room + 1)
    middle = [numbered.format(i) for i in range(first, count + 1)]
    room -= len(middle)
    kept_before = before[max(0, len(before) - room):] if room > 0 else []
    return kept_before + middle + kept_after
