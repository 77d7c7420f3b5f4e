#pragma once
// The line rule that every transport's ReadLine follows.

#include <functional>
#include <string>

#include "link/LinkTiming.h"

// Reads into the buffer (at most the size given) and returns the count, 0 for nothing.
using ChunkReader = std::function<int(char* buffer, int size)>;

// Gathers one line from chunks of chunkSize bytes. A carriage return ends the line; a
// line feed ends it when lfEndsLine is set and is dropped otherwise; the terminator is
// consumed and not stored, and the rest of its chunk is discarded. When a poll brings
// nothing: with timeoutMs <= 0 the line ends, otherwise the reader sleeps 1 ms. With a
// positive time-out the line also ends once more than timeoutMs have passed.
std::string ReadLineByRule(const ChunkReader& read, int chunkSize, bool lfEndsLine, int timeoutMs);
