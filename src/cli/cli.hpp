// The command line: `orvane-tavel cli <command> [options]`.
#pragma once

#include <string>
#include <vector>

namespace tavel::cli {

// Runs one command; `args` are the arguments after `cli`. Returns the exit status.
int main(const std::vector<std::string>& args);

}  // namespace tavel::cli
