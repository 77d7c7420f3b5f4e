// hold-port: "another program" for the end-to-end cases. Opens a COM port, says
// "holding" and keeps it until its standard input ends.
#include <cstdio>

#include "platform/SerialDevice.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: hold-port COMn\n", stderr);
        return 2;
    }
    platform::SerialDevice port;
    if (!port.Open(argv[1])) {
        std::fprintf(stderr, "hold-port: cannot open %s: %s\n", argv[1],
                     port.LastError().code.message().c_str());
        return 1;
    }
    std::puts("holding");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
