#pragma once
// S-record files as a linker's converter writes them, for the kit
// simulator's 16-bit monitor.
#include <string>
#include <vector>

namespace srecords {

// An S2 record of 16 bytes of `fill` at `address`.
inline std::string S2(unsigned address, unsigned char fill) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::vector<unsigned char> bytes{20, static_cast<unsigned char>(address >> 16),
                                     static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
    for (int i = 0; i < 16; ++i) bytes.push_back(fill);
    unsigned sum = 0;
    std::string s = "S2";
    for (unsigned char b : bytes) {
        sum += b;
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    const auto check = static_cast<unsigned char>(~sum);
    return s + kHex[check >> 4] + kHex[check & 15];
}

// `n` records from 0xFF0000 and the end record, CR LF ended.
inline std::string Records(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += S2(0xFF0000 + 16u * static_cast<unsigned>(i), static_cast<unsigned char>(i)) + "\r\n";
    return s + "S804FF0000FC\r\n";
}

}  // namespace srecords
