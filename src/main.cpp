#include "ui/main.h"

int main(int, char** argv) { return ostrel::runOstrel(argv[0]); }
