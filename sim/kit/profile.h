#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/kit/records.h"

namespace pilotrix::kit {

enum class Family { Bits8, Bits16, Bits32 };

// Character frame on the wire, used to emulate the line's speed.
struct Frame {
    int dataBits = 8;
    char parity = 'N';     // N, E, O, M, S
    int stopHalfBits = 2;  // 2 = one stop bit, 3 = one and a half, 4 = two

    double bitsPerChar() const;
    std::string text() const;  // "8N2", "7E1.5"
};

// Parses "8N1", "7E2", "8N1.5"; nullopt on anything else.
std::optional<Frame> parseFrame(std::string_view text);

struct Profile {
    Family family = Family::Bits16;
    std::string name;                              // "16-bit"
    std::string monitorName;                       // first line of the "v" answer
    std::string recordFormat;                      // what its tools produce, for "v"
    RecordFormat records = RecordFormat::SRecord;  // the one format its monitor loads
    int baud = 9600;
    Frame frame;
    bool flash = false;    // takes HEXDWL1 / HEXDWL2
    int addressBits = 16;  // narrowest record type used by "d"
    std::uint32_t sectorSize = 0x2000;
    int sectorEraseMs = 150;
    int programLineMs = 100;  // pace of the demo program's output
};

Profile profileFor(Family family);

// "8", "16", "32" (also "8-bit", "sk16" and the like).
std::optional<Family> parseFamily(std::string_view text);

}  // namespace pilotrix::kit
