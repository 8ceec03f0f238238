#pragma once
// Texts inside the program are byte strings in Windows-1252; conversion to
// Unicode happens only where Qt draws them (ui/, platform/qt/).
#include <string>
#include <string_view>

namespace pilotrix {

using Bytes = std::string;
using BytesView = std::string_view;

}  // namespace pilotrix
