#pragma once
#include <string>

#include "platform/bytes.h"

namespace pilotrix {

// Windows-1252 <-> Unicode. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 code points of the same value.
char32_t Cp1252ToUnicode(unsigned char b);
// Returns -1 for a character outside the code page.
int UnicodeToCp1252(char32_t c);
std::string Cp1252ToUtf8(BytesView bytes);

}  // namespace pilotrix
