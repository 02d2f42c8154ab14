#pragma once
#include <cstdint>

extern "C" {
extern const char ostrel_font_data[];
extern const std::uint64_t ostrel_font_size;
// What fontconfig reads from the font, as a fontconfig name without a file.
extern const char ostrel_font_pattern[];
}
