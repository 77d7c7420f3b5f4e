// Intel HEX to flat image: every record type and rule, the failures, and agreement
// with objcopy and srec_cat on generated images with gaps (and records written over
// others, where srec_cat judges).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "isp/IspImageFile.h"
#include "tests/isp/IntelHexWriter.h"
#include "tests/isp/IspTestSupport.h"

namespace {

using isptest::ContextFixture;
using isptest::DebugCapture;
using isptest::HexData;
using isptest::HexEnd;
using isptest::HexRecord;
using isptest::HexValue;
using isptest::TempDir;

// One row of the conversion table: the text of a HEX file and what IspLoadImage must leave in the
// context for it. Rows are filled by position, so a new field belongs at the end with a default,
// as folder has, or every row has to change.
struct HexCase {
    const char* name;
    std::string text;
    // The outcome code. In this table 0 is success, 6 a path that cannot be read as a file, 7
    // nothing to program, 8 text that breaks the record format and 9 an address outside the
    // image's window.
    int result;
    // Compared on failure too: DataBelowImageBase ends with code 9 and still expects 0x40000000,
    // because the linear record came before the refused data.
    uint32_t imageBase;
    // The size after padding to a multiple of 4. It is compared for rows with result 0; in a
    // failing row the number has no effect.
    uint32_t imageSize;
    // Like the base, compared whatever the result: NoDataRecords fails with 7 but still expects
    // the 0x10 that its start record gave.
    uint32_t startAddress;
    std::map<uint32_t, std::vector<uint8_t>> bytesAt;  // image offset -> expected bytes
    std::vector<std::string> messages;                 // each must have been written;
                                                       // "FILE" stands for the file's path
    bool folder = false;  // the path names a folder, not a file holding text
};

// Exactly one 32-bit word, so an image that ends with it on an aligned address needs no padding
// and its size can be read straight from the row: offset 0x100 gives 0x104.
const std::vector<uint8_t> k1234 = {0x01, 0x02, 0x03, 0x04};

// Each row becomes a test of its own, named by its first field, so names must be unique and made
// of letters and digits. Expected checksums can be worked out by hand: for 04 0000 00 01020304 the
// bytes add up to 0x0E, and 0x100 - 0x0E is the 0xF2 that WrongChecksumRefused names.
std::vector<HexCase> HexCases() {
    std::string lfOnly = HexRecord(0, 0, k1234, "\n") + HexRecord(1, 0, {}, "\n");
    // The window rows sit on both sides of the 4 MiB limit. Upper half 0x003F with offset 0x0010
    // lands at 0x3F0010 and is accepted, while 0x0040 means 0x400000, the first address outside,
    // and gives 9. Only the start of a record is held to the limit: two bytes at 0x3FFFFF end at
    // 0x400001, and padding makes the size 0x400004.
    return {
        {"CrLfLineEnds", HexData(0, k1234) + HexEnd(), 0, 0, 4, 0, {{0, k1234}}, {}},
        {"LfLineEnds", lfOnly, 0, 0, 4, 0, {{0, k1234}}, {}},
        {"EmptyLinesBetweenRecords",
         "\r\n\n" + HexData(0, k1234) + "\r\n\r\n\n" + HexEnd(),
         0,
         0,
         4,
         0,
         {{0, k1234}},
         {}},
        {"LowerCaseDigits",
         ":04000000deadbeefc4\r\n:00000001ff\r\n",
         0,
         0,
         4,
         0,
         {{0, {0xDE, 0xAD, 0xBE, 0xEF}}},
         {}},
        // The reader is strict: a damaged or doubtful file never reaches a unit's flash.
        {"TextAfterEndOfFileRefused",
         HexData(0, k1234) + HexEnd() + "this is not hex\r\n" +
             HexData(0, {9, 9, 9, 9, 9, 9, 9, 9}),
         8,
         0,
         4,
         0,
         {},
         {"Line 3: text after the end-of-file record\n"}},
        {"WrongChecksumRefused",
         ":0400000001020304FF\r\n" + HexEnd(),
         8,
         0,
         4,
         0,
         {},
         {"Line 1: checksum 0xFF is wrong (0xF2 expected)\n"}},
        {"LinearWindowSetsBase",
         HexValue(4, 0x4000) + HexData(0, k1234) + HexEnd(),
         0,
         0x40000000,
         4,
         0,
         {{0, k1234}},
         {}},
        {"LinearRecordInSameWindowAccepted",
         HexData(0, k1234) + HexValue(4, 0x003F) + HexData(0x0010, k1234) + HexEnd(),
         0,
         0,
         0x3F0014,
         0,
         {{0, k1234}, {0x3F0010, k1234}},
         {}},
        {"LinearRecordInOtherWindowRefused",
         HexData(0, k1234) + HexValue(4, 0x0040) + HexData(0, k1234) + HexEnd(),
         9,
         0,
         4,
         0,
         {},
         {"New Extended Linear Address Record [04] out of memory range\n",
          "Current Memory starts at: 0x00000000, new Address is: 0x00400000"}},
        {"DataWithoutLinearRecordHasBaseZero",
         HexData(0x0100, k1234) + HexEnd(),
         0,
         0,
         0x104,
         0,
         {{0x100, k1234}, {0, std::vector<uint8_t>(0x100, 0xFF)}},
         {}},
        // The offset replaces the low 16 bits of the segment address; it is not added.
        {"ExtendedSegmentAddress",
         HexValue(2, 0x1000) + HexData(0x0010, k1234) + HexEnd(),
         0,
         0,
         0x10014,
         0,
         {{0x10010, k1234}},
         {}},
        {"ZeroLengthSegmentRecordRefused",
         HexRecord(2, 0x1234, {}) + HexData(0x0000, k1234) + HexEnd(),
         8,
         0,
         0,
         0,
         {},
         {"Line 1: record type 2 must have 2 data bytes, not 0\n"}},
        {"StartSegmentAddressKeepsNoStart",
         HexValue(5, 0x250) + HexValue(3, 0x00001234) + HexData(0, k1234) + HexEnd(),
         0,
         0,
         0x120004,
         0x250,
         {{0x120000, k1234}},
         {}},
        {"StartLinearAddress",
         HexData(0, k1234) + HexValue(5, 0x250) + HexEnd(),
         0,
         0,
         4,
         0x250,
         {},
         {"Start Address = 0x     250\n"}},
        {"ZeroLengthDataRecordRaisesSize",
         HexData(0, k1234) + HexData(0x10, {}) + HexEnd(),
         0,
         0,
         0x10,
         0,
         {{0, {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}}},
         {"Image size now: 16\n"}},
        // A record written over earlier ones wins, as Intel HEX has it; the trace names
        // both lines and the bytes, also across other records and windows.
        {"LaterRecordWins",
         HexData(0, k1234) + HexData(0x10, k1234) + HexData(2, {3, 9}) + HexEnd(),
         0,
         0,
         0x14,
         0,
         {{0, {1, 2, 3, 9}}},
         {"Line 3 writes 0x00000002..0x00000003 over what line 1 wrote\n"}},
        {"OverlapNamesTheWholeAddress",
         HexValue(4, 0x4000) + HexData(0x10, k1234) + HexValue(4, 0x4001) + HexData(0, k1234) +
             HexValue(4, 0x4000) + HexData(0x13, {9}) + HexEnd(),
         0,
         0x40000000,
         0x10004,
         0,
         {{0x10, {1, 2, 3, 9}}},
         {"Line 6 writes 0x40000013..0x40000013 over what line 2 wrote\n"}},
        // As boot loaders ship: the last record puts a version word over the end of the code.
        {"VersionWordOverEndOfCode",
         HexData(0x7FF0, isptest::PatternBytes(0x7FF0, 16)) + HexData(0x7FFE, {0x05, 0x02}) +
             HexEnd(),
         0,
         0,
         0x8000,
         0,
         {{0x7FFE, {0x05, 0x02}}},
         {"Line 2 writes 0x00007FFE..0x00007FFF over what line 1 wrote\n"}},
        {"OverlapOfTwoEarlierRecordsNamesEach",
         HexData(0, {1, 2}) + HexData(2, {3, 4}) + HexData(1, {8, 9}) + HexEnd(),
         0,
         0,
         4,
         0,
         {{0, {1, 8, 9, 4}}},
         {"Line 3 writes 0x00000001..0x00000001 over what line 1 wrote\n",
          "Line 3 writes 0x00000002..0x00000002 over what line 2 wrote\n"}},
        {"SameBytesWrittenTwiceAccepted",
         HexData(0, k1234) + HexData(2, {3, 4}) + HexData(0, k1234) + HexEnd(),
         0,
         0,
         4,
         0,
         {{0, k1234}},
         {}},
        {"UnalignedSizePaddedWithErasedBytes",
         HexData(0, {1, 2, 3, 4, 5}) + HexEnd(),
         0,
         0,
         8,
         0,
         {{0, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}}},
         {"Warning:  data not aligned to 32 bits, padded (length was 5, now 8)\n"}},
        // Nothing to program is refused before the download can erase anything.
        {"NoDataRecords", HexValue(5, 0x10) + HexEnd(), 7, 0, 0, 0x10, {}, {}},
        {"EmptyFile", "", 7, 0, 0, 0, {}, {"FILE: is empty\n"}},
        {"Folder", "", 6, 0, 0, 0, {}, {"FILE: is a directory\n"}, true},
        {"UnknownRecordTypeRefused",
         HexRecord(6, 0, {1, 2}) + HexData(0, k1234) + HexEnd(),
         8,
         0,
         0,
         0,
         {},
         {"Line 1: unknown record type 6\n"}},
        {"BadDigitRefused",
         ":0400000001G20304C4\r\n" + HexEnd(),
         8,
         0,
         0,
         0,
         {},
         {"Line 1: not a hexadecimal digit: 'G' (0x47) at column 12\n"}},
        {"BadDigitInAddressValueRefused",
         ":0200000400G1F9\r\n" + HexData(0, k1234) + HexEnd(),
         8,
         0,
         0,
         0,
         {},
         {}},
        {"SpaceBeforeRecord",
         HexData(0, k1234) + " " + HexEnd(),
         8,
         0,
         4,
         0,
         {},
         {"Missing start of record (':') wrong byte   / 20\n"}},
        {"TabBeforeRecord",
         "\t" + HexData(0, k1234),
         8,
         0,
         0,
         0,
         {},
         {"Missing start of record (':') wrong byte \t / 09\n"}},
        {"EndOfFileCharacter",
         HexData(0, k1234) + "\x1A",
         8,
         0,
         4,
         0,
         {},
         {"Missing start of record (':') wrong byte \x1A / 1A\n"}},
        {"RecordCutShortByEndOfText",
         HexData(0, k1234) + ":0400100001",
         8,
         0,
         4,
         0,
         {},
         {"Line 2: record length 4 does not match its 0 data bytes\n"}},
        {"MissingEndOfFileRecord",
         HexData(0, k1234),
         8,
         0,
         4,
         0,
         {},
         {"Line 2: the end-of-file record is missing\n"}},
        // A segment address below the base that a linear record set.
        {"DataBelowImageBase",
         HexValue(4, 0x4000) + HexValue(2, 0x1000) + HexData(0, k1234) + HexEnd(),
         9,
         0x40000000,
         0,
         0,
         {},
         {"Data record at 0x00010000 outside memory range starting at 0x40000000\n"}},
        // Segment records reach any address; data must still start in the 4 MiB window.
        {"DataBeyondWindow",
         HexValue(3, 0x00FFFFFF) + HexData(0xFF00, k1234) + HexEnd(),
         9,
         0,
         0,
         0,
         {},
         {"Data record at 0xFFFFFF00 outside memory range starting at 0x00000000\n"}},
        {"DataAtLastByteOfWindow",
         HexValue(4, 0x003F) + HexRecord(0, 0xFFFF, {0xAA, 0xBB}) + HexEnd(),
         0,
         0,
         0x400004,
         0,
         {{0x3FFFFF, {0xAA, 0xBB, 0xFF, 0xFF, 0xFF}}},
         {}},
    };
}

class HexLoad : public testing::TestWithParam<HexCase> {};

// Runs one row through the loader and compares the result in stages: the code first, then base and
// start, then size and slack for a success, and last the listed bytes and messages.
TEST_P(HexLoad, ConvertsAsSpecified) {
    const HexCase& c = GetParam();
    TempDir dir;
    ContextFixture fx;
    // A folder row hands the loader the temporary directory itself, and its text is not used.
    fx.context.hexFilePath = c.folder ? dir.Path() : dir.Write("image.hex", c.text);
    DebugCapture debug(fx.context, 3);  // below 4: no debugout.bin
    // Stops the row here on a wrong code, since the later checks would then compare the remains of
    // a different outcome.
    ASSERT_EQ(IspLoadImage(fx.context).code, static_cast<uint32_t>(c.result));
    EXPECT_EQ(fx.context.imageBase, c.imageBase);
    EXPECT_EQ(fx.context.startAddress, c.startAddress);
    if (c.result == 0) {
        EXPECT_EQ(fx.context.imageSize, c.imageSize);
        // Everything past the image reads as erased flash, as far as the download reads.
        ASSERT_GE(fx.context.image.size(), size_t{c.imageSize} + kIspImageReadSlack);
        // Covers the kIspImageReadSlack bytes from imageSize on. The size check above has to come
        // first, because the index would otherwise run past the vector when the loader left no
        // slack.
        for (size_t i = c.imageSize; i < size_t{c.imageSize} + kIspImageReadSlack; ++i) {
            ASSERT_EQ(fx.context.image[i], 0xFF) << "offset " << i;
        }
    }
    // Runs for failures as well, but the failing rows list no bytes. Offsets count from the
    // image's base, not from address 0: in OverlapNamesTheWholeAddress, offset 0x10 is address
    // 0x40000010.
    for (const auto& [offset, bytes] : c.bytesAt) {
        // Guards the iterators below, which must not be moved past the end. The slack counts here:
        // DataAtLastByteOfWindow reads five bytes from 0x3FFFFF, the last of them at 0x400004, one
        // past the padded size.
        ASSERT_GE(fx.context.image.size(), offset + bytes.size());
        const auto begin = fx.context.image.begin() + static_cast<std::ptrdiff_t>(offset);
        std::vector<uint8_t> got(begin, begin + static_cast<std::ptrdiff_t>(bytes.size()));
        EXPECT_EQ(got, bytes) << "at offset " << offset;
    }
    // Taken by value because the placeholder is replaced in the copy; the row itself is const.
    for (std::string message : c.messages) {
        // The path is known only once the temporary directory exists, so the table cannot hold it.
        // "FILE: is empty" becomes the path followed by ": is empty".
        if (message.starts_with("FILE")) {
            message.replace(0, 4, fx.context.hexFilePath);
        }
        EXPECT_TRUE(debug.Has(message)) << "missing message: " << message;
    }
}

// The generator turns the row's name into the test's suffix, so a failure shows as
// Records/HexLoad.ConvertsAsSpecified/WrongChecksumRefused instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Records, HexLoad, testing::ValuesIn(HexCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Loads the same file at two levels: 3 gives the progress lines but not the fields of each record,
// and 0 gives nothing at all.
TEST(HexLoadMessages, RecordDetailAndProgressAtTheirLevels) {
    TempDir dir;
    ContextFixture fx;
    fx.context.hexFilePath = dir.Write("image.hex", HexData(0x20, k1234) + HexEnd());
    {
        // Each capture has its own block, so the first one is gone before the second sets another
        // level on the same context.
        DebugCapture debug(fx.context, 3);
        ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
        std::string path = fx.context.hexFilePath;
        EXPECT_TRUE(debug.Has("File " + path + ":\n\tloaded...\n"));
        EXPECT_TRUE(debug.Has("Converting file " + path + " to binary format...\n"));
        // Data at 0x20 with 4 bytes ends at 0x24, which is 36; the gap below it counts towards the
        // size.
        EXPECT_TRUE(debug.Has("Image size now: 36\n"));
        EXPECT_TRUE(debug.Has("\tconverted to binary format...\n"));
        EXPECT_TRUE(debug.Has("\timage size : 36\n"));
        // The length of the data record, which would appear from level 4 on, as the next test
        // shows.
        EXPECT_FALSE(debug.Has("RecordLength = 04\n"));
    }
    {
        DebugCapture debug(fx.context, 0);
        ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
        EXPECT_TRUE(debug.Messages().empty());
    }
}

// The counterpart at level 4: every field of a record is traced, and the converted image is also
// written to the path that the trace holds.
TEST(HexLoadMessages, LevelFourWritesRecordDetailAndDebugImage) {
    TempDir dir;
    ContextFixture fx;
    fx.context.hexFilePath = dir.Write("image.hex", HexData(0x1234, {0xAB}) + HexEnd());
    {
        DebugCapture debug(fx.context, 4);
        // Must be set before the load, which writes the file while it runs. Inside the temporary
        // directory it cannot collide with another test's file.
        fx.context.trace.debugImagePath = dir.Path() + "/converted.bin";
        EXPECT_EQ(IspLoadImage(fx.context).code, 0u);
        EXPECT_TRUE(debug.Has("RecordLength = 01\n"));
        EXPECT_TRUE(debug.Has("RecordAddress = 1234\n"));
        EXPECT_TRUE(debug.Has("RealAddress = 00001234\n"));
        EXPECT_TRUE(debug.Has("RecordType = 00\n"));
    }
    // Where the trace says, and nowhere else: not under a fixed name in the current folder.
    EXPECT_FALSE(std::filesystem::exists("debugout.bin"));
    std::ifstream written(dir.Path() + "/converted.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
    // One byte at 0x1234 makes 0x1235 bytes. The padded image would have 0x1238, so this also
    // fixes the point at which the file is written.
    ASSERT_EQ(bytes.size(), 0x1235u);  // the converted size, before the padding
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x1234]), 0xAB);
    // The gap below the first data byte is in the file too, filled as erased flash.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
}

// Checks both halves of the outcome: the code, which tells the load failures apart, and the kind,
// which the missing file shares with the file without a length below.
TEST(HexLoadFailures, MissingFileGivesSix) {
    ContextFixture fx;
    fx.context.hexFilePath = "/nonexistent/image.hex";
    DebugCapture debug(fx.context, 1);
    Outcome outcome = IspLoadImage(fx.context);
    EXPECT_EQ(outcome.code, kIspLoadCannotOpen);
    EXPECT_EQ(outcome.kind, OutcomeKind::ImageUnreadable);
    EXPECT_TRUE(debug.Has("Can't _open file /nonexistent/image.hex\n"));
}

TEST(HexLoadFailures, FileWithoutLengthGivesSeven) {
    // A pipe opens like a file but cannot seek to its end.
    int ends[2];
    // Both ends stay open until the load is over. Opening a pipe for reading waits for a writer,
    // so closing ends[1] earlier could leave the loader hanging in its open.
    ASSERT_EQ(pipe(ends), 0);
    ContextFixture fx;
    // Linux offers an open descriptor as a path here, which lets the loader open the pipe by name
    // like any other file.
    fx.context.hexFilePath = "/proc/self/fd/" + std::to_string(ends[0]);
    DebugCapture debug(fx.context, 1);
    Outcome outcome = IspLoadImage(fx.context);
    EXPECT_EQ(outcome.code, kIspLoadNoLength);
    EXPECT_EQ(outcome.kind, OutcomeKind::ImageUnreadable);
    // The -1 is the failed length itself, so the trace tells this case from an empty file, which
    // ends with code 7 as well.
    EXPECT_TRUE(debug.Has("\nFileLength = -1 !?!\n"));
    close(ends[0]);
    close(ends[1]);
}

// Sanitizer allocators refuse such a request outright instead of failing it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ISP_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(ISP_TEST_SANITIZED_ALLOCATOR)
TEST(HexLoadFailures, FileTooLargeForMemoryGivesOwnCode) {
    // A sparse file that claims far more bytes than any machine can hold.
    TempDir dir;
    // Creates the empty file first, because truncate changes the length of an existing file and
    // does not make one.
    std::string path = dir.Write("huge.hex", "");
    // 2 to the power of 43 is 8 TiB. The shift is done in off_t since it would overflow an int. A
    // file system with a lower limit on file size refuses the call, and the test is then skipped,
    // not failed.
    if (truncate(path.c_str(), off_t{1} << 43) != 0) {
        GTEST_SKIP() << "file system has no room for a sparse file that large";
    }
    ContextFixture fx;
    fx.context.hexFilePath = path;
    DebugCapture debug(fx.context, 1);
    Outcome outcome = IspLoadImage(fx.context);
    EXPECT_EQ(outcome.code, kIspLoadOutOfMemory);
    EXPECT_EQ(outcome.kind, OutcomeKind::OutOfMemory);
    EXPECT_TRUE(debug.Has("Not enough memory to load file " + path + "\n"));
}
#endif

TEST(HexLoadRaw, UnconvertedFileIsTheImage) {
    TempDir dir;
    ContextFixture fx;
    // Switches the conversion off, so the file's bytes are taken as they are, with no records and
    // no checksums.
    fx.context.convertHex = 0;
    fx.context.hexFilePath = dir.Write("image.bin", std::string("\x01\x02\x03\x04\x05", 5));
    ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
    // Padding applies to raw files too: 5 bytes become 8, with the file's last byte at index 4 and
    // erased bytes from index 5.
    EXPECT_EQ(fx.context.imageSize, 8u);
    EXPECT_EQ(fx.context.image[4], 0x05);
    EXPECT_EQ(fx.context.image[5], 0xFF);
}

// Two loads through one context. The first leaves base 0x40000000, start address 7 and four bytes,
// and the second file sets none of these except byte 0, so any value that survives shows up.
TEST(HexLoadRaw, LoadStartsFromNothing) {
    TempDir dir;
    ContextFixture fx;
    fx.context.hexFilePath =
        dir.Write("a.hex", HexValue(4, 0x4000) + HexData(0, k1234) + HexValue(5, 7) + HexEnd());
    ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
    fx.context.hexFilePath = dir.Write("b.hex", HexData(0, {9}) + HexEnd());
    ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
    EXPECT_EQ(fx.context.imageBase, 0u);
    EXPECT_EQ(fx.context.startAddress, 0u);
    EXPECT_EQ(fx.context.imageSize, 4u);
    // Held 0x02 after the first load; 0xFF shows that the old image was cleared and not just
    // written over.
    EXPECT_EQ(fx.context.image[1], 0xFF);
}

// The firmware image's shape: windows 0 to 6, the gap at 0x1668..0x2FFF, size 0x679B0.
TEST(HexLoadShape, FirmwareShapedImage) {
    TempDir dir;
    ContextFixture fx;
    std::vector<isptest::HexSegment> segments;
    // The helper also hands back the segments it wrote, which serve below as the expected
    // contents.
    fx.context.hexFilePath = dir.Write("fw.hex", isptest::FirmwareShapedHex(&segments));
    ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
    EXPECT_EQ(fx.context.imageBase, 0u);
    EXPECT_EQ(fx.context.imageSize, 0x679B0u);
    EXPECT_EQ(fx.context.startAddress, 0x250u);
    for (uint32_t a = 0x1668; a < 0x3000; ++a) {
        ASSERT_EQ(fx.context.image[a], 0xFF);
    }
    // Together with the gap check this compares the data at its own addresses, so a segment placed
    // in the wrong 64 KiB window is found even when the total size is right.
    for (const auto& segment : segments) {
        ASSERT_TRUE(std::equal(segment.bytes.begin(), segment.bytes.end(),
                               fx.context.image.begin() + segment.address));
    }
}

// Runs a converter through the shell and returns the file it wrote. A command that fails or is not
// installed gives an empty vector, so callers must check for that before they compare. The command
// itself has to name the same output path.
std::vector<uint8_t> RunOracle(const std::string& command, const std::string& output) {
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(output, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// The firmware image that the program carries.
TEST(HexLoadShape, BuiltInFirmwareImage) {
    ContextFixture fx;
    fx.context.hexFilePath = ZANFER_SOURCE_DIR "/resources/firmware/6800-3.17.17-614.hex";
    ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
    EXPECT_EQ(fx.context.imageBase, 0u);
    EXPECT_EQ(fx.context.imageSize, 0x679B0u);
    for (uint32_t a = 0x1668; a < 0x3000; ++a) {
        ASSERT_EQ(fx.context.image[a], 0xFF) << "gap byte " << a;
    }
    TempDir dir;
    std::string out = dir.Path() + "/fw.bin";
    // The size 0x679B0 is a multiple of 4, so the loader adds no padding and objcopy's output can
    // be compared over its full length without trimming either side.
    auto objcopy = RunOracle(
        "objcopy -I ihex -O binary --gap-fill 0xFF " + fx.context.hexFilePath + " " + out, out);
    ASSERT_EQ(objcopy.size(), 0x679B0u);
    EXPECT_TRUE(std::equal(objcopy.begin(), objcopy.end(), fx.context.image.begin()));
}

// Property check against independent converters on generated images with gaps.
class HexOracle : public testing::TestWithParam<unsigned> {};

// Makes 1 to 8 segments of 1 to 5000 bytes with gaps of 0 to 69999 between them, where 0 makes two
// segments adjacent. The highest possible end is 8 * 5000 + 7 * 69999 = 529993, well inside the 4
// MiB window, so no generated image is refused for its addresses.
std::vector<isptest::HexSegment> RandomSegments(std::mt19937& random) {
    std::vector<isptest::HexSegment> segments;
    uint32_t address = 0;  // both oracles and the loader then agree where byte 0 is
    int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
        size_t length = 1 + random() % 5000;
        segments.push_back({address, isptest::PatternBytes(address ^ random(), length)});
        address += static_cast<uint32_t>(length) + static_cast<uint32_t>(random() % 70000);
    }
    std::shuffle(segments.begin(), segments.end(), random);  // order does not matter
    return segments;
}

// Every second image ends with a run of other bytes written over part of the data:
// there the order matters, and the later record wins, in srec_cat as here.
void OverwriteSome(std::mt19937& random, std::vector<isptest::HexSegment>& segments) {
    const isptest::HexSegment& victim = segments[random() % segments.size()];
    // Both draws stay inside the victim: with 10 bytes and from = 7, length is 1 to 3. At least
    // one byte is overwritten each time.
    size_t from = random() % victim.bytes.size();
    size_t length = 1 + random() % (victim.bytes.size() - from);
    std::vector<uint8_t> other(victim.bytes.begin() + static_cast<long>(from),
                               victim.bytes.begin() + static_cast<long>(from + length));
    // The complement differs from the covered byte in every case, 0x12 becoming 0xED, so a
    // converter that let the earlier record win could not agree by chance.
    for (uint8_t& byte : other) {
        byte = static_cast<uint8_t>(~byte);
    }
    // Added at the end, so its records come last in the file. The new segment is built before the
    // vector grows; afterwards the reference victim may dangle and must not be used.
    segments.push_back({victim.address + static_cast<uint32_t>(from), std::move(other)});
}

TEST_P(HexOracle, FlatImageAgreesWithObjcopyAndSrecCat) {
    // The test parameter is the seed, so a failing image can be made again by running that one
    // parameter.
    std::mt19937 random(GetParam());
    auto segments = RandomSegments(random);
    const bool overlapping = GetParam() % 2 == 0;
    // Has to follow the shuffle inside RandomSegments; an overwriting segment moved to the front
    // would be the one that loses.
    if (overlapping) {
        OverwriteSome(random, segments);
    }
    size_t recordBytes = 1 + random() % 40;
    TempDir dir;
    std::string hex = dir.Write("in.hex", isptest::HexImage(segments, recordBytes, true, 0x1C));
    ContextFixture fx;
    fx.context.hexFilePath = hex;
    ASSERT_EQ(IspLoadImage(fx.context).code, 0u);
    uint32_t size = fx.context.imageSize;
    ASSERT_EQ(size % 4, 0u);
    IspFlatImage flat;
    std::ifstream text(hex, std::ios::binary);
    // Converts the same text a second time without the context, to read the list of overlaps. It
    // must be empty for odd seeds and filled for even ones.
    ASSERT_TRUE(
        IspConvertHexText(std::string(std::istreambuf_iterator<char>(text), {}), flat).IsOk());
    EXPECT_EQ(flat.overlaps.empty(), !overlapping);

    auto objcopy = RunOracle(
        "objcopy -I ihex -O binary --gap-fill 0xFF " + hex + " " + dir.Path() + "/objcopy.bin",
        dir.Path() + "/objcopy.bin");
    char range[64];
    // The fill range runs from 0 up to, but not including, size, so srec_cat fills both the gaps
    // and the padding at the end, and its output has to be exactly size bytes long.
    std::snprintf(range, sizeof range, " 0 0x%X", size);
    // srec_cat refuses bytes written twice differently unless told to warn (to a file
    // no one reads here) and take the later ones.
    auto srec =
        RunOracle("srec_cat -contradictory-bytes=warning " + hex + " -Intel -fill 0xFF" + range +
                      " -o " + dir.Path() + "/srec.bin -Binary 2>" + dir.Path() + "/srec.log",
                  dir.Path() + "/srec.bin");
    ASSERT_FALSE(objcopy.empty()) << "objcopy failed";
    ASSERT_EQ(srec.size(), size) << "srec_cat failed";

    // objcopy ends at the last data byte; the loader pads to a word with erased bytes.
    ASSERT_LE(objcopy.size(), size);
    // Padding adds at most 3 bytes. A loader that rounded 8 up to 12 would fail here, since 8 + 4
    // is not greater than 12.
    ASSERT_GT(objcopy.size() + 4, size);
    objcopy.resize(size, 0xFF);
    // Leaves out the read slack behind the image, which neither converter writes.
    std::vector<uint8_t> image(fx.context.image.begin(), fx.context.image.begin() + size);
    // objcopy makes a section of each run of adjacent records and lays overlapping
    // sections out in its own order, not the file's: it is no judge of records written
    // over others.
    if (!overlapping) {
        EXPECT_TRUE(image == objcopy) << "differs from objcopy";
    }
    EXPECT_TRUE(image == srec) << "differs from srec_cat";
}

// The upper bound is not included: seeds 1 to 12, of which the six even ones overwrite data.
INSTANTIATE_TEST_SUITE_P(GeneratedImages, HexOracle, testing::Range(1u, 13u));

}  // namespace
