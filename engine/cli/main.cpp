/*
 * Hands the process arguments to the frame and returns its exit status.
 */
#include "engine/cli/frame.h"

int main(int argc, char** argv) { return qf::cli::start(argc, argv); }
