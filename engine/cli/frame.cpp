#include "engine/cli/frame.h"
namespace qf::cli {
int start(int, char**) { return 2; }
}
