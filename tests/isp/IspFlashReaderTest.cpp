// The flash reader against a boot loader played by hand on a real pseudo-terminal: a
// line encoded here by hand (not by the simulator's encoder) decodes to its bytes, and a
// group whose sum never agrees is asked for again kIspReadRetries times, then the read
// fails.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "isp/IspFlashReader.h"
#include "isp/IspLineIo.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/PtyPair.h"

namespace {

// Bytes 01 02 03 04: length '$' (4 + 32), then 000000 010000 001000 000011 and
// 000001 000000 000000 000000, value 0 written as the grave accent.
const std::string kLine = "$`0(#!```\r\n";
constexpr uint32_t kLineSum = 1 + 2 + 3 + 4;

struct Case {
    const char* name;
    uint32_t sumSent;
    OutcomeKind kind;
    int resends;
};

TEST(FlashReader, DecodesAGroupAndGivesUpOnOneThatStaysWrong) {
    const Case cases[] = {
        {"sum agrees", kLineSum, OutcomeKind::Ok, 0},
        {"sum never agrees", kLineSum + 1, OutcomeKind::ReadFailed, kIspReadRetries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PtyPair pty;
        ASSERT_TRUE(pty.IsValid());
        isptest::ContextFixture fx;
        fx.context.portPath = pty.SlavePath();
        fx.context.baudRate = 38400;
        ASSERT_EQ(IspOpenPort(fx.context), kIspOpenOk);
        IspSession session(fx.context);

        std::atomic<bool> done{false};
        int resends = 0;
        std::thread chip([&] {
            const std::string group = kLine + std::to_string(c.sumSent) + "\r\n";
            const platform::Deadline until(std::chrono::seconds(20));
            std::string in;
            while (!done.load() && !until.Expired()) {
                in += pty.Receive(20);
                for (size_t end = in.find('\n'); end != std::string::npos; end = in.find('\n')) {
                    std::string line = in.substr(0, end + 1);
                    in.erase(0, end + 1);
                    if (line == "R 0 4\r\n") {
                        pty.Send(line + "0\r\n" + group);
                    } else if (line == "RESEND\r\n") {
                        ++resends;
                        pty.Send(line + group);
                    } else if (line == "OK\r\n") {
                        pty.Send(line);
                    }
                }
            }
        });
        std::vector<uint8_t> bytes;
        Outcome outcome = IspFlashReader(session, {}).Read(0, 4, bytes);
        done.store(true);
        chip.join();
        IspClosePort(fx.context);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(resends, c.resends);
        if (c.kind == OutcomeKind::Ok) {
            EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
            EXPECT_EQ(fx.progress.load(), 100);
        }
    }
}

}  // namespace
