/* Exits with the status given as its argument: a Windows program whose failure the emulator
 * wrapper must pass on. */
#include <stdlib.h>

int main(int argc, char** argv) { return argc > 1 ? atoi(argv[1]) : 0; }
