#include <cstring>

#include "ui/main.h"

// The window program, which the command `ostrel` starts; "--spare" makes it
// a spare, which waits for the command's next start (ui/spare.h).
int main(int argc, char** argv) {
  return ostrel::runOstrel(argv[0], argc > 1 && std::strcmp(argv[1], "--spare") == 0);
}
