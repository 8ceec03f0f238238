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
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// A file path (the file system's bytes, read as UTF-8) as a text to show:
// a character the code page lacks, and a byte that is not UTF-8, shows as
// "?". Only for display: a shown path is never turned back into a path.
Bytes PathText(BytesView fsPath);
// The same path as valid UTF-8 for records; a stray byte becomes U+FFFD.
std::string PathUtf8(BytesView fsPath);

}  // namespace pilotrix
