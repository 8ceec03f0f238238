/*
 * Converts characters between Windows-1252 and Unicode, and whole byte strings into display text
 * or UTF-8. One table serves both directions of the code page. Paths go through a tolerant UTF-8
 * decoder that hands each code point to a callback, which writes it out as one code page byte or
 * as UTF-8 again. No state is kept between calls.
 */
#include "platform/cp1252.h"

namespace pilotrix {

namespace {
// Indexed by byte minus 0x80, so the order matters; bytes outside 0x80 to 0x9F equal their code
// point and need no entry.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

char32_t Cp1252ToUnicode(unsigned char b) {
    if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
    return b;
}

int UnicodeToCp1252(char32_t c) {
    // 0x80 to 0x9F must go through the table: U+0081 is found there, U+0080 is not and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return 0x80 + i;
    return -1;
}

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Calls emit(code point) for each UTF-8 sequence, emit(kInvalid) for each
// byte that does not start a valid one (overlong forms and surrogates too).
template <class Emit>
void DecodeUtf8(BytesView s, Emit emit) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Checked before the loop reads ahead, so a sequence cut off at the end is invalid instead
        // of read past the view.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        // Smallest code point per length: C0 AF decodes to 0x2F, below 0x80, so it is refused as
        // overlong.
        constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            emit(kInvalid);
            // Skips one byte only, so E2 41 gives kInvalid and then still "A".
            ++i;
        } else {
            emit(c);
            i += static_cast<std::size_t>(len);
        }
    }
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example, 0x20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Bytes PathText(BytesView fsPath) {
    Bytes out;
    out.reserve(fsPath.size());
    DecodeUtf8(fsPath, [&](char32_t c) {
        int b = c == kInvalid ? -1 : UnicodeToCp1252(c);
        out += b < 0 ? '?' : static_cast<char>(b);
    });
    return out;
}

std::string PathUtf8(BytesView fsPath) {
    std::string out;
    // Only a starting size: a stray byte grows to three.
    out.reserve(fsPath.size());
    DecodeUtf8(fsPath, [&](char32_t c) { AppendUtf8(out, c == kInvalid ? 0xFFFD : c); });
    return out;
}

std::string Cp1252ToUtf8(BytesView bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) AppendUtf8(out, Cp1252ToUnicode(b));
    return out;
}

}  // namespace pilotrix
