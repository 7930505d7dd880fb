/*
 * Passes the command line to mainEntry and returns its result as exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return zelk::app::mainEntry(argc, argv); }
