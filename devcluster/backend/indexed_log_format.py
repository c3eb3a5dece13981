"""Hadoop 3's indexed aggregated log files ("IFile", LogAggregationIndexedFileController),
written byte for byte as Hadoop writes them:

    identifier | per upload cycle: "\\n", one compressed stream per log file, trailer

The identifier is the SHA-256 digest of the application's ID, 32 bytes. A trailer is the
index (IndexedLogsMeta, written by Java's ObjectOutputStream), its length as a big-endian int
and the identifier again; each cycle's index holds every cycle so far, so the last trailer
indexes the whole file. "gz" streams are zlib streams (RFC 1950) at zlib's default level,
"none" the bytes as they are.

The index is Java serialization: this module writes the subset it needs (class descriptors,
objects, strings, back-references, block data) with Java's handle rules: a class descriptor
or a field's type signature is written once and named by its handle after that; a string is
written once per Java object (JavaString), so two equal strings from different objects are
written twice, as Java writes them.
"""

import hashlib
import struct
import zlib

MAGIC = b"\xac\xed\x00\x05"
BASE_HANDLE = 0x7E0000
SC_WRITE_METHOD = 0x01
SC_SERIALIZABLE = 0x02
OUTER = "org.apache.hadoop.yarn.logaggregation.filecontroller.ifile.LogAggregationIndexedFileController$"


class JavaString:
    """One java.lang.String object: the same object written twice is a back-reference."""

    def __init__(self, value):
        self.value = value


class HashMap:
    """A java.util.HashMap: its entries in iteration order, and the two numbers Java writes
    from its internal state (the threshold field and the table's size), which depend on how
    the map was made; the defaults are those of a map filled by put."""

    def __init__(self, entries, threshold=None, buckets=None):
        self.entries = entries
        capacity = 16
        while len(entries) > capacity * 3 // 4:
            capacity *= 2
        self.threshold = (capacity * 3 // 4 if entries else 0) if threshold is None else threshold
        self.buckets = capacity if buckets is None else buckets


class ClassDesc:
    def __init__(self, name, uid, flags, fields):
        self.name, self.uid, self.flags, self.fields = name, uid, flags, fields


STRING = "Ljava/lang/String;"
HASH_MAP = ClassDesc("java.util.HashMap", 0x0507DAC1C31660D1, SC_SERIALIZABLE | SC_WRITE_METHOD,
                     [("F", "loadFactor", None), ("I", "threshold", None)])
ARRAY_LIST = ClassDesc("java.util.ArrayList", 0x7881D21D99C7619D, SC_SERIALIZABLE | SC_WRITE_METHOD,
                       [("I", "size", None)])
LOGS_META = ClassDesc(OUTER + "IndexedLogsMeta", 0x1443DE92D, SC_SERIALIZABLE,
                      [("I", "version", None), ("L", "acls", "Ljava/util/Map;"), ("L", "compressName", STRING),
                       ("L", "logMetas", "Ljava/util/List;"), ("L", "nodeId", STRING), ("L", "user", STRING)])
CYCLE_META = ClassDesc(OUTER + "IndexedPerAggregationLogMeta", 0xEA3455CF, SC_SERIALIZABLE,
                       [("J", "uploadTimeStamp", None), ("L", "logMetas", "Ljava/util/Map;"),
                        ("L", "remoteNodeLogFileName", STRING)])
FILE_META = ClassDesc(OUTER + "IndexedFileLogMeta", 1, SC_SERIALIZABLE,
                      [("J", "fileCompressedSize", None), ("J", "fileSize", None), ("J", "lastModificatedTime", None),
                       ("J", "startIndex", None), ("L", "containerId", STRING), ("L", "fileName", STRING)])


class ObjectStream:
    """Java's ObjectOutputStream for one writeObject call."""

    def __init__(self):
        self.out = bytearray(MAGIC)
        self.handles = {}
        self.kept = []  # the objects whose identity holds a handle stay alive while it does

    def _back_reference(self, key):
        if key not in self.handles:
            return False
        self.out += b"\x71" + struct.pack(">i", BASE_HANDLE + self.handles[key])
        return True

    def _new_handle(self, key):
        self.handles[key] = len(self.handles)

    def utf(self, text):
        data = text.encode()
        self.out += struct.pack(">H", len(data)) + data

    def string(self, value):
        if value is None:
            self.out += b"\x70"
        elif not self._back_reference(("string", id(value))):
            self.kept.append(value)
            self.out += b"\x74"
            self._new_handle(("string", id(value)))
            self.utf(value.value)

    def class_desc(self, desc):
        if self._back_reference(("class", desc.name)):
            return
        self.out += b"\x72"
        self.utf(desc.name)
        self.out += struct.pack(">Q", desc.uid)
        self._new_handle(("class", desc.name))
        self.out += bytes([desc.flags]) + struct.pack(">h", len(desc.fields))
        for type_code, name, signature in desc.fields:
            self.out += type_code.encode()
            self.utf(name)
            if signature is not None and not self._back_reference(("signature", signature)):
                self.out += b"\x74"
                self._new_handle(("signature", signature))
                self.utf(signature)
        self.out += b"\x78\x70"  # no class annotation, no serializable superclass

    def new_object(self, desc):
        self.out += b"\x73"
        self.class_desc(desc)
        self._new_handle(("object", len(self.handles)))

    def block(self, data):
        self.out += b"\x77" + bytes([len(data)]) + data

    def hash_map(self, value, write_value):
        self.new_object(HASH_MAP)
        self.out += struct.pack(">fi", 0.75, value.threshold)
        self.block(struct.pack(">ii", value.buckets, len(value.entries)))
        for key, item in value.entries:
            self.string(key)
            write_value(item)
        self.out += b"\x78"

    def array_list(self, items, write_item):
        self.new_object(ARRAY_LIST)
        self.out += struct.pack(">i", len(items))
        self.block(struct.pack(">i", len(items)))
        for item in items:
            write_item(item)
        self.out += b"\x78"


class FileLog:
    """One log file's stream, as the index records it."""

    def __init__(self, container, name, size, compressed_size, modified, start):
        self.container, self.name = container, JavaString(name)
        self.size, self.compressed_size, self.modified, self.start = size, compressed_size, modified, start


class Cycle:
    """One upload cycle: its containers' logs (container ID -> FileLog list, in order)."""


    def __init__(self, upload_time, remote_node_file_name):
        self.upload_time = upload_time
        self.remote_node_file_name = JavaString(remote_node_file_name)
        self.containers = []  # (JavaString container ID, [FileLog])
        self.shape = {}  # the logs map's HashMap numbers, when not those of a map filled by put


def index_bytes(version, acls, compression, cycles, node_id, user):
    """The serialized IndexedLogsMeta. `acls` is an empty HashMap: Hadoop's keys are enum
    constants, which this writer does not write."""
    assert not acls.entries
    stream = ObjectStream()
    stream.new_object(LOGS_META)
    stream.out += struct.pack(">i", version)

    stream.hash_map(acls, stream.string)
    stream.string(compression)

    def write_file(log):
        stream.new_object(FILE_META)
        stream.out += struct.pack(">qqqq", log.compressed_size, log.size, log.modified, log.start)
        stream.string(log.container)
        stream.string(log.name)

    def write_cycle(cycle):
        stream.new_object(CYCLE_META)
        stream.out += struct.pack(">q", cycle.upload_time)
        stream.hash_map(HashMap(cycle.containers, **cycle.shape), lambda files: stream.array_list(files, write_file))
        stream.string(cycle.remote_node_file_name)
    stream.array_list(cycles, write_cycle)
    stream.string(node_id)
    stream.string(user)
    return bytes(stream.out)


class IndexedLogWriter:
    """Writes one node's IFile into `stream` (a binary file object), a cycle at a time."""

    def __init__(self, stream, application_id, node_id, user, compression="gz"):
        assert compression in ("gz", "none")
        self.stream = stream
        self.identifier = hashlib.sha256(application_id.encode()).digest()
        self.node_id, self.user, self.compression = JavaString(node_id), JavaString(user), JavaString(compression)
        self.cycles = []
        self.position = 0
        self._write(self.identifier)

    def _write(self, data):
        self.stream.write(data)
        self.position += len(data)

    def begin_cycle(self, upload_time, remote_node_file_name):
        """Starts a cycle: the newline that moves the stream past what came before."""
        self._write(b"\n")
        self.cycles.append(Cycle(upload_time, remote_node_file_name))
        return self.cycles[-1]

    def write_log(self, container, name, content, modified):
        """Appends one log file's stream to the cycle begun last and indexes it."""
        self.write_log_pieces(container, name, [content], modified)

    def write_log_pieces(self, container, name, pieces, modified):
        """write_log for a log given as byte strings in order, each compressed as it comes:
        memory stays constant however large the log."""
        start = self.position
        size = 0
        deflater = zlib.compressobj() if self.compression.value == "gz" else None
        for piece in pieces:
            size += len(piece)
            self._write(deflater.compress(piece) if deflater else piece)
        if deflater:
            self._write(deflater.flush())
        cycle = self.cycles[-1]
        # One string object per container and cycle: the map's key, which its records name.
        key, files = next(((key, files) for key, files in cycle.containers if key.value == container), (None, None))
        if key is None:
            key, files = JavaString(container), []
            cycle.containers.append((key, files))
        files.append(FileLog(key, name, size, self.position - start, modified, start))

    def abandon_cycle(self):
        """Ends the cycle begun last without a trailer, as an upload that failed: its bytes
        stay in the file, and no index names them."""
        self.cycles.pop()

    def end_cycle(self, acls_shape=None):
        """Writes the trailer: the index of every cycle so far, its length, the identifier.
        The ACL map is empty; `acls_shape` may give its HashMap numbers (see HashMap)."""
        acls = HashMap([], **(acls_shape or {}))
        index = index_bytes(1, acls, self.compression, self.cycles, self.node_id, self.user)
        self._write(index + struct.pack(">i", len(index)) + self.identifier)
