// Build-time tool: writes the first face of a TrueType collection as a
// TrueType font of its own (a plain font file is copied unchanged), so the
// program carries, and the font database examines, only the face it uses.
//   ttc_face INPUT OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

uint32_t read32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b.at(at))) << 24 | uint32_t(uint8_t(b.at(at + 1))) << 16 |
         uint32_t(uint8_t(b.at(at + 2))) << 8 | uint32_t(uint8_t(b.at(at + 3)));
}

uint16_t read16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b.at(at)) << 8 | uint8_t(b.at(at + 1)));
}

void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  try {
    if (font.compare(0, 4, "ttcf") != 0) {
      out = font;
    } else {
      const size_t face = read32(font, 12);
      const uint16_t tables = read16(font, face + 4);
      const size_t records = face + 12;
      out = font.substr(face, 12 + 16 * size_t(tables));
      for (uint16_t t = 0; t < tables; ++t) {
        const size_t record = records + 16 * size_t(t);
        const uint32_t offset = read32(font, record + 8);
        const uint32_t length = read32(font, record + 12);
        put32(out, 12 + 16 * size_t(t) + 8, uint32_t(out.size()));
        out += font.substr(offset, length);
        out.append((4 - out.size() % 4) % 4, '\0');
      }
    }
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "%s: not a TrueType font or collection\n", argv[1]);
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary).write(out.data(), std::streamsize(out.size()));
  return 0;
}
