#pragma once
// --trace: the ISP programmer's debug output on stderr, texts unchanged.

#include "isp/IspTrace.h"

namespace cli {

class TraceSetting {
public:
    // on: send the process's debug output (what the instrument link traces) to stderr.
    explicit TraceSetting(bool on);
    ~TraceSetting();  // output off again
    TraceSetting(const TraceSetting&) = delete;
    TraceSetting& operator=(const TraceSetting&) = delete;

private:
    bool m_on;
};

// The trace each programming run of the command line is given: with on, its messages go
// to stderr, and level (1 to 5) lets every message up to it through as well as those
// the programmer's own levels admit (0: only those); without, the default output.
IspTrace RunTrace(bool on, int level);

}  // namespace cli
