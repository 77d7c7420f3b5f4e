#pragma once
// --trace: the ISP programmer's debug output on stderr, texts unchanged.

namespace cli {

class TraceSetting {
public:
    // on: send the debug output to stderr. level (1 to 5): let every message up to that
    // level through as well as those the programmer's own levels admit; 0: only those.
    TraceSetting(bool on, int level);
    ~TraceSetting();  // output off again
    TraceSetting(const TraceSetting&) = delete;
    TraceSetting& operator=(const TraceSetting&) = delete;

private:
    bool m_on;
};

}  // namespace cli
