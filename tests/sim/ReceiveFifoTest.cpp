// The chip's receive FIFO: which bytes the code reads when, while it is busy and after,
// and which are lost once sixteen wait.

#include "sim/ReceiveFifo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::ReceiveFifo;
using sim::TimedByte;

// One byte arriving on the line, with an optional start or extension of the busy time just before
// it.
struct Step {
    double busyUntilMs;  // set before the byte completes; 0: no change
    double completesMs;
};

// A byte together with the moment the code gets it, which is later than its completion if it had
// to wait.
struct Read {
    unsigned char byte;
    double atMs;
};

struct FifoCase {
    std::string name;
    std::vector<Step> steps;  // byte i is 'a' + i
    std::vector<Read> reads;
    long lost;
    long firstLosses;  // losses that opened an overrun of their busy time
};

// Drives the FIFO as the simulator does: waiting bytes whose time has come are read
// before a later byte completes.
std::vector<Read> Drive(ReceiveFifo& fifo, const FifoCase& c, long& firstLosses) {
    std::vector<Read> reads;
    auto drain = [&](double untilMs) {
        TimedByte taken{};
        while (fifo.TakeReadable(untilMs, taken)) {
            reads.push_back({taken.byte, taken.dueMs});
        }
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // Must come before BusyUntil: bytes due at 20 would otherwise be held back by a new busy
        // time until 60, though the code was free to read them in between.
        drain(step.completesMs);
        if (step.busyUntilMs > 0) {
            fifo.BusyUntil(step.busyUntilMs);
        }
        TimedByte byte{static_cast<unsigned char>('a' + i), step.completesMs};
        // False means that the code is free and reads the byte at its own completion time. A lost
        // byte must give true, like a waiting one, or it would be listed as read.
        if (!fifo.Hold(byte)) {
            reads.push_back({byte.byte, byte.dueMs});
        }
        // Asked after each byte, so it has to be true just for the byte that opens an overrun: two
        // losses in one busy time add 1.
        firstLosses += fifo.FirstLossOfThisBusyTime() ? 1 : 0;
    }
    // Far beyond the busy times used in the cases, so whatever still waits is read.
    drain(1e9);
    return reads;
}

// One byte per millisecond, with the busy time set by the first alone: BackToBack(60, 17, 30)
// completes bytes at 30 to 46, all before 60.
std::vector<Step> BackToBack(double busyUntilMs, int count, double firstMs = 1) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back({i == 0 ? busyUntilMs : 0, firstMs + i});
    }
    return steps;
}

std::vector<Read> ReadAt(double atMs, int count, int firstIndex = 0) {
    std::vector<Read> reads;
    for (int i = 0; i < count; ++i) {
        reads.push_back({static_cast<unsigned char>('a' + firstIndex + i), atMs});
    }
    return reads;
}

TEST(ReceiveFifo, BusyCodeLeavesBytesWaitingAndLosesThoseBeyondSixteen) {
    std::vector<Read> sixteenAtTwenty = ReadAt(20, 16);
    std::vector<Read> afterBusy = sixteenAtTwenty;
    afterBusy.push_back({static_cast<unsigned char>('a' + 17), 21});  // 18th, after the work
    const FifoCase cases[] = {
        {"a free code reads each byte as it completes",
         {{0, 1}, {0, 2}, {0, 3}},
         {{'a', 1}, {'b', 2}, {'c', 3}},
         0,
         0},
        {"bytes during the work wait and are read in order when it ends; later ones at once",
         {{10, 1}, {0, 2}, {0, 3}, {0, 11}},
         {{'a', 10}, {'b', 10}, {'c', 10}, {'d', 11}},
         0,
         0},
        {"sixteen bytes fill the FIFO without a loss", BackToBack(20, 16), sixteenAtTwenty, 0, 0},
        {"the seventeenth is lost; the sixteen before it stay",
         BackToBack(20, 18),  // bytes at 1 .. 18; the 18th completes at 18 < 20: lost too
         sixteenAtTwenty, 2, 1},
        {"a byte after the work is read again, and the loss is counted once per busy time",
         [] {
             // Bytes complete at 1 to 17: sixteen wait and the last is lost. The one at 21 comes
             // after the work has ended at 20 and is read at once.
             std::vector<Step> steps = BackToBack(20, 17);
             steps.push_back({0, 21});
             return steps;
         }(),
         afterBusy, 1, 1},
        {"each busy time that overflows opens an overrun of its own",
         [] {
             std::vector<Step> steps = BackToBack(20, 17);
             std::vector<Step> second = BackToBack(60, 17, 30);
             steps.insert(steps.end(), second.begin(), second.end());
             return steps;
         }(),
         [] {
             std::vector<Read> reads = ReadAt(20, 16);
             // The first round used indexes 0 to 16, the last of them lost, so the second round's
             // reads start at 17 and end at 32; index 33 is its lost byte.
             std::vector<Read> second = ReadAt(60, 16, 17);
             reads.insert(reads.end(), second.begin(), second.end());
             return reads;
         }(),
         2, 2},
    };
    for (const FifoCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveFifo fifo;
        long firstLosses = 0;
        std::vector<Read> reads = Drive(fifo, c, firstLosses);
        // Stops the case on a mismatch, since the loop below indexes both lists by one size.
        ASSERT_EQ(reads.size(), c.reads.size());
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].byte, c.reads[i].byte) << "read " << i;
            EXPECT_DOUBLE_EQ(reads[i].atMs, c.reads[i].atMs) << "read " << i;
        }
        EXPECT_EQ(fifo.Lost(), c.lost);
        EXPECT_EQ(firstLosses, c.firstLosses);
    }
}

// The later end wins: after 10 and then 5, a byte at 7 still waits until 10. Drop discards the
// waiting byte, after which NextReadMs gives -1, and ends the busy time as well, so a byte at 8 is
// not held although 8 is before 10.
TEST(ReceiveFifo, ABusyTimeIsNeverShortenedAndADropFreesTheCode) {
    ReceiveFifo fifo;
    fifo.BusyUntil(10);
    fifo.BusyUntil(5);
    EXPECT_TRUE(fifo.Hold({'a', 7}));
    EXPECT_DOUBLE_EQ(fifo.NextReadMs(), 10);
    fifo.Drop();
    EXPECT_EQ(fifo.NextReadMs(), -1);
    EXPECT_FALSE(fifo.Hold({'b', 8}));  // the code is free again
}

}  // namespace
