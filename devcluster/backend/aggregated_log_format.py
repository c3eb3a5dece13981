"""YARN's aggregated container logs, written byte for byte as Hadoop writes them: the file a
NodeManager uploads for an application (AggregatedLogFormat.LogWriter), a TFile of unsorted
records over a BCFile.

    magic | data blocks | meta blocks TFile.meta, TFile.index, BCFile.index | meta index | tail

Records, in this order: VERSION (a Java int, 1), APPLICATION_ACL (writeUTF pairs: access
type, users), APPLICATION_OWNER (writeUTF), then one per container: the key writeUTF(container
id), the value per log file writeUTF(name), writeUTF(decimal length), the bytes. A key is
written as TFile's prepareAppendKey(-1) does (VLong length, bytes), a value as
prepareAppendValue(-1) does (chunk encoded, see _ChunkEncoder). A data block ends after the
record that brings it to MIN_BLOCK_SIZE compressed bytes; with gz each block is one zlib stream
(Hadoop's "gz" is DefaultCodec: RFC 1950). Everything streams: memory stays constant however
large the logs.
"""

import struct
import zlib

COMPRESSIONS = ("none", "gz")
# LogWriter's TFile: no block ends before it holds 256 KiB (compressed).
MIN_BLOCK_SIZE = 256 << 10
# TFile's chunk buffer for values of unknown length (tfile.io.chunk.size).
CHUNK_SIZE = 1 << 20
# LogValue copies a log file through a buffer of this size; its reads decide the chunks.
COPY_BUFFER = 65535
MAGIC = bytes.fromhex("d111d36891b5d7b639df414092bae150")
VERSION_1_0 = struct.pack(">hh", 1, 0)  # both TFile's and BCFile's API version
# A DataOutputStream counts its bytes in an int that stops at the maximum: block raw sizes do too.
INT_MAX = 2**31 - 1


def vlong(n):
    """Hadoop's Utils.writeVLong: one byte for -32..127, else a first byte that tells the
    length and carries the top bits (2-4 bytes), else a length byte and 4-8 bytes."""
    if -32 <= n < 128:
        return bytes([n & 0xFF])
    length = (~n if n < 0 else n).bit_length() // 8 + 1
    first = n >> ((length - 1) * 8)
    # Hadoop's switch falls through to the next length while the leading byte does not fit.
    if length == 1:
        first >>= 8
        length = 2
    if length == 2:
        if -20 <= first < 20:
            return bytes([(first - 52) & 0xFF, n & 0xFF])
        first >>= 8
        length = 3
    if length == 3:
        if -16 <= first < 16:
            return bytes([(first - 88) & 0xFF]) + (n & 0xFFFF).to_bytes(2, "big")
        first >>= 8
        length = 4
    if length == 4 and -8 <= first < 8:
        return bytes([(first - 112) & 0xFF]) + (n & 0xFFFFFF).to_bytes(3, "big")
    return bytes([(length - 129) & 0xFF]) + (n & ((1 << (8 * length)) - 1)).to_bytes(length, "big")


def java_utf(text):
    """DataOutput.writeUTF: a two-byte length, then the UTF-16 units in Java's modified UTF-8."""
    units = text.encode("utf-16-be", "surrogatepass")
    encoded = bytearray()
    for i in range(0, len(units), 2):
        unit = units[i] << 8 | units[i + 1]
        if 0 < unit < 0x80:
            encoded.append(unit)
        elif unit < 0x800:
            encoded += bytes([0xC0 | unit >> 6, 0x80 | unit & 0x3F])
        else:
            encoded += bytes([0xE0 | unit >> 12, 0x80 | unit >> 6 & 0x3F, 0x80 | unit & 0x3F])
    if len(encoded) > 0xFFFF:
        raise ValueError(f"string too long for writeUTF: {len(encoded)} bytes")
    return struct.pack(">H", len(encoded)) + encoded


def tfile_string(text):
    """TFile's Utils.writeString: a VInt length, then UTF-8."""
    encoded = text.encode("utf-8")
    return vlong(len(encoded)) + encoded


def region(offset, compressed_size, raw_size):
    return vlong(offset) + vlong(compressed_size) + vlong(raw_size)


class _Output:
    """The stream written to, with its position (the stream need not be seekable)."""

    def __init__(self, stream):
        self._stream = stream
        self.position = 0

    def write(self, data):
        self._stream.write(data)
        self.position += len(data)


class _Block:
    """A BCFile block being written. Its compressed size is what has reached the file: with gz,
    what the deflater has produced so far, not what it still holds (as Hadoop counts it)."""

    def __init__(self, out, compression):
        self._out = out
        self.offset = out.position
        self.raw_size = 0
        self._deflater = zlib.compressobj() if compression == "gz" else None

    def write(self, data):
        self.raw_size += len(data)
        if self._deflater is not None:
            data = self._deflater.compress(data)
        if data:
            self._out.write(data)

    @property
    def compressed_size(self):
        return self._out.position - self.offset

    def finish(self):
        """Ends the block; its region (offset, compressed size, raw size)."""
        if self._deflater is not None:
            self._out.write(self._deflater.flush())
        return self.offset, self.compressed_size, min(self.raw_size, INT_MAX)


class _ChunkEncoder:
    """TFile's Chunk.ChunkEncoder: writes are gathered up to the chunk buffer's size; a write
    that would fill it goes out with what is gathered as one chunk (negative VLong length, the
    bytes), and closing writes the rest as the last chunk (non-negative length, maybe 0)."""

    def __init__(self, block, size):
        self._block = block
        self._size = size
        self._pending = []
        self._count = 0

    def write(self, data):
        if len(data) + self._count >= self._size:
            self._block.write(vlong(-(self._count + len(data))))
            self._flush_pending()
            self._block.write(data)
        else:
            self._pending.append(data)
            self._count += len(data)

    def close(self):
        self._block.write(vlong(self._count))
        self._flush_pending()

    def _flush_pending(self):
        for data in self._pending:
            self._block.write(data)
        self._pending = []
        self._count = 0


class TFileWriter:
    """An unsorted TFile (comparator "") over a BCFile, as TFile.Writer writes it."""

    def __init__(self, stream, compression, min_block_size=MIN_BLOCK_SIZE, chunk_size=CHUNK_SIZE):
        if compression not in COMPRESSIONS:
            raise ValueError(f"compression must be one of {', '.join(COMPRESSIONS)}, not {compression!r}")
        self._out = _Output(stream)
        self._compression = compression
        self._min_block_size = min_block_size
        self._chunk_size = chunk_size
        self._block = None
        self._block_records = 0
        self._records = 0
        self._first_key = None
        self._last_key = None
        self._index = []  # TFile.index: (last key, record count) per data block
        self._regions = []  # BCFile.index: each data block's region
        self._meta = {}  # meta block name: (compression, region)
        self._out.write(MAGIC)

    def append(self, key, value):
        """One record: the key's bytes and the value as the byte strings written, in order."""
        if self._block is None:
            self._block = _Block(self._out, self._compression)
        self._block.write(vlong(len(key)) + key)
        if self._first_key is None:
            self._first_key = key
        self._last_key = key
        encoder = _ChunkEncoder(self._block, self._chunk_size)
        for data in value:
            encoder.write(data)
        encoder.close()
        self._block_records += 1
        self._records += 1
        self._finish_data_block(force=False)

    def close(self):
        self._finish_data_block(force=True)
        self._meta_block("TFile.meta", "none", VERSION_1_0 + vlong(self._records) + tfile_string(""))
        self._meta_block("TFile.index", self._compression, self._tfile_index())
        self._meta_block("BCFile.index", self._compression, tfile_string(self._compression) +
                         vlong(len(self._regions)) + b"".join(region(*r) for r in self._regions))
        meta_index_offset = self._out.position
        # BCFile keeps its meta index in a TreeMap: by name.
        meta_index = vlong(len(self._meta)) + b"".join(
            tfile_string("data:" + name) + tfile_string(compression) + region(*where)
            for name, (compression, where) in sorted(self._meta.items()))
        self._out.write(meta_index + struct.pack(">q", meta_index_offset) + VERSION_1_0 + MAGIC)

    def _finish_data_block(self, force):
        """TFile.Writer.finishDataBlock: after each record, the block ends once it has reached
        the minimum block size; at close, whatever is in it."""
        if self._block is None or not (force or self._block.compressed_size >= self._min_block_size):
            return
        self._index.append((self._last_key, self._block_records))
        self._regions.append(self._block.finish())
        self._block = None
        self._block_records = 0

    def _tfile_index(self):
        if self._first_key is None:
            return vlong(0)
        first = vlong(len(self._first_key)) + self._first_key
        entries = (vlong(len(key)) + key + vlong(count) for key, count in self._index)
        return vlong(len(first)) + first + b"".join(vlong(len(entry)) + entry for entry in entries)

    def _meta_block(self, name, compression, data):
        block = _Block(self._out, compression)
        block.write(data)
        self._meta[name] = (compression, block.finish())


class LogWriter:
    """AggregatedLogFormat.LogWriter: the VERSION record at once, then the application's ACLs
    and owner, then a record per container, then close()."""

    def __init__(self, stream, compression):
        self._tfile = TFileWriter(stream, compression)
        self._tfile.append(java_utf("VERSION"), [struct.pack(">i", 1)])

    def write_application_acls(self, acls):
        """acls: (access type, users) pairs such as ("VIEW_APP", "livy")."""
        self._tfile.append(java_utf("APPLICATION_ACL"),
                           [java_utf(text) for pair in acls for text in pair])

    def write_application_owner(self, user):
        self._tfile.append(java_utf("APPLICATION_OWNER"), [java_utf(user)])

    def append(self, container_id, logs):
        """logs: (file name, length, content as an iterable of byte strings) per log file; they
        are written in name order, as Hadoop uploads them. A container without logs has no
        record, as in Hadoop."""
        logs = sorted(logs, key=lambda log: log[0])
        if logs:
            self._tfile.append(java_utf(container_id), _log_value(logs))

    def close(self):
        self._tfile.close()


def _log_value(logs):
    for name, length, content in logs:
        yield java_utf(name)
        yield java_utf(str(length))
        yield from _copy_reads(content, length)


def _copy_reads(content, length):
    """The content in the pieces LogValue writes it: full COPY_BUFFER reads, the last shorter."""
    pending = bytearray()
    total = 0
    for data in content:
        total += len(data)
        view = memoryview(data)
        while view:
            take = COPY_BUFFER - len(pending)
            pending += view[:take]
            view = view[take:]
            if len(pending) == COPY_BUFFER:
                yield bytes(pending)
                pending = bytearray()
    if total != length:
        raise ValueError(f"log content is {total} bytes, not the {length} announced")
    if pending:
        yield bytes(pending)
