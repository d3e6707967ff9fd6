/*
 * Hands the command line to run and returns its result as the process's exit code.
 */
#include "app/run.h"

int main(int argc, char** argv) { return kestrine::app::run(argc, argv); }
