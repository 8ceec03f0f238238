#include "sim/kit/profile.h"

#include <cctype>

namespace pilotrix::kit {

double Frame::bitsPerChar() const { return 1.0 + dataBits + (parity == 'N' ? 0 : 1) + stopHalfBits / 2.0; }

std::string Frame::text() const {
    std::string s = std::to_string(dataBits);
    s += parity;
    s += stopHalfBits == 3 ? "1.5" : std::to_string(stopHalfBits / 2);
    return s;
}

std::optional<Frame> parseFrame(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    Frame f;
    if (text[0] < '5' || text[0] > '8') return std::nullopt;
    f.dataBits = text[0] - '0';
    const char p = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (std::string_view("NEOMS").find(p) == std::string_view::npos) return std::nullopt;
    f.parity = p;
    const std::string_view stop = text.substr(2);
    if (stop == "1") f.stopHalfBits = 2;
    else if (stop == "1.5") f.stopHalfBits = 3;
    else if (stop == "2") f.stopHalfBits = 4;
    else return std::nullopt;
    return f;
}

Profile profileFor(Family family) {
    Profile p;
    p.family = family;
    switch (family) {
        case Family::Bits8:
            p.name = "8-bit";
            p.monitorName = "SK8 monitor V1.4";
            p.recordFormat = "Intel HEX";
            p.records = RecordFormat::IntelHex;
            p.frame = Frame{8, 'N', 4};
            p.flash = false;
            p.addressBits = 16;
            break;
        case Family::Bits16:
            p.name = "16-bit";
            p.monitorName = "SK16 monitor V2.1";
            p.recordFormat = "Motorola S-records";
            p.frame = Frame{8, 'N', 4};
            p.flash = true;
            p.addressBits = 24;
            p.sectorSize = 0x2000;
            break;
        case Family::Bits32:
            p.name = "32-bit";
            p.monitorName = "SK32 monitor V3.0";
            p.recordFormat = "Motorola S-records";
            p.frame = Frame{8, 'N', 2};
            p.flash = true;
            p.addressBits = 32;
            p.sectorSize = 0x10000;
            p.sectorEraseMs = 250;
            break;
    }
    return p;
}

std::optional<Family> parseFamily(std::string_view text) {
    std::string t;
    for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t.starts_with("-")) t.erase(0, 1);
    if (t.starts_with("sk")) t.erase(0, 2);
    if (t.ends_with("-bit")) t.resize(t.size() - 4);
    if (t == "8") return Family::Bits8;
    if (t == "16") return Family::Bits16;
    if (t == "32") return Family::Bits32;
    return std::nullopt;
}

}  // namespace pilotrix::kit
