#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pilotrix::kit {

enum class RecordFormat { SRecord, IntelHex };

enum class RecordType {
    Header,        // S0
    Data,          // S1-S3, Intel 00
    Count,         // S5, S6: address holds the count
    End,           // S7-S9 (address = entry), Intel 01
    ExtSegment,    // Intel 02: address holds the new base (segment * 16)
    ExtLinear,     // Intel 04: address holds the new base (upper 16 bits)
    StartAddress,  // Intel 03 (CS * 16 + IP) and 05
};

enum class RecordError {
    None,
    Empty,
    BadStart,  // neither 'S' nor ':'
    OddLength,
    BadHexDigit,
    TooShort,
    LengthMismatch,  // the count field disagrees with the line
    BadChecksum,
    UnknownType,
    BadField,  // a type whose fixed-size field has the wrong size
    TooLong,
    WrongFormat,  // a valid record of the format the kit does not load
};

std::string_view describe(RecordError error);

struct Record {
    RecordFormat format = RecordFormat::SRecord;
    RecordType type = RecordType::Data;
    int typeDigit = 0;  // S-record digit or Intel record type
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

struct ParseResult {
    RecordError error = RecordError::None;
    Record record;
    bool ok() const { return error == RecordError::None; }
};

// Longest line taken as a record: a full 255-byte record with some slack.
inline constexpr std::size_t kMaxRecordLine = 600;

// One record, without its line end. Never throws.
ParseResult parseRecord(std::string_view line);

// "S1" / "S2" / "S3" data records and their end records, as a monitor
// writes them: upper-case hex, checksum appended, no line end.
std::string formatSRecord(int typeDigit, std::uint32_t address, std::span<const std::uint8_t> data);

}  // namespace pilotrix::kit
