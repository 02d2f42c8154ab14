/*
 * Prints the text up to its first NUL, then a newline.
 */
#include "core/report.h"

#include <cstdio>

namespace ostrel {

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace ostrel
