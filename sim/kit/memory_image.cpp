/*
 * Keeps written bytes in a map ordered by address, which gives the range ends and the checksum
 * order directly, and computes CRC-32 from a table built at compile time.
 */
#include "sim/kit/memory_image.h"

#include <array>

namespace pilotrix::kit {

namespace {
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kTable = makeTable();
}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    // Undoes the final inversion of the previous call, so a checksum can be continued; the default
    // 0 becomes the usual all-ones start.
    crc = ~crc;
    for (std::uint8_t b : data) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void MemoryImage::write(std::uint32_t address, std::span<const std::uint8_t> data) {
    for (std::uint8_t b : data) bytes_[address++] = b;  // wraps at 4 GiB like the bus
}

void MemoryImage::erase(std::uint32_t first, std::uint32_t last) {
    if (first > last) return;
    auto from = bytes_.lower_bound(first);
    // upper_bound points past last, so the byte at last is erased too.
    auto to = bytes_.upper_bound(last);
    bytes_.erase(from, to);
}

std::uint32_t MemoryImage::lowest() const { return bytes_.empty() ? 0 : bytes_.begin()->first; }

std::uint32_t MemoryImage::highest() const { return bytes_.empty() ? 0 : bytes_.rbegin()->first; }

std::uint32_t MemoryImage::crc() const {
    // Same steps as crc32, done here byte by byte because map nodes are not contiguous and cannot
    // form a span. An empty image gives 0.
    std::uint32_t c = ~0u;
    for (const auto& [addr, b] : bytes_) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return ~c;
}

}  // namespace pilotrix::kit
