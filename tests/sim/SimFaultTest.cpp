// Each fault the simulator can show, seen from the far end of the line.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sim/SimPeer.h"
#include "tests/support/SimFixture.h"

namespace {

using simtest::kRamBuffer;
using simtest::Peer;
using testsupport::SimulatedInstrument;

// Starts a unit with the given faults and connects a peer to it. The port is opened only if the
// unit started, and `ok` is true only if both worked, so each test asserts it first. The unit is
// declared before the peer because members are destroyed in reverse order: the peer goes while the
// unit still exists.
struct Started {
    explicit Started(sim::Options options) : unit(options) {
        ok = unit.Start() && peer.Open(unit.DevicePath());
    }
    SimulatedInstrument unit;
    Peer peer;
    bool ok = false;
};

// With blank flash there is no firmware to run, so the unit comes up in ISP mode and a test can
// call SyncIsp at once, without the FLASHSTARTUPDATE step.
sim::Options IspUnit() {
    sim::Options options;
    options.blankFlash = true;
    return options;
}

std::vector<sim::Event> Faults(const SimulatedInstrument& unit) {
    return unit.Record().OfType("fault");
}

TEST(SimFaultTest, SilentUnitAnswersNothingInAnyMode) {
    sim::Options options;
    options.faults.silent = true;
    Started firmware(options);
    ASSERT_TRUE(firmware.ok);
    firmware.peer.Write("*IDN?\r\n");
    EXPECT_EQ(firmware.peer.ReadQuiet(100), "");
    // The options still carry the silent fault, so the second unit has both settings.
    options.blankFlash = true;
    Started isp(options);
    ASSERT_TRUE(isp.ok);
    isp.peer.Write("?");
    EXPECT_EQ(isp.peer.ReadQuiet(100), "");
    // The "?" is in the record: a silent unit still receives and handles commands, it just sends
    // nothing back.
    EXPECT_EQ(isp.unit.Record().CommandsIn("isp"), (std::vector<std::string>{"?"}));
}

// The fault counts data lines from 1. The 180 bytes make four lines of 45; the first is echoed
// exactly and the second, bytes 45 to 89, comes back altered but with its length unchanged.
TEST(SimFaultTest, CorruptedEchoOfTheChosenDataLine) {
    sim::Options options = IspUnit();
    options.faults.corruptEchoOfDataLine = 2;
    Started s(options);
    ASSERT_TRUE(s.ok && s.peer.SyncIsp());
    auto data = simtest::Pattern(180, 9);
    ASSERT_EQ(s.peer.Command("W " + std::to_string(kRamBuffer) + " 180"), "0");
    std::string first = simtest::UuLine(&data[0], 45);
    std::string second = simtest::UuLine(&data[45], 45);
    EXPECT_EQ(s.peer.Exchange(first, 1), first);
    std::string echo = s.peer.Exchange(second, 1);
    ASSERT_EQ(echo.size(), second.size());
    EXPECT_NE(echo, second);
    // Skips two characters: the length character that begins a UU line and the first data
    // character.
    EXPECT_EQ(echo.substr(2), second.substr(2));  // only the first data character differs
    auto faults = Faults(s.unit);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].Text("fault"), "corrupt-echo");
    EXPECT_EQ(faults[0].Number("line"), 2);
}

// The fault names a command letter, the status to answer and whether to go on refusing. With
// `always` false the first P gets 11 and the second 0, which leaves one fault event; with it true
// both get 11 and there are two.
TEST(SimFaultTest, RefusedCommandOnceOrAlways) {
    for (bool always : {false, true}) {
        sim::Options options = IspUnit();
        options.faults.refuse = {'P', 11, always};
        Started s(options);
        ASSERT_TRUE(s.ok && s.peer.SyncIsp());
        EXPECT_EQ(s.peer.Command("P 1 1"), "11");
        EXPECT_EQ(s.peer.Command("P 1 1"), always ? "11" : "0");
        EXPECT_EQ(s.peer.Command("U 23130"), "0");  // other commands are not touched
        EXPECT_EQ(Faults(s.unit).size(), always ? 2u : 1u);
    }
}

// A chip under CRP2 erases only its whole flash and neither copies to flash, compares
// nor reads its memory; what it refuses, it refuses with CODE_READ_PROTECTION_ENABLED and leaves
// the flash as it was.
TEST(SimFaultTest, CodeProtectedChipRefusesWithStatus19) {
    sim::Options options;
    options.faults.codeProtected = true;
    // A short switch-over keeps the wait for the boot loader well inside its 2000 ms limit.
    options.switchOverMs = 50;
    Started s(options);
    ASSERT_TRUE(s.ok);
    s.peer.Write("\r\nFLASHSTARTUPDATE\r\n");  // from the factory program into ISP
    ASSERT_TRUE(s.unit.WaitForMode(sim::Mode::IspBootLoader, 2000));
    ASSERT_TRUE(s.peer.SyncIsp());
    // Taken before the first command, so that any change made by a refused one shows in the
    // comparison below.
    const std::vector<uint8_t> before = s.unit.ReadFlash();
    const std::string ram = std::to_string(kRamBuffer);
    EXPECT_EQ(s.peer.Command("U 23130"), "0");
    // Preparing is still allowed under protection. It covers sectors 0 and 1, so neither erase
    // below can fail for want of preparation: the 19 comes from the protection alone.
    EXPECT_EQ(s.peer.Command("P 0 1"), "0");
    EXPECT_EQ(s.peer.Command("E 0 1"), "19");
    EXPECT_EQ(s.peer.Command("E 1 1"), "19");
    // Prepared again for the same reason, this time for the copy into sector 0.
    EXPECT_EQ(s.peer.Command("P 0 0"), "0");
    EXPECT_EQ(s.peer.Command("C 0 " + ram + " 256"), "19");
    EXPECT_EQ(s.peer.Command("M 0 " + ram + " 4"), "19");
    EXPECT_EQ(s.peer.Command("R 4096 4"), "19");
    EXPECT_EQ(s.unit.ReadFlash(), before);
    EXPECT_EQ(s.peer.Command("P 0 26"), "0");
    EXPECT_EQ(s.peer.Command("E 0 26"), "0");  // the whole flash of the LPC2148
    const std::vector<uint8_t> after = s.unit.ReadFlash();
    // Erased flash reads as 0xFF, so this shows that the accepted erase really acted and did not
    // just answer 0.
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));
}

// A checksum follows every 20 lines of 45 bytes, so 4140 bytes would need five blocks. WriteRam
// gives up at the RESEND for the second, which is why the record holds two checksums and not five.
TEST(SimFaultTest, ResendOnTheChosenChecksumBlock) {
    sim::Options options = IspUnit();
    options.faults.resendOnChecksumBlock = 2;
    Started s(options);
    ASSERT_TRUE(s.ok && s.peer.SyncIsp());
    EXPECT_FALSE(s.peer.WriteRam(simtest::Pattern(4140, 1)));
    auto checksums = s.unit.Record().OfType("checksum");
    ASSERT_EQ(checksums.size(), 2u);
    EXPECT_EQ(checksums[0].Text("reply"), "OK");
    EXPECT_EQ(checksums[1].Text("reply"), "RESEND");
    ASSERT_EQ(Faults(s.unit).size(), 1u);
    EXPECT_EQ(Faults(s.unit)[0].Number("block"), 2);
}

TEST(SimFaultTest, StrayByteAfterTheGivenCount) {
    sim::Options options;
    options.identity.serialNumber = "SN4711";
    options.faults.strayByteAfterBytesSent = 5;
    Started s(options);
    ASSERT_TRUE(s.ok);
    // The stray 0xFF comes after the five bytes "SN471" and replaces nothing: the rest of the
    // reply follows it. The literal is split because a hex escape takes every hex digit after it,
    // and "\xFF1" would be read as one value.
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), std::string("SN471\xFF"
                                                       "1\r\n"));
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN4711\r\n");  // only once
}

TEST(SimFaultTest, PowerLossStopsAnsweringUntilAPowerCycle) {
    sim::Options options;
    options.faults.powerLossAfterBytesReceived = 8;
    Started s(options);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN68001234\r\n");
    s.peer.Write("SN?\n");  // bytes 5 to 8: the power goes with the last one
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    EXPECT_EQ(s.unit.Sim().CurrentMode(), sim::Mode::Off);
    // More input does not wake the unit; it takes the power cycle below.
    s.peer.Write("SN?\n");
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    s.unit.PowerCycle();
    // The question must wait until the firmware runs again, or it could reach a unit that is still
    // starting.
    ASSERT_TRUE(s.unit.WaitForMode(sim::Mode::Firmware, 1000));
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN68001234\r\n");
}

// Every event carries the count of bytes received so far, the byte that caused it
// included, so that the faults counting received bytes can be aimed at any event.
TEST(SimFaultTest, EveryEventCountsTheBytesReceivedAndACutLandsRightAfterTheAimedOne) {
    // The dry run learns at which byte count the sector is prepared. The second unit gets the same
    // options and the same bytes, so its count is the same and the power loss can be aimed at
    // exactly that event.
    Started dry(IspUnit());
    ASSERT_TRUE(dry.ok && dry.peer.SyncIsp());
    ASSERT_EQ(dry.peer.Command("U 23130"), "0");
    ASSERT_EQ(dry.peer.Command("P 1 1"), "0");
    auto record = dry.unit.Record();
    long long previous = 0;
    for (const auto& event : record.All()) {
        ASSERT_TRUE(event.Has("rx")) << event.ToJson();
        // Equal counts are allowed, since one byte can cause several events.
        EXPECT_GE(event.Number("rx"), previous) << event.ToJson();
        previous = event.Number("rx");
    }
    EXPECT_EQ(record.OfType("start").at(0).Number("rx"), 0);
    // "?" is one byte, "Synchronized\r\n" fourteen more, "12000\r\n" seven, and so on.
    EXPECT_EQ(record.FindCommand("?")->Number("rx"), 1);
    EXPECT_EQ(record.FindCommand("Synchronized")->Number("rx"), 15);
    EXPECT_EQ(record.FindCommand("12000")->Number("rx"), 22);
    EXPECT_EQ(record.FindCommand("U 23130")->Number("rx"), 31);
    long long prepared = record.OfType("prepared").at(0).Number("rx");
    // "U 23130\r\n" is nine bytes, which makes 22 + 9 = 31, and "P 1 1\r\n" is seven, which makes
    // 38.
    EXPECT_EQ(prepared, 38);
    // The events file must carry the count as well as the record in memory.
    for (const auto& event : testsupport::ReadEventFile(dry.unit.EventsPath())) {
        EXPECT_TRUE(event.Has("rx")) << event.ToJson();
    }

    sim::Options options = IspUnit();
    options.faults.powerLossAfterBytesReceived = prepared;
    Started cut(options);
    ASSERT_TRUE(cut.ok && cut.peer.SyncIsp());
    ASSERT_EQ(cut.peer.Command("U 23130"), "0");
    // Written without waiting for a status, because the power goes with the last byte of this
    // line.
    cut.peer.Write("P 1 1\r\n");
    ASSERT_TRUE(cut.unit.WaitForMode(sim::Mode::Off, 2000));
    // The command acted, and the power went right after it: nothing else came between.
    auto events = cut.unit.Record().All();
    auto at = std::find_if(events.begin(), events.end(),
                           [](const sim::Event& e) { return e.type == "prepared"; });
    ASSERT_NE(at, events.end());
    EXPECT_EQ(at->Number("rx"), prepared);
    std::vector<std::string> after;
    // Starts at the event after "prepared". Each entry joins the type with the "fault" and "to"
    // texts, and an absent field adds nothing, hence the trailing space in "command ". The order
    // shows that the command is recorded after its effect and before the power loss.
    for (++at; at != events.end(); ++at) {
        after.push_back(at->type + " " + at->Text("fault") + at->Text("to"));
        EXPECT_EQ(at->Number("rx"), prepared);
    }
    EXPECT_EQ(after, (std::vector<std::string>{"command ", "fault power-loss", "mode off"}));
}

TEST(SimFaultTest, PulledCableLeavesTheOpenPortGone) {
    sim::Options options;
    options.faults.hangUpAfterBytesReceived = 4;
    Started s(options);
    ASSERT_TRUE(s.ok);
    // Kept now, to try the same path again after the cable is gone.
    std::string path = s.unit.DevicePath();
    s.peer.Write("SN?\n");
    char buffer[64];
    long n = 0;
    // Data and empty reads both go on; only a negative result ends the loop early. Fifty reads of
    // 20 ms give the hang-up about a second to show.
    for (int i = 0; i < 50 && n >= 0; ++i) {
        n = s.peer.Device().Read(buffer, sizeof buffer, 20);
    }
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(s.peer.Device().Gone());
    s.peer.Close();
    platform::SerialDevice again;
    EXPECT_FALSE(again.Open(path));
    ASSERT_EQ(Faults(s.unit).size(), 1u);
    EXPECT_EQ(Faults(s.unit)[0].Text("fault"), "cable-pulled");
}

// The SN? between the ignored queries shows that other commands neither fail nor use up the count.
// Two identify queries are then answered in a row, so the fault does not come back.
TEST(SimFaultTest, IgnoredIdentifyQueriesGetNoReplyUntilTheNthIsOver) {
    for (int ignored : {1, 2}) {
        SCOPED_TRACE(ignored);
        sim::Options options;
        options.faults.ignoreIdentifyQueries = ignored;
        Started s(options);
        ASSERT_TRUE(s.ok);
        for (int i = 0; i < ignored; ++i) {
            s.peer.Write("*IDN?\r\n");
            EXPECT_EQ(s.peer.ReadQuiet(100), "");
            EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN68001234\r\n");  // other queries answer
        }
        const std::string idn = "Zanfer Instruments,6800,SN68001234,3.16.2\r\n";
        EXPECT_EQ(s.peer.Exchange("*IDN?\r\n", 1), idn);
        EXPECT_EQ(s.peer.Exchange("*IDN?\r\n", 1), idn);
        EXPECT_EQ(s.peer.Exchange("ERR?\n", 1), "0\r\n");  // an ignored query is no error
        auto faults = Faults(s.unit);
        ASSERT_EQ(faults.size(), static_cast<std::size_t>(ignored));
        EXPECT_EQ(faults.back().Text("fault"), "ignored-identify");
        // Queries are numbered from 1, so the last fault carries the full count.
        EXPECT_EQ(faults.back().Number("query"), ignored);
    }
}

TEST(SimFaultTest, TheCountOfIgnoredIdentifyQueriesGoesOnAcrossAPowerCycle) {
    sim::Options options;
    options.faults.ignoreIdentifyQueries = 1;
    Started s(options);
    ASSERT_TRUE(s.ok);
    s.peer.Write("*IDN?\r\n");
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    s.unit.PowerCycle();
    // The unit was in firmware mode before the cycle too, so waiting for the mode alone could be
    // met by the old state. The power event comes first to rule that out.
    ASSERT_TRUE(s.unit.WaitForEvent("power", 1000));
    ASSERT_TRUE(s.unit.WaitForMode(sim::Mode::Firmware, 1000));
    EXPECT_EQ(s.peer.Exchange("*IDN?\r\n", 1), "Zanfer Instruments,6800,SN68001234,3.16.2\r\n");
}

// The texts need not be numbers: whatever is set goes out unchanged with a line end after it, and
// the record holds it without the line end. VER? does not pick up either build setting.
TEST(SimFaultTest, BuildReplyIsSentVerbatimAndLeavesTheVersionAlone) {
    for (const char* text : {"B0613", "614", ""}) {
        SCOPED_TRACE(text);
        sim::Options options;
        options.faults.buildReply = text;
        options.faults.reportBuild = 615;  // the verbatim reply wins
        Started s(options);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.peer.Exchange("BUILD?\n", 1), std::string(text) + "\r\n");
        EXPECT_EQ(s.peer.Exchange("VER?\n", 1), "3.16.2\r\n");
        auto record = s.unit.Record();
        // Asserted because the next line dereferences the result.
        ASSERT_NE(record.FindCommand("BUILD?"), nullptr);
        EXPECT_EQ(record.FindCommand("BUILD?")->Text("reply"), text);
    }
}

TEST(SimFaultTest, UnsolicitedTextFollowsTheFirstCommandAfterTerminalOffOnce) {
    sim::Options options;
    options.faults.unsolicitedText = "SELF TEST OK\r\n3.16.";
    Started s(options);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.peer.Exchange("SN?\n", 1), "SN68001234\r\n");  // not before TERMINAL OFF
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    // TERMINAL OFF gets no reply and does not release the text itself; it arms the fault for the
    // next command.
    s.peer.Write("\r\nTERMINAL OFF\r\n");
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    s.peer.Write("VER?\n");
    // The text stops in the middle of a line, so the peer reads until the line is quiet instead of
    // counting lines.
    EXPECT_EQ(s.peer.ReadQuiet(200), "3.16.2\r\nSELF TEST OK\r\n3.16.");  // after the reply
    // A second TERMINAL OFF must not arm the fault again.
    s.peer.Write("\r\nTERMINAL OFF\r\n");
    EXPECT_EQ(s.peer.Exchange("VER?\n", 1), "3.16.2\r\n");
    EXPECT_EQ(s.peer.ReadQuiet(100), "");
    auto faults = Faults(s.unit);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].Text("fault"), "unsolicited-text");
}

TEST(SimFaultTest, DelayedRepliesOfTheFirmwareComeLateAndInOrder) {
    sim::Options options;
    options.faults.replyDelayMs = 1000;
    options.switchOverMs = 50;
    Started s(options);
    ASSERT_TRUE(s.ok);
    s.peer.Write("SN?\nMODEL?\n");
    // Half the delay has passed by now, so not even the first reply may be there.
    EXPECT_EQ(s.peer.ReadLines(1, 500), "");
    // Three seconds are enough even if the two delays of 1000 ms run one after the other.
    EXPECT_EQ(s.peer.ReadLines(2, 3000), "SN68001234\r\n6800\r\n");
    // Only the running firmware is slow: the boot loader answers at once.
    s.peer.Write("\r\nFLASHSTARTUPDATE\r\n");
    ASSERT_TRUE(s.unit.WaitForMode(sim::Mode::IspBootLoader, 2000));
    s.peer.Write("?");
    // The limit of 700 ms is below the delay of 1000 ms, so a boot loader that shared the delay
    // would fail here.
    EXPECT_EQ(s.peer.ReadLines(1, 700), "Synchronized\r\n");
}

}  // namespace
