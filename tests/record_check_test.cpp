// Program files judged before the kit sees a byte of them.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "download/record_check.h"

namespace pilotrix {
namespace {

using Format = RecordCheck::Format;

// The fault is asked for after the last line has gone in, because some faults show only then, such
// as a file that ends without an end record. Lines are numbered from 1 in the order given here,
// and nullopt means the file passes.
std::optional<std::string> Check(Format kit, const std::vector<std::string>& lines) {
    RecordCheck c(kit);
    for (const std::string& l : lines) c.Line(l);
    return c.Fault();
}

std::vector<std::string> ExampleLines(const char* name) {
    std::ifstream in(std::string(PILOTRIX_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        // getline takes away the LF but not a CR before it. Left on, the CR would be one more byte
        // after the last hex digit, and the record would be judged like the one with a trailing
        // space in the table below.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

TEST(RecordCheck, ExamplesPassOnTheirKitAndAreRefusedOnTheOther) {
    EXPECT_EQ(Check(Format::IntelHex, ExampleLines("blink8.hex")), std::nullopt);
    EXPECT_EQ(Check(Format::SRecords, ExampleLines("blink16.mhx")), std::nullopt);
    EXPECT_EQ(Check(Format::SRecords, ExampleLines("blink32.mhx")), std::nullopt);
    EXPECT_EQ(Check(Format::IntelHex, ExampleLines("blink16.mhx")),
              "line 1: a file of S-records, but this kit loads Intel HEX");
    EXPECT_EQ(Check(Format::SRecords, ExampleLines("blink8.hex")),
              "line 1: a file of Intel HEX, but this kit loads S-records");
    // The checksum worked out from the bytes comes first in the message, the one written in the
    // record second.
    EXPECT_EQ(Check(Format::SRecords, ExampleLines("bad_checksum.mhx")), "line 3: checksum D4, the record says D5");
}

// A fault of nullopt means the lines must pass. Any other value is compared as the whole message,
// so a change of wording or of line counting in RecordCheck has to be made here too.
struct Case {
    const char* name;
    Format kit;
    std::vector<std::string> lines;
    std::optional<std::string> fault;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* o) { *o << c.name; }

class RecordFaults : public ::testing::TestWithParam<Case> {};

TEST_P(RecordFaults, AreNamedWithTheirLine) {
    const Case& c = GetParam();
    EXPECT_EQ(Check(c.kit, c.lines), c.fault);
}

// Records as srec_cat and objcopy write them: S1 data, S9 end; S3 with S7;
// Intel HEX with an extended linear address and a start record.
const std::string kS1 = "S1130000000102030405060708090A0B0C0D0E0F74";
// The length 03 counts two address bytes and the checksum. 03 + 00 + 00 = 03, and its ones'
// complement is FC. In the same way kS1 adds up to 8B and ends in 74.
const std::string kS9 = "S9030000FC";

// Records with a fault other than the checksum mostly carry a matching one, so that the intended
// fault is the one named: S4030000FC is wrong only in its type. S105FFFF0000FC has two data bytes
// from FFFF, one more than a 16-bit address reaches. S2030000FC has length 3, but three address
// bytes and a checksum need 4. In CutMidRecord 13 hex is 19, while 7 bytes follow. An Intel HEX
// checksum is the two's complement: 04 + 01 + 02 + 03 + 04 = 0E gives F2.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordFaults,
    ::testing::Values(
        Case{"S1WithS9", Format::SRecords, {"S00600004844521B", kS1, "S5030001FB", kS9}, std::nullopt},
        Case{"LowerCaseHex", Format::SRecords, {"s1130000000102030405060708090a0b0c0d0e0f74"}, std::nullopt},
        Case{"S3WithS7", Format::SRecords, {"S30900010000DEADBEEFBD", "S70500010000F9"}, std::nullopt},
        Case{"EmptyLinesAfterTheEnd", Format::SRecords, {kS1, kS9, "", ""}, std::nullopt},
        Case{"IntelHexLinear",
             Format::IntelHex,
             {":020000040800F2", ":0400000001020304F2", ":0400000508000000EF", ":00000001FF"},
             std::nullopt},
        Case{"NotARecordFile", Format::SRecords, {"Memory map of blink16", "S1 nonsense"}, std::nullopt},
        Case{"EmptyFile", Format::SRecords, {}, std::nullopt},
        Case{"Checksum", Format::SRecords, {kS1, "S9030000FB"}, "line 2: checksum FC, the record says FB"},
        Case{"IntelHexChecksum",
             Format::IntelHex,
             {":0400000001020304F3", ":00000001FF"},
             "line 1: checksum F2, the record says F3"},
        Case{"CutEndRecord", Format::SRecords, {kS1, "S9030"}, "line 2: an odd number of hex digits"},
        Case{"NoEndRecord", Format::SRecords, {kS1, kS1}, "line 2: the file ends without an end record"},
        Case{"CutMidRecord",
             Format::SRecords,
             {kS1, "S11300100001020304"},
             "line 2: the length field says 19 bytes, the record has 7"},
        Case{"TextAfterTheEnd", Format::SRecords, {kS1, kS9, "", kS1}, "line 4: text after the end record (line 2)"},
        Case{"EmptyLineInTheMiddle", Format::SRecords, {kS1, "", kS9}, "line 2: an empty line before the end record"},
        Case{"NoHexDigit",
             Format::SRecords,
             {"S1130000000102030405060708090A0B0C0D0E0G74"},
             "line 1: 'G' is no hex digit (column 40)"},
        Case{"TrailingSpace", Format::SRecords, {kS1 + " "}, "line 1: byte 0x20 is no hex digit (column 43)"},
        Case{"ReservedType", Format::SRecords, {"S4030000FC"}, "line 1: record type S4 does not exist"},
        Case{"OtherFormatInside", Format::SRecords, {kS1, ":00000001FF"}, "line 2: not an S-record"},
        Case{"WrongCount",
             Format::SRecords,
             {kS1, "S5030002FA", kS9},
             "line 2: the count record says 2 data records, the file has 1"},
        Case{"S1PastItsRange", Format::SRecords, {"S105FFFF0000FC"}, "line 1: the data runs past the S1 address range"},
        Case{"EndWithData", Format::SRecords, {kS1, "S9040000AA51"}, "line 2: an end record carries data"},
        Case{"TooShort", Format::SRecords, {"S2030000FC"}, "line 1: too short for an S2 record"},
        Case{"IntelHexType", Format::IntelHex, {":00000006FA"}, "line 1: record type 06 does not exist"},
        Case{"IntelHexSegmentLength",
             Format::IntelHex,
             {":0300000200000AF1"},
             "line 1: a type 02 record holds 2 bytes, this one 3"},
        Case{"IntelHexSegmentAddress",
             Format::IntelHex,
             {":020010040800E2"},
             "line 1: a type 04 record has address 0000, this one 0010"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pilotrix
