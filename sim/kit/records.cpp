#include "sim/kit/records.h"

#include <cstdio>

namespace pilotrix::kit {

std::string_view describe(RecordError error) {
    switch (error) {
        case RecordError::None: return "ok";
        case RecordError::Empty: return "empty line";
        case RecordError::BadStart: return "not a record (starts with neither 'S' nor ':')";
        case RecordError::OddLength: return "odd number of hex digits";
        case RecordError::BadHexDigit: return "bad hex digit";
        case RecordError::TooShort: return "record too short";
        case RecordError::LengthMismatch: return "byte count does not match the line";
        case RecordError::BadChecksum: return "bad checksum";
        case RecordError::UnknownType: return "unknown record type";
        case RecordError::BadField: return "wrong field size for the record type";
        case RecordError::TooLong: return "line too long";
        case RecordError::WrongFormat: return "record format not taken by this kit";
    }
    return "?";
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Hex text to bytes; the error is set when the text is not an even run of digits.
RecordError decodeHex(std::string_view hex, std::vector<std::uint8_t>& out) {
    for (char c : hex)
        if (hexValue(c) < 0) return RecordError::BadHexDigit;
    if (hex.size() % 2) return RecordError::OddLength;
    out.clear();
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
    return RecordError::None;
}

std::uint32_t bigEndian(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

ParseResult parseS(std::string_view line) {
    ParseResult r;
    r.record.format = RecordFormat::SRecord;
    if (line.size() < 2) return {RecordError::TooShort, {}};
    const char t = line[1];
    if (t < '0' || t > '9') return {RecordError::UnknownType, {}};
    r.record.typeDigit = t - '0';
    std::vector<std::uint8_t> bytes;
    if (auto e = decodeHex(line.substr(2), bytes); e != RecordError::None) return {e, {}};
    if (bytes.size() < 2) return {RecordError::TooShort, {}};
    if (bytes[0] + 1u != bytes.size()) return {RecordError::LengthMismatch, {}};
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    if (static_cast<std::uint8_t>(~sum) != bytes.back()) return {RecordError::BadChecksum, {}};

    // Address bytes and kind of each type; S4 is reserved.
    static constexpr struct {
        int addrLen;
        RecordType type;
    } kTypes[10] = {{2, RecordType::Header}, {2, RecordType::Data},  {3, RecordType::Data},  {4, RecordType::Data},
                    {0, RecordType::Data},   {2, RecordType::Count}, {3, RecordType::Count}, {4, RecordType::End},
                    {3, RecordType::End},    {2, RecordType::End}};
    if (r.record.typeDigit == 4) return {RecordError::UnknownType, {}};
    const int addrLen = kTypes[r.record.typeDigit].addrLen;
    r.record.type = kTypes[r.record.typeDigit].type;
    if (bytes.size() < static_cast<std::size_t>(2 + addrLen)) return {RecordError::TooShort, {}};
    const std::size_t dataLen = bytes.size() - 2 - addrLen;  // count and checksum
    const bool fixed = r.record.type == RecordType::Count || r.record.type == RecordType::End;
    if (fixed && dataLen != 0) return {RecordError::BadField, {}};
    r.record.address = bigEndian(&bytes[1], addrLen);
    r.record.data.assign(bytes.begin() + 1 + addrLen, bytes.end() - 1);
    return r;
}

ParseResult parseIntel(std::string_view line) {
    ParseResult r;
    r.record.format = RecordFormat::IntelHex;
    std::vector<std::uint8_t> bytes;
    if (auto e = decodeHex(line.substr(1), bytes); e != RecordError::None) return {e, {}};
    if (bytes.size() < 5) return {RecordError::TooShort, {}};
    if (bytes[0] + 5u != bytes.size()) return {RecordError::LengthMismatch, {}};
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    if ((sum & 0xFF) != 0) return {RecordError::BadChecksum, {}};

    const std::uint8_t len = bytes[0];
    const std::uint32_t offset = bigEndian(&bytes[1], 2);
    r.record.typeDigit = bytes[3];
    r.record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    const auto& d = r.record.data;
    switch (bytes[3]) {
        case 0x00:
            r.record.type = RecordType::Data;
            r.record.address = offset;
            break;
        case 0x01:
            if (len != 0) return {RecordError::BadField, {}};
            r.record.type = RecordType::End;
            break;
        case 0x02:
            if (len != 2) return {RecordError::BadField, {}};
            r.record.type = RecordType::ExtSegment;
            r.record.address = bigEndian(d.data(), 2) << 4;
            break;
        case 0x03:
            if (len != 4) return {RecordError::BadField, {}};
            r.record.type = RecordType::StartAddress;
            r.record.address = (bigEndian(d.data(), 2) << 4) + bigEndian(d.data() + 2, 2);
            break;
        case 0x04:
            if (len != 2) return {RecordError::BadField, {}};
            r.record.type = RecordType::ExtLinear;
            r.record.address = bigEndian(d.data(), 2) << 16;
            break;
        case 0x05:
            if (len != 4) return {RecordError::BadField, {}};
            r.record.type = RecordType::StartAddress;
            r.record.address = bigEndian(d.data(), 4);
            break;
        default: return {RecordError::UnknownType, {}};
    }
    return r;
}

}  // namespace

ParseResult parseRecord(std::string_view line) {
    if (line.empty()) return {RecordError::Empty, {}};
    if (line.size() > kMaxRecordLine) return {RecordError::TooLong, {}};
    if (line[0] == 'S' || line[0] == 's') return parseS(line);
    if (line[0] == ':') return parseIntel(line);
    return {RecordError::BadStart, {}};
}

std::string formatSRecord(int typeDigit, std::uint32_t address, std::span<const std::uint8_t> data) {
    int addrLen = 2;
    if (typeDigit == 2 || typeDigit == 6 || typeDigit == 8) addrLen = 3;
    if (typeDigit == 3 || typeDigit == 7) addrLen = 4;
    std::vector<std::uint8_t> body;
    body.push_back(static_cast<std::uint8_t>(addrLen + data.size() + 1));
    for (int i = addrLen - 1; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : body) sum += b;
    body.push_back(static_cast<std::uint8_t>(~sum));
    std::string out = "S" + std::to_string(typeDigit);
    char hex[3];
    for (std::uint8_t b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out;
}

}  // namespace pilotrix::kit
