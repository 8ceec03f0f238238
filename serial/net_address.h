#pragma once
#include <string_view>

namespace pilotrix {

// A COM device named "rfc2217://HOST:PORT" or "tcp://HOST:PORT" is a
// network port, not a device path.
inline constexpr std::string_view kRfc2217Scheme = "rfc2217://";
inline constexpr std::string_view kTcpScheme = "tcp://";

inline bool IsNetDevice(std::string_view device) {
    return device.substr(0, kRfc2217Scheme.size()) == kRfc2217Scheme ||
           device.substr(0, kTcpScheme.size()) == kTcpScheme;
}

}  // namespace pilotrix
