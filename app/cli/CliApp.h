#pragma once
// zanfer-update as a function, so that main() stays a one-liner.

namespace cli {

// Parses the command line, does what it asks and returns the exit status.
int RunCli(int argc, const char* const* argv);

}  // namespace cli
