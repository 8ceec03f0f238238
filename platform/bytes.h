#pragma once
// Texts inside the program are byte strings in Windows-1252; conversion to
// Unicode happens only where Qt draws them (ui/, platform/qt/). File paths
// are byte strings too, but the file system's own bytes (see PathText).
#include <string>
#include <string_view>

namespace pilotrix {

using Bytes = std::string;
using BytesView = std::string_view;

// Without leading and trailing characters below 33 (blanks and controls).
inline Bytes TrimControls(BytesView s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
    return Bytes(s.substr(b, e - b));
}

}  // namespace pilotrix
