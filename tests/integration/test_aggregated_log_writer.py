"""The dev cluster's writer of YARN aggregated log files
(devcluster/backend/aggregated_log_format.py): the same bytes as Hadoop for files Hadoop wrote,
and files of several data blocks and chunked values that a reader written here from the format
alone reads back. Needs no running cluster."""

import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "data" / "aggregated-logs"
BIN = Path(os.environ.get("QUILLON_BIN") or ROOT / "build" / "bin")
sys.dont_write_bytecode = True  # importing the backend must leave the source tree clean
sys.path.insert(0, str(ROOT / "devcluster"))
from backend.aggregated_log_format import LogWriter  # noqa: E402

MAGIC = bytes.fromhex("d111d36891b5d7b639df414092bae150")


class Cursor:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        assert self.at + count <= len(self.data), "read past the end"
        self.at += count
        return self.data[self.at - count:self.at]

    def vlong(self):
        first = struct.unpack(">b", self.take(1))[0]
        if first >= -32:
            return first
        if first >= -72:
            return (first + 52) << 8 | self.take(1)[0]
        if first >= -104:
            return (first + 88) << 16 | int.from_bytes(self.take(2), "big")
        if first >= -120:
            return (first + 112) << 24 | int.from_bytes(self.take(3), "big")
        return int.from_bytes(self.take(first + 129), "big", signed=True)

    def string(self):
        return self.take(self.vlong()).decode()

    def utf(self):
        return self.take(struct.unpack(">H", self.take(2))[0]).decode()

    def chunks(self):
        """A chunked value: (its bytes, the chunk lengths)."""
        parts = []
        while True:
            length = self.vlong()
            parts.append(self.take(abs(length)))
            if length >= 0:
                return b"".join(parts), [len(part) for part in parts]


def read_aggregated_log(data):
    """The records of an aggregated log file, read from the file's tail inwards: the meta index,
    the data block index, the TFile meta and index, then each data block."""
    assert data[:16] == MAGIC and data[-16:] == MAGIC
    meta_offset, major, minor = struct.unpack(">qhh", data[-28:-16])
    assert (major, minor) == (1, 0)
    cursor = Cursor(data[meta_offset:-28])
    meta = {cursor.string(): (cursor.string(), cursor.vlong(), cursor.vlong(), cursor.vlong())
            for _ in range(cursor.vlong())}
    assert list(meta) == sorted(meta) and cursor.at == len(cursor.data)

    def block(compression, offset, size, raw):
        payload = data[offset:offset + size]
        payload = zlib.decompress(payload) if compression == "gz" else payload
        assert compression in ("none", "gz") and len(payload) == raw
        return Cursor(payload)

    blocks = block(*meta["data:BCFile.index"])
    compression = blocks.string()
    regions = [(blocks.vlong(), blocks.vlong(), blocks.vlong()) for _ in range(blocks.vlong())]
    tfile_meta = block(*meta["data:TFile.meta"])
    assert meta["data:TFile.meta"][0] == "none" and tfile_meta.take(4) == b"\0\1\0\0"
    record_count, comparator = tfile_meta.vlong(), tfile_meta.string()
    index = block(*meta["data:TFile.index"])
    first_key = Cursor(index.take(index.vlong()))
    first_key = first_key.take(first_key.vlong())
    entries = []
    for _ in regions:
        entry = Cursor(index.take(index.vlong()))
        entries.append((entry.take(entry.vlong()), entry.vlong()))

    log = {"compression": compression, "comparator": comparator, "containers": [],
           "block_records": [count for _, count in entries]}
    records = []
    for number, where in enumerate(regions):
        cursor = block(compression, *where)
        start = len(records)
        while cursor.at < len(cursor.data):
            key = cursor.take(cursor.vlong())
            records.append((key,) + cursor.chunks())
        assert len(records) - start == entries[number][1] and records[-1][0] == entries[number][0]
    assert len(records) == record_count and records[0][0] == first_key
    for key, value, chunks in records:
        name, value = Cursor(key).utf(), Cursor(value)
        if name == "VERSION":
            log["version"] = struct.unpack(">i", value.take(4))[0]
        elif name == "APPLICATION_ACL":
            log["acl"] = []
            while value.at < len(value.data):
                log["acl"].append((value.utf(), value.utf()))
        elif name == "APPLICATION_OWNER":
            log["owner"] = value.utf()
        else:
            files = []
            while value.at < len(value.data):
                file_name, length = value.utf(), value.utf()
                files.append((file_name, value.take(int(length))))
            log["containers"].append((name, files, chunks))
        assert value.at == len(value.data)
    return log


def write(compression, owner, acl, containers):
    stream = io.BytesIO()
    writer = LogWriter(stream, compression)
    writer.write_application_acls(acl)
    writer.write_application_owner(owner)
    for container, files in containers:
        writer.append(container, [(name, len(content), [content]) for name, content in files])
    writer.close()
    return stream.getvalue()


class AggregatedLogWriterTest(unittest.TestCase):
    def test_files_written_by_hadoop_come_out_byte_for_byte(self):
        for name, container, word in (("host1_1111", "container_1440536969523_0001_01_000001", "Hello"),
                                      ("host2_2222", "container_1440536969523_0001_01_000002", "Goodbye")):
            with self.subTest(name=name):
                files = [(log, f"{word} {log}\n".encode()) for log in ("syslog", "stdout", "stderr")]
                written = write("none", "rkanter", [("VIEW_APP", "rkanter")], [(container, files)])
                self.assertEqual(written, (FIXTURES / name).read_bytes())

    def test_several_blocks_and_chunks_read_back(self):
        rng = random.Random(5)
        containers = [
            # 400 KiB that does not compress: the first block ends after this record.
            ("container_1_0001_01_000001", [("stderr", rng.randbytes(400 << 10)), ("stdout", b"")]),
            # A value beyond the 1 MiB chunk buffer: chunks, and a block of its own.
            ("container_1_0001_01_000002", [("stderr", rng.randbytes(3 << 19)), ("stdout", b"line\n" * 9)]),
            ("container_1_0001_01_000003", [("stderr", b"short\n"), ("stdout", b"")]),
        ]
        for compression in ("none", "gz"):
            with self.subTest(compression=compression):
                log = read_aggregated_log(write(compression, "livy", [("VIEW_APP", "livy"), ("MODIFY_APP", "livy")],
                                                containers))
                self.assertEqual((log["compression"], log["comparator"], log["version"], log["owner"]),
                                 (compression, "", 1, "livy"))
                self.assertEqual(log["acl"], [("VIEW_APP", "livy"), ("MODIFY_APP", "livy")])
                self.assertEqual([(name, files) for name, files, _ in log["containers"]], containers)
                # VERSION, ACL, owner and the first container; the second; the third at close.
                self.assertEqual(log["block_records"], [4, 1, 1])
                # Hadoop copies a log in reads of 65535 bytes; a chunk ends at the read that
                # fills the buffer: the two names before, then 16 reads.
                chunks = log["containers"][1][2]
                self.assertEqual(chunks[0], 8 + 9 + 16 * 65535)
                self.assertEqual(sum(chunks), 8 + 9 + (3 << 19) + 8 + 4 + 45)

    def test_command_writes_made_up_logs_the_same_for_a_seed(self):
        command = [sys.executable, str(ROOT / "devcluster" / "make-aggregated-log")]
        with tempfile.TemporaryDirectory() as folder:
            outputs = [Path(folder, name) for name in ("a", "b")]
            for output in outputs:
                subprocess.run([*command, str(output), "--owner", "alice", "--containers", "3",
                                "--log-bytes", "70K", "--seed", "7"], check=True, timeout=60)
            data = outputs[0].read_bytes()
            self.assertEqual(data, outputs[1].read_bytes())
            log = read_aggregated_log(data)
        self.assertEqual((log["compression"], log["owner"]), ("gz", "alice"))
        self.assertEqual([name for name, _, _ in log["containers"]],
                         [f"container_1700000000000_0001_01_00000{n}" for n in (1, 2, 3)])
        for _, files, _ in log["containers"]:
            self.assertEqual([(name, len(content)) for name, content in files], [("stderr", 70 << 10),
                                                                                 ("stdout", 70 << 10)])
            self.assertTrue(all(content.isascii() and b" INFO " in content and content.endswith(b"\n")
                                for _, content in files))
        self.assertNotEqual(log["containers"][0][1], log["containers"][1][1])

    def test_quillon_reader_decodes_what_the_writer_wrote(self):
        """The cluster's files and Hadoop's must look alike to the client: its own reader
        (quillon-logdump) decodes the writer's files to the logs the writer was given."""
        rng = random.Random(9)
        containers = [("container_1_0001_01_000001", [("stderr", rng.randbytes(300 << 10)), ("stdout", b"")]),
                      ("container_1_0001_01_000002", [("stderr", b"x" * (3 << 19)), ("stdout", b"line\n" * 9)])]
        for compression in ("none", "gz"):
            with self.subTest(compression=compression), tempfile.TemporaryDirectory() as folder:
                source = Path(folder, "node_45454")
                source.write_bytes(write(compression, "livy", [("VIEW_APP", "livy")], containers))
                out = Path(folder, "out")
                result = subprocess.run([str(BIN / "quillon-logdump"), str(source), str(out)], capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = {f"{container}_{name}.log": content for container, files in containers
                            for name, content in files}
                self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(expected))
                for name, content in expected.items():
                    self.assertEqual((out / name).read_bytes(), content, name)
                lines = result.stdout.splitlines()
                self.assertEqual(lines[0], f"container_1_0001_01_000001\tcontainer_1_0001_01_000001_stderr.log\t"
                                           f"{300 << 10}")
                self.assertEqual(len(lines), 4)

    def test_quillon_reader_refuses_what_is_not_a_tfile(self):
        with tempfile.TemporaryDirectory() as folder:
            # Neither format: no magic at its ends, nor the same 32 bytes.
            source = Path(folder, "node_45454")
            source.write_bytes(b"not an aggregated log file\n" * 10)
            out = Path(folder, "out")
            result = subprocess.run([str(BIN / "quillon-logdump"), str(source), str(out)], capture_output=True,
                                    text=True, timeout=60)
            self.assertEqual((result.returncode, result.stdout), (1, ""))
            self.assertEqual(result.stderr, "quillon-logdump: The file provided is not a valid TFile\n")
            self.assertEqual(list(out.iterdir()), [])  # nothing extracted is left behind


if __name__ == "__main__":
    unittest.main()
