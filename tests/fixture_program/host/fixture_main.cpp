// The fixture program's entry.
#include "fixture_program.h"

int main(int argc, char** argv) { return fixture::run_program(argc, argv); }
