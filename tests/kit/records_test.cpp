/*
 * Checks the text side and the memory side of a program image: parseRecord on Motorola S-records
 * and Intel HEX lines, formatSRecord by parsing its output again, and MemoryImage with its CRC.
 * Valid lines are compared field by field, broken ones by the exact error they give.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/kit/memory_image.h"
#include "sim/kit/records.h"

namespace pilotrix::kit {
namespace {

using Bytes = std::vector<std::uint8_t>;

// address holds whatever number the record carries: a load address, the entry, the count of S5 and
// S6, or the base set by an extended-address record.
struct GoodCase {
    std::string line;
    RecordType type;
    int typeDigit;
    std::uint32_t address;
    Bytes data;
};

TEST(RecordParse, AcceptsEveryRecordType) {
    // Worked bases: type 02 shifts its 0x1000 left by 4 to 0x10000, type 04 shifts 0xFFFF left by
    // 16, and type 03 adds 0x1234 * 16 and 0x5678 to get 0x179B8.
    const std::vector<GoodCase> cases = {
        {"S00600004844521B", RecordType::Header, 0, 0, {'H', 'D', 'R'}},
        {"S1060100010203F2", RecordType::Data, 1, 0x0100, {1, 2, 3}},
        {"S2060100000102F5", RecordType::Data, 2, 0x010000, {1, 2}},
        {"S30601020304AA45", RecordType::Data, 3, 0x01020304, {0xAA}},
        {"s1060100010203f2", RecordType::Data, 1, 0x0100, {1, 2, 3}},
        {"S5030003F9", RecordType::Count, 5, 3, {}},
        {"S604000010EB", RecordType::Count, 6, 16, {}},
        {"S70500010000F9", RecordType::End, 7, 0x00010000, {}},
        {"S804FF0000FC", RecordType::End, 8, 0xFF0000, {}},
        {"S9034000BC", RecordType::End, 9, 0x4000, {}},
        {":03400000010203B7", RecordType::Data, 0, 0x4000, {1, 2, 3}},
        {":00000001FF", RecordType::End, 1, 0, {}},
        {":020000021000EC", RecordType::ExtSegment, 2, 0x10000, {0x10, 0x00}},
        {":0400000312345678E5", RecordType::StartAddress, 3, 0x12340 + 0x5678, {0x12, 0x34, 0x56, 0x78}},
        {":02000004FFFFFC", RecordType::ExtLinear, 4, 0xFFFF0000, {0xFF, 0xFF}},
        {":0400000500010000F6", RecordType::StartAddress, 5, 0x00010000, {0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ParseResult r = parseRecord(c.line);
        ASSERT_TRUE(r.ok()) << describe(r.error);
        EXPECT_EQ(r.record.type, c.type);
        EXPECT_EQ(r.record.typeDigit, c.typeDigit);
        EXPECT_EQ(r.record.address, c.address);
        EXPECT_EQ(r.record.data, c.data);
    }
}

TEST(RecordParse, RefusesBrokenRecords) {
    // The length, type and field cases carry a correct checksum, so only the named fault can
    // refuse them: the bytes of S1070100010203F1 sum to 0x0E, which gives 0xF1, but the count 7
    // promises one byte more than follows.
    const std::vector<std::pair<std::string, RecordError>> cases = {
        {"", RecordError::Empty},
        {"X1060100010203F2", RecordError::BadStart},
        {"S1060100010203F", RecordError::OddLength},
        {":03400000010203B", RecordError::OddLength},
        {"S106010001G203F2", RecordError::BadHexDigit},
        {":03400000010Z03B7", RecordError::BadHexDigit},
        {"S1060100010203F3", RecordError::BadChecksum},
        {":03400000010203B8", RecordError::BadChecksum},
        {"S1070100010203F1", RecordError::LengthMismatch},
        {":04400000010203B6", RecordError::LengthMismatch},
        {"S4030000FC", RecordError::UnknownType},
        {"SX030000FC", RecordError::UnknownType},
        {":00000006FA", RecordError::UnknownType},
        {"S1", RecordError::TooShort},
        {"S", RecordError::TooShort},
        {":0000", RecordError::TooShort},
        {"S10200FD", RecordError::TooShort},  // count covers less than an address
        {"S9050000AABB95", RecordError::BadField},
        {":0300000200000FEC", RecordError::BadField},
        {":01000001AA54", RecordError::BadField},
        {"S1" + std::string(700, '0'), RecordError::TooLong},
    };
    for (const auto& [line, error] : cases) {
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_EQ(parseRecord(line).error, error) << describe(parseRecord(line).error);
    }
}

TEST(RecordFormat, WrittenRecordsParseBackToTheSameContent) {
    const Bytes data = {0x00, 0x7F, 0x80, 0xFF, 0x42};
    const std::vector<std::pair<int, std::uint32_t>> cases = {
        {0, 0}, {1, 0xBEEF}, {2, 0xFF0010}, {3, 0x80001234}, {7, 0x10000}, {8, 0xFF0000}, {9, 0x4000}};
    for (const auto& [type, address] : cases) {
        // Types 7 to 9 are end records, which carry an address but no data; S9 with data is
        // refused above.
        const bool end = type >= 7;
        const std::string line = formatSRecord(type, address, end ? Bytes{} : data);
        SCOPED_TRACE(line);
        ParseResult r = parseRecord(line);
        ASSERT_TRUE(r.ok()) << describe(r.error);
        EXPECT_EQ(r.record.typeDigit, type);
        EXPECT_EQ(r.record.address, address);
        EXPECT_EQ(r.record.data, end ? Bytes{} : data);
    }
    // A round trip would miss an error shared by writer and parser, so one line is checked as
    // text: 0x03 + 0x40 = 0x43, and its complement is 0xBC.
    EXPECT_EQ(formatSRecord(9, 0x4000, {}), "S9034000BC");
}

TEST(MemoryImageTest, CrcMatchesTheStandardCheckValueAndSkipsGaps) {
    const std::string check = "123456789";
    const Bytes bytes(check.begin(), check.end());
    EXPECT_EQ(crc32(bytes), 0xCBF43926u);
    // The second argument continues an earlier CRC: "1234" and then "56789" must give the CRC of
    // all nine digits.
    EXPECT_EQ(crc32(Bytes(bytes.begin() + 4, bytes.end()), crc32(Bytes(bytes.begin(), bytes.begin() + 4))),
              0xCBF43926u);

    MemoryImage image;
    // The later digits go in first, so the CRC matches only if it runs in address order and leaves
    // the gap out.
    image.write(0x2000, Bytes(bytes.begin() + 5, bytes.end()));
    image.write(0x1000, Bytes(bytes.begin(), bytes.begin() + 5));
    EXPECT_EQ(image.size(), 9u);
    EXPECT_EQ(image.crc(), 0xCBF43926u);
    EXPECT_EQ(image.lowest(), 0x1000u);
    EXPECT_EQ(image.highest(), 0x2003u);
    // Both ends are included: 0x1001 to 0x1004 and 0x2000 go, leaving 0x1000 and 0x2001 to 0x2003.
    image.erase(0x1001, 0x2000);
    EXPECT_EQ(image.size(), 4u);
    EXPECT_EQ(image.highest(), 0x2003u);
}

}  // namespace
}  // namespace pilotrix::kit
