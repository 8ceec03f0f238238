/*
 * Checks a record file line by line and keeps the first fault as a text with its line number. Line
 * is fed the lines in order; the first one settles the format, and each later one goes to the
 * checker for that format, which decodes the hex digits and tests length, checksum and type. The
 * line count, the end record's line and the number of data records carry over from call to call.
 * Fault is asked after the last line, since only then can a missing end record be told.
 */
#include "download/record_check.h"

#include <cstdio>
#include <vector>

namespace pilotrix {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only the low byte is printed, so a 16-bit address takes two calls: 0x1234 gives "12" from the
// shifted value and "34" from the whole.
std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xffu);
    return b;
}

// The bytes the hex digits after `from` stand for; an error text if a
// character is no hex digit or a digit is left over.
std::optional<std::string> DecodeHex(BytesView line, std::size_t from, std::vector<unsigned>& bytes) {
    // All characters are tested before any is converted, so the -1 of HexDigit never gets into the
    // bytes below. Columns are reported counting from 1.
    for (std::size_t i = from; i < line.size(); ++i) {
        if (HexDigit(line[i]) < 0) {
            const auto c = static_cast<unsigned char>(line[i]);
            return c > 0x20 && c < 0x7f
                       ? "'" + std::string(1, line[i]) + "' is no hex digit (column " + std::to_string(i + 1) + ")"
                       : "byte 0x" + Hex2(c) + " is no hex digit (column " + std::to_string(i + 1) + ")";
        }
    }
    // The subtraction is unsigned and needs a line at least `from` long; both callers have matched
    // the record's prefix first.
    if ((line.size() - from) % 2 != 0) return std::string("an odd number of hex digits");
    for (std::size_t i = from; i + 1 < line.size(); i += 2)
        bytes.push_back(static_cast<unsigned>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
    return std::nullopt;
}

bool LooksLikeSRecord(BytesView line) { return line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9'; }
bool LooksLikeIntelHex(BytesView line) { return !line.empty() && line[0] == ':'; }

const char* FormatName(RecordCheck::Format f) { return f == RecordCheck::Format::SRecords ? "S-records" : "Intel HEX"; }

}  // namespace

bool RecordCheck::Line(BytesView line) {
    // After a fault further lines are refused unread, so the first fault is the one that stays.
    if (fault_) return false;
    ++line_;
    if (line_ == 1) {
        if (LooksLikeSRecord(line)) format_ = Format::SRecords;
        else if (LooksLikeIntelHex(line)) format_ = Format::IntelHex;
        else return true;  // not a record file: the kit judges it
        if (*format_ != kitLoads_) {
            fault_ = "line 1: a file of " + std::string(FormatName(*format_)) + ", but this kit loads " +
                     FormatName(kitLoads_);
            return false;
        }
    }
    // A first line of neither format leaves format_ empty, and then every later line passes
    // unchecked too.
    if (!format_) return true;
    // Lines count from 1, so 0 means no end record yet. After one, only empty lines are accepted.
    if (endLine_ != 0) {
        if (line.empty()) return true;
        fault_ =
            "line " + std::to_string(line_) + ": text after the end record (line " + std::to_string(endLine_) + ")";
        return false;
    }
    std::optional<std::string> why = line.empty()
                                         ? std::optional<std::string>("an empty line before the end record")
                                         : (*format_ == Format::SRecords ? CheckSRecord(line) : CheckIntelHex(line));
    if (why) {
        fault_ = "line " + std::to_string(line_) + ": " + *why;
        return false;
    }
    return true;
}

// Asking too early stores the missing end record as a fault, and Line then refuses the rest. A
// file of no lines has no format and so no fault.
std::optional<std::string> RecordCheck::Fault() {
    if (!fault_ && format_ && endLine_ == 0)
        fault_ = "line " + std::to_string(line_) + ": the file ends without an end record";
    return fault_;
}

std::optional<std::string> RecordCheck::CheckSRecord(BytesView line) {
    if (!LooksLikeSRecord(line)) return std::string("not an S-record");
    const int type = line[1] - '0';
    // Address bytes of each type; S4 is reserved.
    static constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
    const int addressBytes = kAddressBytes[type];
    if (addressBytes < 0) return "record type S" + std::to_string(type) + " does not exist";
    std::vector<unsigned> b;
    if (auto e = DecodeHex(line, 2, b)) return e;
    if (b.empty()) return std::string("no length field");
    // The length field counts the bytes after itself: address, data and checksum. In "S9030000FC"
    // it is 3 and b holds 4 bytes.
    if (b[0] + 1 != b.size())
        return "the length field says " + std::to_string(b[0]) + " bytes, the record has " +
               std::to_string(b.size() - 1);
    // The 2 are the length and checksum bytes, so an S1 record needs at least 4. This keeps the
    // address loop inside b and the dataBytes subtraction below from wrapping.
    if (b.size() < static_cast<std::size_t>(addressBytes) + 2)
        return "too short for an S" + std::to_string(type) + " record";
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    // Ones' complement of the low byte of the sum, the checksum itself left out. For "S9030000FC"
    // the sum is 03 and its complement FC.
    const unsigned want = ~sum & 0xffu;
    if (want != b.back()) return "checksum " + Hex2(want) + ", the record says " + Hex2(b.back());
    std::uint64_t address = 0;
    for (int i = 0; i < addressBytes; ++i) address = address << 8 | b[1 + i];
    const std::size_t dataBytes = b.size() - 2 - static_cast<std::size_t>(addressBytes);
    switch (type) {
        case 1:
        case 2:
        case 3: {
            // Data may end exactly at the top: for S1 that is 0x10000, so one byte at FFFF passes
            // and two do not. 64 bits are needed because S3 shifts by 32.
            const std::uint64_t top = std::uint64_t{1} << (8 * addressBytes);
            if (address + dataBytes > top) return "the data runs past the S" + std::to_string(type) + " address range";
            ++dataRecords_;
            break;
        }
        case 5:
        case 6:
            if (dataBytes != 0) return "a count record carries data";
            // An S5 or S6 record holds its count in the address field; it is compared with the S1,
            // S2 and S3 records passed so far.
            if (address != dataRecords_)
                return "the count record says " + std::to_string(address) + " data records, the file has " +
                       std::to_string(dataRecords_);
            break;
        case 7:
        case 8:
        case 9:
            if (dataBytes != 0) return "an end record carries data";
            endLine_ = line_;
            break;
        default:  // S0, the header
            break;
    }
    return std::nullopt;
}

std::optional<std::string> RecordCheck::CheckIntelHex(BytesView line) {
    if (!LooksLikeIntelHex(line)) return std::string("not an Intel HEX record");
    std::vector<unsigned> b;
    if (auto e = DecodeHex(line, 1, b)) return e;
    // Length, two address bytes, type and checksum make 5, the size of a record without data; b[1]
    // to b[3] are read below on the strength of this.
    if (b.size() < 5) return std::string("too short for an Intel HEX record");
    // Unlike in an S-record, the length here counts the data bytes alone.
    if (b[0] + 5 != b.size())
        return "the length field says " + std::to_string(b[0]) + " bytes, the record has " +
               std::to_string(b.size() - 5);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    // Two's complement of the sum's low byte: ":00000001FF" sums to 01, and 0x100 - 1 is FF. The
    // outer mask turns 0x100 into 00 when the low byte is 0.
    const unsigned want = (0x100u - (sum & 0xffu)) & 0xffu;
    if (want != b.back()) return "checksum " + Hex2(want) + ", the record says " + Hex2(b.back());
    const unsigned address = b[1] << 8 | b[2];
    const unsigned type = b[3], length = b[0];
    // Data and end records carry an address; the others their value in
    // the data field of a fixed length, at address 0000.
    struct Rule {
        int length;  // -1: any
        bool addressZero;
    };
    // Indexed by record type. Type 4, for instance, must hold exactly 2 bytes at address 0000,
    // while type 0 may have any length and address.
    static constexpr Rule kRules[6] = {{-1, false}, {0, false}, {2, true}, {4, true}, {2, true}, {4, true}};
    // Must come before the lookup, as the table ends at type 5.
    if (type > 5) return "record type " + Hex2(type) + " does not exist";
    const Rule& r = kRules[type];
    if (r.length >= 0 && length != static_cast<unsigned>(r.length))
        return "a type " + Hex2(type) + " record holds " + std::to_string(r.length) + " bytes, this one " +
               std::to_string(length);
    if (r.addressZero && address != 0)
        return "a type " + Hex2(type) + " record has address 0000, this one " + Hex2(address >> 8) + Hex2(address);
    // From here on Line accepts only empty lines, and Fault no longer reports a missing end.
    if (type == 1) endLine_ = line_;
    return std::nullopt;
}

}  // namespace pilotrix
