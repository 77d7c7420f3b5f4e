#pragma once
// The firmware file of one programming run, read into the run's IspContext: the whole
// file through the platform layer, converted from Intel HEX by the one reader
// (isp/IspHex.h), padded to whole words, and at the highest debug levels written out
// again as the converted image.

#include <string>

#include "isp/IspContext.h"
#include "isp/IspHex.h"
#include "outcome/Outcome.h"

// Reads the whole file at path into text. A fault here concerns the file as a whole,
// so its line is 0: kIspLoadCannotOpen for a file that does not open or read and for a
// folder ("is a directory"), kIspLoadNoLength for an empty file ("is empty") and for
// one whose length cannot be known before it is read (a pipe, a device).
IspHexFault IspReadImageFile(const std::string& path, std::string& text);

// The fault as a user reads it: "FILE: reason" for the file as a whole, "FILE:LINE:
// reason" for one of its lines.
std::string IspHexFaultText(const std::string& path, const IspHexFault& fault);

// Loads context.hexFilePath into context.image (converted from Intel HEX when
// context.convertHex is set), imageSize padded to whole words. A failure's code is one
// of kIspLoadCannotOpen to kIspLoadOutOfMemory (outcome/Outcome.h).
Outcome IspLoadImage(IspContext& context);
