/*
 * Hands the command line to kelo::run and exits with its result.
 */
#include "app/run.h"

int main(int argc, char** argv) { return kelo::run(argc, argv); }
