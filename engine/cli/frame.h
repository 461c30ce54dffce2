#pragma once
namespace qf::cli {
int start(int argc, char** argv);
}
