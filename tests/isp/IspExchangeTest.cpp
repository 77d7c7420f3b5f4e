// The download's exchanges against an ISP boot loader played by hand on a raw
// pseudo-terminal: reply forms and failures that the simulated instrument does not
// produce.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "isp/IspDownload.h"
#include "isp/IspLineIo.h"
#include "isp/IspStatus.h"
#include "tests/isp/IspTestSupport.h"
#include "tests/support/PtyPair.h"

namespace {

using isptest::ContextFixture;
using isptest::DebugCapture;

// Answers like a well-behaved LPC2148 boot loader, unless the override gives another
// answer (echo included) for a line.
class HandPlayedBootLoader {
public:
    using Override = std::function<std::optional<std::string>(const std::string& line)>;

    // One piece of the answer to a probe: sent this long after the piece before it (the
    // first: after the probe), as a USB-serial bridge hands bytes on late or in parts.
    struct Piece {
        int delayMs;
        std::string text;
    };

    HandPlayedBootLoader(testsupport::PtyPair& pty, std::string probeReply, Override override)
        : HandPlayedBootLoader(pty, std::vector<Piece>{{0, std::move(probeReply)}},
                               std::move(override)) {}
    HandPlayedBootLoader(testsupport::PtyPair& pty, std::vector<Piece> probeReply,
                         Override override)
        : m_pty(pty), m_probeReply(std::move(probeReply)), m_override(std::move(override)) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~HandPlayedBootLoader() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Command lines received, without line ends (data and checksum lines included).
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    int Probes() const { return m_probes; }

private:
    void Serve() {
        std::string line;
        std::string chunk;
        // After the stop, whatever the download wrote last (a Go) is still taken.
        while (!m_stop || !chunk.empty()) {
            chunk = m_pty.Receive(5);
            for (char c : chunk) {
                if (c == '?' && line.empty()) {
                    ++m_probes;
                    AnswerProbe();
                    continue;
                }
                line += c;
                if (c == '\n') {
                    OnLine(line);
                    line.clear();
                }
            }
        }
    }
    void AnswerProbe() {
        for (const Piece& piece : m_probeReply) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece.delayMs));
            m_pty.Send(piece.text);
        }
    }
    void OnLine(const std::string& raw) {
        std::string text = raw.substr(0, raw.find_first_of("\r\n"));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text);
        }
        std::optional<std::string> answer = m_override ? m_override(text) : std::nullopt;
        m_pty.Send(answer ? *answer : raw + DefaultReply(text));
    }
    static std::string DefaultReply(const std::string& text) {
        if (text.size() == 61 && text[0] == 'M') {
            return "";  // a data line: echo only
        }
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
            return "OK\r\n";  // oscillator frequency or block checksum
        }
        if (text == "Synchronized") {
            return "OK\r\n";
        }
        if (text == "K") {
            return "0\r\n12\r\n2\r\n";
        }
        if (text == "J") {
            return "0\r\n67305253\r\n";  // LPC2148
        }
        return "0\r\n";
    }

    testsupport::PtyPair& m_pty;
    std::vector<Piece> m_probeReply;
    std::atomic<int> m_probes{0};
    Override m_override;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Exchange : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.IsValid());
        fx.context.portPath = pty.SlavePath();
        fx.context.baudRate = 38400;
        fx.context.startAddress = 0x250;
        fx.context.imageSize = 100;  // fits in sector 0
        fx.context.image.assign(100, 0x5A);
        ASSERT_EQ(IspOpenPort(fx.context), kIspOpenOk);
    }
    void TearDown() override { IspClosePort(fx.context); }

    // The download's code; the whole outcome stays in outcome.
    uint32_t Run(HandPlayedBootLoader::Override override,
                 std::string probeReply = "Synchronized\r\n") {
        return Run(std::move(override), {{0, std::move(probeReply)}});
    }
    uint32_t Run(HandPlayedBootLoader::Override override,
                 std::vector<HandPlayedBootLoader::Piece> probeReply) {
        HandPlayedBootLoader loader(pty, std::move(probeReply), std::move(override));
        outcome = IspDownload(fx.context);
        loader.Stop();
        lines = loader.Lines();
        probes = loader.Probes();
        return outcome.code;
    }
    bool Sent(char command) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.size() > 1 && line[0] == command && line[1] == ' ';
        });
    }

    testsupport::PtyPair pty;
    ContextFixture fx;
    Outcome outcome;
    std::vector<std::string> lines;
    int probes = 0;
};

HandPlayedBootLoader::Override AnswerTo(std::string text, std::string answer) {
    return [=](const std::string& line) -> std::optional<std::string> {
        if (line == text) {
            return answer;
        }
        return std::nullopt;
    };
}

TEST_F(Exchange, WellBehavedLoaderTakesTheImage) {
    DebugCapture debug(fx.context, 2);
    EXPECT_EQ(Run(nullptr), 0u);
    EXPECT_TRUE(debug.Has("12\r\n2\r\n"));  // the boot code version lines
    EXPECT_TRUE(debug.Has("LPC2148, 512 kiB ROM / 40 kiB SRAM"));
    EXPECT_TRUE(debug.Has(" (67305253)\n"));
    EXPECT_EQ(lines.back(), "G 592 A");
}

TEST_F(Exchange, WipeErasesEverySectorOnceAndVerifyOffSkipsCompares) {
    fx.context.wipeDevice = 1;
    fx.context.verify = 0;
    DebugCapture debug(fx.context, 2);
    EXPECT_EQ(Run(nullptr), 0u);
    std::vector<std::string> commands;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(commands),
                 [](const std::string& line) { return line.size() > 1 && line[1] == ' '; });
    EXPECT_EQ(commands,
              (std::vector<std::string>{"U 23130", "P 0 26", "E 0 26", "P 0 0", "W 1073742336 540",
                                        "P 0 0", "C 0 1073742336 512", "G 592 A"}));
    EXPECT_TRUE(debug.Has("Wiping Device. "));
    EXPECT_TRUE(debug.Has("Download Finished... taking 0 seconds\n") ||
                debug.Has("Download Finished... taking 1 seconds\n"));
}

TEST_F(Exchange, ProgressRisesPerLineAndStopsAt100) {
    // 4500 / imageSize per line, truncated: the 100-byte image goes out in twelve lines,
    // the copy's 512 bytes rounded up to whole groups, erased past the image's end.
    std::vector<int32_t> seen;
    EXPECT_EQ(Run([&](const std::string& line) -> std::optional<std::string> {
                  if (line.size() == 61 && line[0] == 'M') {
                      seen.push_back(fx.progress.load());
                  }
                  return std::nullopt;
              }),
              0u);
    EXPECT_EQ(seen,
              (std::vector<int32_t>{45, 90, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}));
}

TEST_F(Exchange, ProbeReplyAfterEchoedProbesAndNulBytes) {
    EXPECT_EQ(Run(nullptr, std::string("\0??\0Synchronized\r\n", 18)), 0u);
}

// A USB-serial bridge holds the answer until its latency timer runs out (16 ms on the
// commonest adapters) or hands it on in parts. The first probe's answer must count as
// its own, even when it straddles the end of the probe's window: a second "?" would
// reach a chip that already waits for the confirmation and spoil that line.
struct LateProbeCase {
    const char* name;
    std::vector<HandPlayedBootLoader::Piece> pieces;
};

class LateProbeAnswer : public Exchange, public testing::WithParamInterface<LateProbeCase> {};

TEST_P(LateProbeAnswer, CountsForTheProbeItAnswers) {
    EXPECT_EQ(Run(nullptr, GetParam().pieces), 0u);
    EXPECT_EQ(probes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, LateProbeAnswer,
    testing::Values(LateProbeCase{"AfterTheLatencyTimer", {{20, "Synchronized\r\n"}}},
                    // The loader here sees the probe a few milliseconds late (it polls).
                    LateProbeCase{"NearTheWindowsEnd", {{35, "Synchronized\r\n"}}},
                    LateProbeCase{"StraddlingTheWindowsEnd", {{30, "Synchro"}, {30, "nized\r\n"}}},
                    LateProbeCase{"InPacketsWithGaps",
                                  {{16, "Sync"}, {16, "hroni"}, {16, "zed\r"}, {16, "\n"}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Exchange, ConfirmationWithCarriageReturnOnlyEcho) {
    EXPECT_EQ(Run(AnswerTo("Synchronized", "Synchronized\rOK\r\n")), 0u);
}

// Nothing was erased: the unit is handed back to its firmware with the Go, instead of
// being left at its boot loader's command prompt.
TEST_F(Exchange, PartNotInCatalogEndsBeforeAnyFlashCommand) {
    DebugCapture debug(fx.context, 2);
    EXPECT_EQ(Run(AnswerTo("J", "J\r\n0\r\n4660\r\n")), kIspUnknownPart);
    EXPECT_EQ(outcome.kind, OutcomeKind::UnknownPart);
    EXPECT_EQ(fx.context.partIndex, 0);
    EXPECT_TRUE(debug.Has("unknown"));
    EXPECT_TRUE(debug.Has(" (4660)\n"));
    EXPECT_TRUE(
        debug.Has("Part ID 4660 (0x00001234) is not in the part catalog; nothing is programmed\n"));
    for (char command : {'P', 'E', 'W', 'C', 'M'}) {
        EXPECT_FALSE(Sent(command)) << command;
    }
    EXPECT_EQ(lines.back(), "G 592 A");
    EXPECT_TRUE(debug.Has("Nothing erased; handing the unit back to its firmware\n"));
}

TEST_F(Exchange, DetectOnlyEndsAfterIdentificationEvenForAnUnknownPart) {
    fx.context.detectOnly = 1;
    std::vector<uint8_t> before = fx.context.image;
    EXPECT_EQ(Run(AnswerTo("J", "J\r\n0\r\n4660\r\n")), 0u);
    EXPECT_EQ(lines.back(), "J");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), fx.context.image.begin()))
        << "the vector checksum must not be patched";
}

TEST_F(Exchange, PrepareBeforeCopyRefused) {
    int prepares = 0;
    DebugCapture debug(fx.context, 1);
    EXPECT_EQ(Run([&](const std::string& line) -> std::optional<std::string> {
                  if (line == "P 0 0" && ++prepares == 2) {
                      return line + "\r\n9\r\n";
                  }
                  return std::nullopt;
              }),
              kIspCopyPrepareRefused + 9);
    EXPECT_EQ(outcome, Outcome::Refused(IspStep::CopyPrepare, 9));
    EXPECT_EQ(outcome.command, 'P');
    EXPECT_TRUE(debug.Has("Wrong answer on Prepare-Command (2) (Sector 0)\n"));
    EXPECT_TRUE(debug.Has("SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION:\n"));
    EXPECT_FALSE(Sent('C'));
}

TEST_F(Exchange, StatusThatCannotBeReadCounts255AndIsReportedTwice) {
    DebugCapture debug(fx.context, 1);
    EXPECT_EQ(Run(AnswerTo("E 0 0", "E 0 0\r\nBUSY?\r\n")), kIspEraseRefused + 255);
    EXPECT_EQ(outcome, Outcome::Refused(IspStep::Erase, kIspNoStatus));
    auto messages = debug.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "ErrorString: BUSY?\r\n"), 2);
}

struct FailureCase {
    const char* name;
    std::string line;
    std::string answer;
    uint32_t outcome;
    IspStep step;  // the exchange the outcome names as unanswered
    std::string text;
};

class ExchangeFailure : public Exchange, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailure, EndsWithItsCodeKindAndText) {
    const FailureCase& c = GetParam();
    DebugCapture debug(fx.context, 1);
    EXPECT_EQ(Run(AnswerTo(c.line, c.answer)), c.outcome);
    EXPECT_EQ(outcome.kind, OutcomeKind::NoAnswer);
    EXPECT_EQ(outcome.step, c.step);
    EXPECT_TRUE(debug.Has(c.text)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeFailure,
    testing::Values(FailureCase{"Confirmation", "Synchronized", "Synchronized\r\nERR\r\n",
                                kIspNoSyncConfirm, IspStep::SyncConfirm,
                                "No answer on 'Synchronized'\n"},
                    FailureCase{"Oscillator", "12000", "12000\r\n1\r\n", kIspNoOscillatorAck,
                                IspStep::Oscillator, "No answer on Oscillator-Command\n"},
                    FailureCase{"BootCodeVersion", "K", "0\r\n12\r\n2\r\n\r\n",
                                kIspNoBootCodeVersion, IspStep::BootCodeVersion,
                                "no answer on Read Boot Code Version\n"},
                    FailureCase{"PartId", "J", "0\r\n67305253\r\n\r\n", kIspNoPartId,
                                IspStep::PartId, "no answer on Read Part Id\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Exchange, ChecksumAtTheEndOfAWriteNotAcknowledged) {
    DebugCapture debug(fx.context, 1);
    EXPECT_EQ(Run([](const std::string& line) -> std::optional<std::string> {
                  bool checksum =
                      line.find_first_not_of("0123456789") == std::string::npos && line != "12000";
                  return checksum ? std::optional(line + "\r\nRESEND\r\n") : std::nullopt;
              }),
              kIspWriteChecksumRefused);
    EXPECT_TRUE(debug.Has("Error on writing block_CRC (2)\n"));
    EXPECT_FALSE(Sent('P') && Sent('C'));
}

TEST_F(Exchange, ResidentBootLoaderThatDoesNotAcknowledgeTheWatchdog) {
    DebugCapture debug(fx.context, 2);
    EXPECT_EQ(Run(AnswerTo("T 7500000", "ERR\r\n"), "Bootloader\r\n"), kIspNoWatchdogAck);
    EXPECT_EQ(outcome, Outcome::NoAnswer(IspStep::Watchdog));
    // imageSize 100: (100 * 17 + 1) / 10 = 170 characters, 0 s of wire time + 10 s; the
    // watchdog counts 12 MHz / 16.
    EXPECT_EQ(lines, std::vector<std::string>{"T 7500000"});
    EXPECT_TRUE(debug.Has("Entering ISP; re-synchronizing (watchdog = 10 seconds)\n"));
    EXPECT_TRUE(debug.Has("No answer on 'watchdog timer set'\n"));
}

TEST_F(Exchange, BootloaderReplyIgnoredCountsAsFailedProbe) {
    fx.context.ignoreBootloaderReply = 1;
    EXPECT_EQ(Run(nullptr, "Bootloader\r\n"), kIspNoSync);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
