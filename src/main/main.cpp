// The program's entry. Everything it does lives in the game module (program.h), so that tests
// and the fixture program run the same start-up.
#include "tavriciled/program.h"

int main(int argc, char** argv) { return tavriciled::run_program(argc, argv); }
