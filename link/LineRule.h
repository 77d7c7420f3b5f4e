#pragma once
// The line rule that every transport's ReadLine follows.

#include <functional>
#include <string>

// Reads into the buffer (at most the size given), waiting at most waitMs for the first
// byte (0 or less: not at all) and returning as soon as any has come: the count, 0 when
// nothing came within the wait, -1 when the link has failed or closed and nothing more
// can come.
using ChunkReader = std::function<int(char* buffer, int size, int waitMs)>;

// Gathers one line from chunks of chunkSize bytes. A carriage return ends the line; a
// line feed ends it when lfEndsLine is set and is dropped otherwise; the terminator is
// consumed and not stored, and the rest of its chunk is discarded. With timeoutMs <= 0
// the line ends at the first read that brings nothing. With a positive time-out it ends
// once that time has passed on the monotonic clock, whatever the bytes do: every read is
// given only what remains of it, so the line never takes longer. A failed link ends the
// line at once. ended (may be null) tells whether a terminator ended the line: false when
// the time-out, an empty read or the link cut it off.
std::string ReadLineByRule(const ChunkReader& read, int chunkSize, bool lfEndsLine, int timeoutMs,
                           bool* ended = nullptr);
