#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace pilotrix {

// More record text than this, from a record file or made from an ELF file,
// is refused: no kit holds it, and the download holds it in memory.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20;

// Checks a program file line by line before anything goes to the kit. A
// file whose first line is an S-record or an Intel HEX record is a record
// file: then every line must be a well-formed record of that format, the
// format the kit loads, with the end record present and only empty lines
// after it. Any other text is no record file and is not judged here.
class RecordCheck {
public:
    enum class Format : std::uint8_t { SRecords, IntelHex };

    explicit RecordCheck(Format kitLoads) : kitLoads_(kitLoads) {}

    // The next line of the file, without its end; false once a fault is found.
    bool Line(BytesView line);
    // After the file's last line: the first fault, as "line N: what".
    std::optional<std::string> Fault();

    bool IsRecordFile() const { return format_.has_value(); }

private:
    std::optional<std::string> CheckSRecord(BytesView line);
    std::optional<std::string> CheckIntelHex(BytesView line);

    Format kitLoads_;
    std::optional<Format> format_;
    std::uint64_t line_ = 0;
    std::uint64_t dataRecords_ = 0;  // S1/S2/S3 so far, for a count record
    std::uint64_t endLine_ = 0;      // the end record's line, 0 before it
    std::optional<std::string> fault_;
};

}  // namespace pilotrix
