/*
 * Parses the numeric texts of fault options and returns nullopt for anything malformed; parseCount
 * does the number work for the other two.
 */
#include "sim/kit/faults.h"

#include <charconv>

namespace pilotrix::kit {

std::optional<int> parseCount(std::string_view text) {
    int value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12x" is refused because end
    // falls short of the text's end.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

std::optional<std::pair<int, int>> parseLineAndMs(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto line = parseCount(text.substr(0, colon));
    auto ms = parseCount(text.substr(colon + 1));
    if (!line || !ms || *line == 0) return std::nullopt;
    return std::pair{*line, *ms};
}

std::optional<std::pair<int, std::optional<Frame>>> parseLineSpeed(std::string_view text) {
    const auto colon = text.find(':');
    auto baud = parseCount(text.substr(0, colon));
    if (!baud || *baud < 50 || *baud > 4000000) return std::nullopt;
    if (colon == std::string_view::npos) return std::pair{*baud, std::optional<Frame>{}};
    auto frame = parseFrame(text.substr(colon + 1));
    if (!frame) return std::nullopt;
    return std::pair{*baud, frame};
}

}  // namespace pilotrix::kit
