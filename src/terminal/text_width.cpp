#include "terminal/text_width.h"

#include "terminal/color.h"

namespace terminal {

size_t VisibleWidth(std::string_view text) {
  std::string plain = Decolorize(text);
  size_t width = 0;
  for (size_t i = 0; i < plain.size();) {
    unsigned char lead = static_cast<unsigned char>(plain[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + length > plain.size()) length = 1;  // a cut sequence counts byte by byte
    width += length == 3 ? 2 : 1;
    i += length;
  }
  return width;
}

}  // namespace terminal
