#pragma once
// Every time and rate the instrument link works with, in one place.

#include <chrono>

// The instrument's command interface runs at this rate (its firmware's fixed setting);
// a baud rate of 0 given to the serial transport means it.
inline constexpr int kInstrumentBaud = 38400;

// The instrument answers a query within this time: its replies are short lines that it
// writes as soon as it has parsed the command. ReadLine keeps to the time-out it is
// given whatever the bytes do (none, a trickle, a flood without a line end); each of
// its waits is for what remains of it, and ends as soon as a byte arrives.
inline constexpr auto kInstrumentReplyTimeout = std::chrono::milliseconds(500);
inline constexpr int kInstrumentReplyTimeoutMs = static_cast<int>(kInstrumentReplyTimeout.count());

// Serial transport: the longest wait for one byte to leave, and for a whole Write, so
// that a device that stopped taking bytes does not hold the caller for a second per
// byte of a long command.
inline constexpr auto kSerialWriteByteTimeout = std::chrono::milliseconds(1000);
inline constexpr auto kSerialWriteTimeout = std::chrono::milliseconds(2000);

// Network transport: a write keeps trying this long for the connection to come up,
// this often (the last pause is cut short so that the whole wait stays within its bound).
inline constexpr auto kNetConnectWait = std::chrono::milliseconds(1000);
inline constexpr auto kNetConnectRetryInterval = std::chrono::milliseconds(100);
