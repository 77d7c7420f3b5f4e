// The UART pacing model's timing arithmetic, without a line: when each byte is due in
// each direction, at a rate and unpaced, and what a drop leaves.

#include "sim/UartPacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::TimedByte;
using sim::UartPacing;

// At this rate a character takes exactly 1 ms: ten bit times of 0.1 ms.
constexpr int kOneMsPerCharacter = 10000;
// Lies far beyond the due times used here, so taking at this moment empties a queue.
constexpr double kLater = 1e9;

// A drop acts on one direction only, so each direction has its own.
enum class Op { Receive, Send, DropReceived, DropSent };

struct Step {
    Op op;
    double atMs;  // arrival, earliest start, or the moment of the drop
};

// One row of the table: the steps are applied in order to a new pacing object, and what is left in
// each direction is compared with the two lists.
struct PacingCase {
    std::string name;
    int baud;
    std::vector<Step> steps;
    std::vector<double> receivedDue;  // of the bytes still queued, in order
    std::vector<double> sentDue;
};

// Drains one direction and returns the due times in the order the bytes come out. The bytes are
// gone afterwards, so it can be asked only once per direction.
std::vector<double> TakeAll(UartPacing& pacing, bool received) {
    std::vector<double> due;
    TimedByte byte{};
    while (received ? pacing.TakeReceived(kLater, byte) : pacing.TakeSent(kLater, byte)) {
        due.push_back(byte.dueMs);
    }
    return due;
}

// The byte values play no part in the timing; the letters merely tell the two directions apart.
void Apply(UartPacing& pacing, const Step& step) {
    switch (step.op) {
        case Op::Receive:
            pacing.Receive('r', step.atMs);
            break;
        case Op::Send:
            pacing.Send('s', step.atMs);
            break;
        case Op::DropReceived:
            pacing.DropReceived(step.atMs);
            break;
        case Op::DropSent:
            pacing.DropSent(step.atMs);
            break;
    }
}

TEST(UartPacing, DueTimesFollowTheRateTheOrderAndTheDrops) {
    // Ten bits at 38400 per second take about 0.26 ms.
    const double k38400 = 10.0 * 1000.0 / 38400;
    // The expected times follow one rule: a byte starts at its own time or when the one ahead is
    // done, whichever is later, and is due one character after that. Arrivals at 0, 0 and 0.5 give
    // 1, 2 and 3; sends at 0, 0, 10 and 0 give 1, 2, 11 and 12. A drop at 0.5 frees the line then,
    // so a send asked for at 0 is due at 1.5. At baud 0 a character takes no time, and a send at 2
    // behind one at 5 is due at 5.
    const PacingCase cases[] = {
        {"received back to back queue behind each other",
         kOneMsPerCharacter,
         {{Op::Receive, 0}, {Op::Receive, 0}, {Op::Receive, 0.5}},
         {1, 2, 3},
         {}},
        {"a byte after an idle line is due one character after it arrived",
         kOneMsPerCharacter,
         {{Op::Receive, 0}, {Op::Receive, 5}},
         {1, 6},
         {}},
        {"sent bytes wait for their start and for the bytes before them",
         kOneMsPerCharacter,
         {{Op::Send, 0}, {Op::Send, 0}, {Op::Send, 10}, {Op::Send, 0}},
         {},
         {1, 2, 11, 12}},
        {"the two directions do not share the line",
         kOneMsPerCharacter,
         {{Op::Receive, 0}, {Op::Send, 0}, {Op::Receive, 0}, {Op::Send, 0}},
         {1, 2},
         {1, 2}},
        {"ten bit times per character at 38400 baud",
         38400,
         {{Op::Receive, 0}, {Op::Receive, 0}, {Op::Send, 1}},
         {k38400, 2 * k38400},
         {1 + k38400}},
        {"unpaced: received at arrival, sent at its start but never before the one ahead",
         0,
         {{Op::Receive, 3}, {Op::Receive, 3}, {Op::Send, 5}, {Op::Send, 2}},
         {3, 3},
         {5, 5}},
        {"a dropped direction is empty and its line free from the drop on",
         kOneMsPerCharacter,
         {{Op::Send, 0},
          {Op::Send, 0},
          {Op::Receive, 0},
          {Op::DropSent, 0.5},
          {Op::Send, 0},
          {Op::Receive, 0}},
         {1, 2},
         {1.5}},
        {"after dropping the input a byte is timed from the drop, not from the lost ones",
         kOneMsPerCharacter,
         {{Op::Receive, 0}, {Op::Receive, 0}, {Op::DropReceived, 0.25}, {Op::Receive, 0}},
         {1.25},
         {}},
    };
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(c.name);
        UartPacing pacing(c.baud);
        for (const Step& step : c.steps) {
            Apply(pacing, step);
        }
        // Taken only after the last step, so that drops find the bytes still queued.
        std::vector<double> received = TakeAll(pacing, true);
        std::vector<double> sent = TakeAll(pacing, false);
        // The sizes are fatal checks because the loops below index both lists together.
        ASSERT_EQ(received.size(), c.receivedDue.size());
        ASSERT_EQ(sent.size(), c.sentDue.size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            EXPECT_DOUBLE_EQ(received[i], c.receivedDue[i]) << "received byte " << i;
        }
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_DOUBLE_EQ(sent[i], c.sentDue[i]) << "sent byte " << i;
        }
    }
}

// A byte is handed over once its time has come, not before, in the order queued, and
// the next due time is the earlier of the two directions.
TEST(UartPacing, BytesAreTakenOnlyWhenDueAndTheNextDueTimeIsTheEarliest) {
    UartPacing pacing(kOneMsPerCharacter);
    // Nothing is queued in either direction, which is reported as -1 instead of a time.
    EXPECT_EQ(pacing.NextDueMs(), -1);
    pacing.Send('a', 0);     // due 1
    pacing.Receive('x', 0);  // due 1
    pacing.Receive('y', 0);  // due 2
    // The sending line has been idle since 1, so this byte starts at its own time, 3.
    pacing.Send('b', 3);     // due 4
    EXPECT_DOUBLE_EQ(pacing.NextDueMs(), 1);

    TimedByte byte{};
    // A refused take leaves the byte in the queue; the same byte is handed out a moment later.
    EXPECT_FALSE(pacing.TakeReceived(0.99, byte));
    EXPECT_FALSE(pacing.TakeSent(0.99, byte));
    // A byte due at 1 is available at exactly 1, so the limit is inclusive.
    ASSERT_TRUE(pacing.TakeReceived(1, byte));
    EXPECT_EQ(byte.byte, 'x');
    ASSERT_TRUE(pacing.TakeSent(1, byte));
    EXPECT_EQ(byte.byte, 'a');
    // Both bytes due at 1 are gone. What remains is 'y' at 2 and 'b' at 4, and the earlier one
    // counts.
    EXPECT_DOUBLE_EQ(pacing.NextDueMs(), 2);
    EXPECT_FALSE(pacing.TakeReceived(1.5, byte));
    ASSERT_TRUE(pacing.TakeReceived(2, byte));
    EXPECT_EQ(byte.byte, 'y');
    // The receiving side is empty now and must not pull the answer to -1 while the other still
    // holds a byte.
    EXPECT_DOUBLE_EQ(pacing.NextDueMs(), 4);
    EXPECT_FALSE(pacing.TakeSent(3.9, byte));
    ASSERT_TRUE(pacing.TakeSent(4, byte));
    EXPECT_EQ(byte.byte, 'b');
    EXPECT_EQ(pacing.NextDueMs(), -1);
}

}  // namespace
