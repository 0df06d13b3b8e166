// Program entry: see console/menu.h.
#include "console/menu.h"

int main(int argc, char** argv) { return tuflash::tuflash_main(argc, argv); }
