#include "i18n/assets.h"

#include <zlib.h>

#include <algorithm>
#include <fmt/format.h>

#include "i18n/embedded.h"

namespace i18n {

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const EmbeddedAsset& asset : EmbeddedAssets()) names.emplace_back(asset.name);
  std::sort(names.begin(), names.end());
  return names;
}

util::Result<std::string> Asset(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  for (const EmbeddedAsset& asset : EmbeddedAssets()) {
    if (asset.name == key) return Gunzip({asset.data, asset.size});
  }
  return util::Error(fmt::format("Asset {} not found", key));
}

namespace {

std::string InflateError(const z_stream& stream, int code) {
  return stream.msg != nullptr ? stream.msg : zError(code);
}

}  // namespace

util::Result<std::string> Gunzip(std::span<const unsigned char> compressed) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer, not a raw or zlib stream.
  if (int code = inflateInit2(&stream, 16 + MAX_WBITS); code != Z_OK) {
    return util::Error(InflateError(stream, code));
  }
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());

  std::string out;
  char buffer[16 * 1024];
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) {
      // Z_BUF_ERROR here means the input ended before the stream did.
      std::string reason = code == Z_BUF_ERROR ? "unexpected end of compressed data"
                                               : InflateError(stream, code);
      inflateEnd(&stream);
      return util::Error(std::move(reason));
    }
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  bool trailing = stream.avail_in != 0;
  inflateEnd(&stream);
  if (trailing) return util::Error("unexpected data after the compressed stream");
  return out;
}

}  // namespace i18n
