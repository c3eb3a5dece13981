"""The dev cluster's writer of Hadoop 3 indexed log files (devcluster/backend/indexed_log_format.py)
against the files Hadoop wrote, and quillon-logdump reading what it writes. Needs no running
cluster."""

import hashlib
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
from backend.indexed_log_format import IndexedLogWriter  # noqa: E402

APPLICATION = "application_123456_0001"
CONTAINER = "container_123456_0001_01_000001"
# What Hadoop's test recorded in both files: the logs' modification time and, in the index,
# the numbers Java wrote from its HashMaps' state (they depend on how each map was made).
MODIFIED = 0x1615F9E4B68
FRESH = {"threshold": 16, "buckets": 16}
READ_BACK = {"threshold": 0, "buckets": 1}


def java_string(text):
    """A string as the index's Java serialization writes it the first time."""
    data = text.encode()
    return b"\x74" + struct.pack(">H", len(data)) + data


def read_indexed_log(data, application_id):
    """An IFile of one gz upload cycle, read without its index: the application's identifier
    at both ends, the trailer's index (by the length before the last identifier), and the
    compressed streams between the cycle's newline and that index, decoded in the order
    written. Returns (the streams' contents, the index's bytes)."""
    identifier = hashlib.sha256(application_id.encode()).digest()
    assert data[:32] == identifier and data[-32:] == identifier, "not this application's IFile"
    length = struct.unpack(">i", data[-36:-32])[0]
    index = data[-36 - length:-36]
    assert index[:4] == b"\xac\xed\x00\x05", "the trailer is no Java serialization"
    assert data[32:33] == b"\n"
    rest = data[33:-36 - length]
    streams = []
    while rest:
        stream = zlib.decompressobj()
        streams.append(stream.decompress(rest))
        assert stream.eof, "a stream cut short"
        rest = stream.unused_data
    return streams, index


def logdump(source, out, check=True):
    result = subprocess.run([str(BIN / "quillon-logdump"), str(source), str(out)], capture_output=True, text=True,
                            timeout=60)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def decoded(source, folder):
    """The logs quillon-logdump takes out of `source`: file name -> content."""
    out = Path(folder, source.name)
    logdump(source, out)
    prefix = CONTAINER + "_"
    return {path.name[len(prefix):-len(".log")]: path.read_bytes() for path in out.iterdir()}


class IndexedLogWriterTest(unittest.TestCase):
    def test_files_written_by_hadoop_come_out_byte_for_byte_from_their_decoded_logs(self):
        with tempfile.TemporaryDirectory() as folder:
            two_cycles = decoded(FIXTURES / "localhost_9999_1517727665265", folder)
            one_cycle = decoded(FIXTURES / "localhost_9999_1517727668513", folder)
        self.assertEqual(sorted(two_cycles), ["stderr", "stdout", "syslog", "test1", "test2"])
        self.assertEqual(two_cycles["stderr"], f"Hello {CONTAINER} in stderr!".encode())

        # The first: a cycle of three logs, a second cycle that failed after its streams, and
        # its retry, whose index Java wrote after reading the first cycle's back.
        stream = io.BytesIO()
        writer = IndexedLogWriter(stream, APPLICATION, "localhost:9999", "testUser")
        first = writer.begin_cycle(0x1615F9E4C71, "localhost_9999")
        for name in ("stderr", "stdout", "syslog"):
            writer.write_log(CONTAINER, name, two_cycles[name], MODIFIED)
        writer.end_cycle(FRESH)
        for attempt in ("failed", "retried"):
            writer.begin_cycle(0x1615F9E4C71, "localhost_9999")
            for name in ("test2", "test1"):
                writer.write_log(CONTAINER, name, two_cycles[name], MODIFIED)
            if attempt == "failed":
                writer.abandon_cycle()
        first.shape = READ_BACK
        writer.end_cycle(READ_BACK)
        self.assertEqual(stream.getvalue(), (FIXTURES / "localhost_9999_1517727665265").read_bytes())

        stream = io.BytesIO()
        writer = IndexedLogWriter(stream, APPLICATION, "localhost:9999", "testUser")
        writer.begin_cycle(0x1615F9E5921, "localhost_9999")
        for name in ("test2", "test1"):
            writer.write_log(CONTAINER, name, one_cycle[name], MODIFIED)
        writer.end_cycle(READ_BACK)
        self.assertEqual(stream.getvalue(), (FIXTURES / "localhost_9999_1517727668513").read_bytes())

    def test_quillon_reader_decodes_what_the_writer_wrote(self):
        """Several containers and cycles in each compression; a log a later cycle wrote again
        is that cycle's copy."""
        rng = random.Random(11)
        first = {"stderr": rng.randbytes(300 << 10), "stdout": b""}
        second = {"stderr": b"x" * (3 << 19), "stdout": b"line\n" * 9}
        for compression in ("gz", "none"):
            with self.subTest(compression=compression), tempfile.TemporaryDirectory() as folder:
                source = Path(folder, "node_45454")
                with source.open("wb") as stream:
                    writer = IndexedLogWriter(stream, "application_1_0001", "node:45454", "alice", compression)
                    writer.begin_cycle(1, "node_45454")
                    for name, content in first.items():
                        writer.write_log("container_1_0001_01_000001", name, content, 1)
                    writer.write_log("container_1_0001_01_000002", "stdout", b"early\n", 1)
                    writer.end_cycle()
                    writer.begin_cycle(2, "node_45454")
                    for name, content in second.items():
                        writer.write_log("container_1_0001_01_000002", name, content, 2)
                    writer.end_cycle()
                out = Path(folder, "out")
                result = logdump(source, out)
                expected = {f"container_1_0001_01_000001_{name}.log": content for name, content in first.items()}
                expected.update({f"container_1_0001_01_000002_{name}.log": content
                                 for name, content in second.items()})
                self.assertEqual(sorted(p.name for p in out.iterdir()), sorted(expected))
                for name, content in expected.items():
                    self.assertEqual((out / name).read_bytes(), content, name)
                self.assertEqual(result.stdout.splitlines()[0],
                                 f"container_1_0001_01_000001\tcontainer_1_0001_01_000001_stderr.log\t{300 << 10}")

    def test_the_checksum_beside_a_file_ends_it_where_the_last_upload_finished(self):
        with tempfile.TemporaryDirectory() as folder:
            source = Path(folder, "node_45454")
            with source.open("wb") as stream:
                writer = IndexedLogWriter(stream, "application_1_0001", "node:45454", "alice")
                writer.begin_cycle(1, "node_45454")
                writer.write_log("container_1_0001_01_000001", "stderr", b"finished\n", 1)
                writer.end_cycle()
                valid = writer.position
                writer.begin_cycle(2, "node_45454")
                writer.write_log("container_1_0001_01_000001", "stderr", b"under way\n", 2)
            refused = logdump(source, Path(folder, "refused"), check=False)
            self.assertEqual((refused.returncode, refused.stderr),
                             (1, "quillon-logdump: The file provided is not a valid TFile\n"))
            name = source.name.encode()
            Path(folder, "node_45454-checksum").write_bytes(struct.pack(">i", len(name)) + name +
                                                            struct.pack(">q", valid))
            out = Path(folder, "out")
            logdump(source, out)
            self.assertEqual((out / "container_1_0001_01_000001_stderr.log").read_bytes(), b"finished\n")

    def test_command_writes_made_up_logs_the_same_for_a_seed(self):
        application = "application_1700000000000_0042"
        command = [sys.executable, str(ROOT / "devcluster" / "make-aggregated-log"), "--format", "ifile",
                   "--application", application, "--owner", "alice", "--node", "node7:45454", "--containers", "3",
                   "--driver-bytes", "10K", "--log-bytes", "70K", "--seed", "7"]
        with tempfile.TemporaryDirectory() as folder:
            outputs = [Path(folder, name) for name in ("a", "b")]
            for output in outputs:
                subprocess.run([*command, str(output)], check=True, timeout=60)
            data = outputs[0].read_bytes()
            self.assertEqual(data, outputs[1].read_bytes())
            streams, index = read_indexed_log(data, application)
            out = Path(folder, "out")
            logdump(outputs[0], out)
            logs = {path.name: path.read_bytes() for path in out.iterdir()}
        names = [f"container_1700000000000_0042_01_00000{n}_{name}.log" for n in (1, 2, 3)
                 for name in ("stderr", "stdout")]
        self.assertEqual(sorted(logs), names)
        self.assertEqual([len(logs[name]) for name in names], [10 << 10] * 2 + [70 << 10] * 4)
        self.assertEqual(streams, [logs[name] for name in names])  # one cycle, in container order
        self.assertTrue(all(content.isascii() and b" INFO " in content for content in streams))
        self.assertEqual(len(set(streams)), len(streams))
        for text in ("alice", "node7:45454", "node7_45454"):
            self.assertIn(java_string(text), index)


if __name__ == "__main__":
    unittest.main()
