#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>

namespace pilotrix::kit {

// IEEE 802.3 CRC-32 (as zip and zlib compute it). Pass the previous result
// as crc to continue over more data.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// The kit's memory as far as downloads have written it: sparse, byte-wise.
class MemoryImage {
public:
    void write(std::uint32_t address, std::span<const std::uint8_t> data);
    // Forgets every byte in [first, last].
    void erase(std::uint32_t first, std::uint32_t last);
    void clear() { bytes_.clear(); }

    bool empty() const { return bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::uint32_t lowest() const;
    std::uint32_t highest() const;
    // CRC-32 of the stored bytes in address order; gaps contribute nothing.
    std::uint32_t crc() const;
    const std::map<std::uint32_t, std::uint8_t>& bytes() const { return bytes_; }

private:
    std::map<std::uint32_t, std::uint8_t> bytes_;
};

}  // namespace pilotrix::kit
