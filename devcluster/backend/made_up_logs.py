"""Made-up container logs of any size, written as one node's aggregated log file in either
format: for benchmarks and tests that need such a file without a running cluster. The command
devcluster/make-aggregated-log runs main().

The text is Spark-like log lines, the same for the same seed, made while it is written:
memory stays constant however large the file.
"""

import argparse
import random
import re
import time

from .aggregated_log_format import COMPRESSIONS, LogWriter
from .indexed_log_format import IndexedLogWriter

FORMATS = ("tfile", "ifile")

LINE_TEMPLATES = (
    "INFO Executor: Running task {a}.0 in stage {b}.0 (TID {c})",
    "INFO Executor: Finished task {a}.0 in stage {b}.0 (TID {c}). {d} bytes result sent to driver",
    "INFO TorrentBroadcast: Started reading broadcast variable {b}",
    "INFO MemoryStore: Block broadcast_{b}_piece0 stored as bytes in memory (estimated size {d}.0 B, free 366.{a} MB)",
    "INFO ShuffleBlockFetcherIterator: Getting {a} non-empty blocks out of {c} blocks",
    "INFO ShuffleBlockFetcherIterator: Started {b} remote fetches in {a} ms",
    "INFO CodeGenerator: Code generated in {a}.{b} ms",
    "INFO FileScanRDD: Reading File path: hdfs://devcluster-nn:8020/data/part-{c:05d}.parquet, range: 0-{d}",
    "WARN BlockManager: Block rdd_{b}_{a} already exists on this machine; not re-adding it",
    "INFO PythonRunner: Times: total = {d}, boot = {a}, init = {b}, finish = {c}",
)
# Made-up text is drawn from this many pieces of about this size: the size is what zlib's
# window sees, so the text compresses about as real logs do.
FILLER_PIECES = 16
FILLER_PIECE_SIZE = 64 << 10


def filler(size, seed):
    """size bytes of log lines, the same for the same seed, ending with a newline."""
    rng = random.Random(seed)
    clock = 1700000000 + rng.randrange(10**7)
    pieces = []
    for _ in range(FILLER_PIECES):
        lines = []
        length = 0
        while length < FILLER_PIECE_SIZE:
            clock += rng.randrange(3)
            line = (time.strftime("%y/%m/%d %H:%M:%S ", time.gmtime(clock)) + rng.choice(LINE_TEMPLATES).format(
                a=rng.randrange(200), b=rng.randrange(60), c=rng.randrange(100000), d=rng.randrange(10**6)) + "\n")
            lines.append(line)
            length += len(line)
        pieces.append("".join(lines).encode())
    remaining = size
    while remaining > 0:
        piece = rng.choice(pieces)
        if len(piece) > remaining:
            piece = piece[:remaining - 1] + b"\n"
        yield piece
        remaining -= len(piece)


def made_up_containers(application_id, containers, log_bytes, driver_bytes, seed):
    """(container id, logs) of `containers` containers of the application, each with stderr and
    stdout of log_bytes bytes, the first's (the driver's) of driver_bytes; logs as (name,
    length, content as byte strings made while they are read)."""
    prefix = "container_" + application_id[len("application_"):] + "_01_"
    for number in range(1, containers + 1):
        size = driver_bytes if number == 1 else log_bytes
        yield f"{prefix}{number:06d}", [(name, size, filler(size, f"{seed}/{number}/{name}"))
                                        for name in ("stderr", "stdout")]


def write_made_up(stream, compression, owner, containers):
    """An aggregated log file (TFile) of the containers (see made_up_containers)."""
    writer = LogWriter(stream, compression)
    writer.write_application_acls([("VIEW_APP", owner), ("MODIFY_APP", owner)])
    writer.write_application_owner(owner)
    for container, logs in containers:
        writer.append(container, logs)
    writer.close()


def write_made_up_indexed(stream, compression, owner, application_id, node_id, containers):
    """An IFile of the containers (see made_up_containers) uploaded from node_id in one cycle,
    at the application's cluster timestamp, when every log was last modified too."""
    uploaded = int(application_id.split("_")[1])
    writer = IndexedLogWriter(stream, application_id, node_id, owner, compression)
    writer.begin_cycle(uploaded, node_id.replace(":", "_"))
    for container, logs in containers:
        for name, _, content in logs:
            writer.write_log_pieces(container, name, content, uploaded)
    writer.end_cycle()


def byte_count(text):
    """A count of bytes, with an optional K, M or G (binary multiples)."""
    found = re.fullmatch(r"([0-9]+)([KMG]?)", text.strip().upper())
    if not found:
        raise argparse.ArgumentTypeError(f"not a byte count: {text!r}")
    return int(found.group(1)) << {"": 0, "K": 10, "M": 20, "G": 30}[found.group(2)]


def positive_count(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a positive number: {text!r}")
    return int(text)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="make-aggregated-log",
        description="Write an aggregated log file, as YARN's log aggregation writes one node's file, "
                    "of made-up container logs (the same for the same seed).")
    parser.add_argument("output", help="the file to write")
    parser.add_argument("--format", choices=FORMATS, default="tfile",
                        help="tfile, or ifile for Hadoop 3's indexed format (default: tfile)")
    parser.add_argument("--compression", choices=COMPRESSIONS, default="gz", help="default: gz")
    parser.add_argument("--owner", default="livy", help="the application's user (default: livy)")
    parser.add_argument("--application", default="application_1700000000000_0001", metavar="ID",
                        help="the application id the container ids derive from")
    parser.add_argument("--containers", type=positive_count, default=2, metavar="N", help="default: 2")
    parser.add_argument("--log-bytes", type=byte_count, default=4096, metavar="N",
                        help="bytes of each container log (stderr, stdout); K, M or G for KiB, MiB, GiB "
                             "(default: 4096)")
    parser.add_argument("--driver-bytes", type=byte_count, metavar="N",
                        help="bytes of each log of the first container, the driver's (default: --log-bytes)")
    parser.add_argument("--node", default="devcluster-node1:45454", metavar="HOST:PORT",
                        help="the node that uploads the file, which an IFile records "
                             "(default: devcluster-node1:45454)")
    parser.add_argument("--seed", type=int, default=1, help="default: 1")
    args = parser.parse_args(argv)
    if not re.fullmatch(r"application_[0-9]+_[0-9]{4,}", args.application):
        parser.error(f"not an application id: {args.application!r}")
    containers = made_up_containers(args.application, args.containers, args.log_bytes,
                                    args.log_bytes if args.driver_bytes is None else args.driver_bytes, args.seed)
    with open(args.output, "wb") as stream:
        if args.format == "ifile":
            write_made_up_indexed(stream, args.compression, args.owner, args.application, args.node, containers)
        else:
            write_made_up(stream, args.compression, args.owner, containers)
    return 0
