// The network peers of the state-directory runs, from the command line:
// "--api" and "--token-url" (else their environment variables, else
// Google's endpoints), the process's Google transport and HTTP session.
#pragma once

#include "engine/cli/args.h"
#include "engine/runs/peers.h"

namespace qf::cli {

Runner::Peers runPeers(const Args& args);

}  // namespace qf::cli
