// Build-time tool: writes what fontconfig reads from a font file (its
// families, styles, languages and character set) as a fontconfig name, for
// the program to parse instead of reading its embedded font again at every
// start. The file name is left out: the program names the font itself.
//   font_pattern FONT OUTPUT
#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int faces = 0;
  FcPattern* pattern =
      FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(argv[1]), 0, nullptr, &faces);
  if (pattern == nullptr) {
    std::fprintf(stderr, "%s: fontconfig cannot read this font\n", argv[1]);
    return 1;
  }
  FcPatternDel(pattern, FC_FILE);
  FcChar8* name = FcNameUnparse(pattern);
  FcPatternDestroy(pattern);
  if (name == nullptr) return 1;
  std::FILE* out = std::fopen(argv[2], "wb");
  const size_t length = std::strlen(reinterpret_cast<const char*>(name));
  const bool written = out != nullptr && std::fwrite(name, 1, length, out) == length;
  FcStrFree(name);
  return out != nullptr && std::fclose(out) == 0 && written ? 0 : 1;
}
