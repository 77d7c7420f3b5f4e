#pragma once
// Every time and rate the instrument link works with, in one place.

#include <chrono>
#include <cstddef>

// The instrument's command interface runs at this rate (its firmware's fixed setting);
// a baud rate of 0 given to the serial transport means it.
inline constexpr int kInstrumentBaud = 38400;

// The instrument answers a query within this time: its replies are short lines that it
// writes as soon as it has parsed the command. ReadLine keeps to the time-out it is
// given whatever the bytes do (none, a trickle, a flood without a line end); each of
// its waits is for what remains of it, and ends as soon as a byte arrives.
inline constexpr auto kInstrumentReplyTimeout = std::chrono::milliseconds(500);
inline constexpr int kInstrumentReplyTimeoutMs = static_cast<int>(kInstrumentReplyTimeout.count());

// A reply that misses its time-out may still be on its way: before the next command the
// link waits for the rest of its line, or until this long has passed without it, and
// drops it, so that it never becomes the next query's reply. As long again as the
// time-out and half: a reply twice as late as the time-out allows still falls in it.
inline constexpr auto kLateReplySilence = std::chrono::milliseconds(750);
// The longest that wait takes in all, for a stream of bytes that never ends its line.
inline constexpr auto kLateReplyLimit = std::chrono::milliseconds(3000);
// Once the instrument has answered late, every later query of the link waits this long;
// an identification whose answers disagree is asked again with it before it is judged.
inline constexpr auto kSlowReplyTimeout = std::chrono::milliseconds(2000);
inline constexpr int kSlowReplyTimeoutMs = static_cast<int>(kSlowReplyTimeout.count());

// What is kept of one reply line: an instrument's texts are short, and a line of any
// length must not flood the report. A longer one is cut here and says so.
inline constexpr std::size_t kMaxReplyText = 256;

// Serial transport: the longest wait for one byte to leave, and for a whole Write, so
// that a device that stopped taking bytes does not hold the caller for a second per
// byte of a long command.
inline constexpr auto kSerialWriteByteTimeout = std::chrono::milliseconds(1000);
inline constexpr auto kSerialWriteTimeout = std::chrono::milliseconds(2000);

// Network transport: a write keeps trying this long for the connection to come up,
// this often (the last pause is cut short so that the whole wait stays within its bound).
inline constexpr auto kNetConnectWait = std::chrono::milliseconds(1000);
inline constexpr auto kNetConnectRetryInterval = std::chrono::milliseconds(100);
