/*
 * Turns typed text into the bytes to send, read either as hex words or as plain text with
 * backslash escapes. ParseByteEntry picks the parser by form and adds the rule that an empty
 * result is an error; ParseEscapedText called directly accepts empty text. Both parsers stop at
 * the first mistake and return a message without the bytes read so far, so callers look at error
 * first.
 */
#include "core/byte_entry.h"

namespace pilotrix {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r'; }

ByteEntry Failed(Bytes why) { return {{}, std::move(why)}; }

// Digits pair up within a word only: "0D 0A" and "0D0A" both give 13, 10, but "1 23" is refused
// for its one-digit word.
ByteEntry ParseHex(BytesView entry) {
    ByteEntry out;
    for (std::size_t i = 0; i < entry.size();) {
        if (Blank(entry[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < entry.size() && !Blank(entry[end])) ++end;
        const BytesView word = entry.substr(i, end - i);
        // The whole word is checked before any pair is built, as a -1 from HexDigit would spoil
        // the sum. "12G" is thus reported for its G, not for its odd length.
        for (std::size_t k = 0; k < word.size(); ++k)
            if (HexDigit(word[k]) < 0) return Failed("Not a hex digit: '" + Bytes(1, word[k]) + "' in " + Bytes(word));
        // An even length keeps word[k + 1] in range below.
        if (word.size() % 2 != 0) return Failed("Odd number of hex digits: " + Bytes(word));
        for (std::size_t k = 0; k < word.size(); k += 2)
            out.bytes += static_cast<char>(HexDigit(word[k]) * 16 + HexDigit(word[k + 1]));
        i = end;
    }
    return out;
}

}  // namespace

ByteEntry ParseEscapedText(BytesView entry) {
    ByteEntry out;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] != '\\') {
            out.bytes += entry[i];
            continue;
        }
        if (++i == entry.size()) return Failed("A backslash ends the text (\\\\ sends one)");
        switch (entry[i]) {
            case 'r': out.bytes += '\r'; break;
            case 'n': out.bytes += '\n'; break;
            case 't': out.bytes += '\t'; break;
            case 'e': out.bytes += '\x1b'; break;
            case '\\': out.bytes += '\\'; break;
            case 'x': {
                // A digit past the end counts as -1, so a cut-off \x4 is refused without reading
                // beyond the text.
                const int hi = i + 1 < entry.size() ? HexDigit(entry[i + 1]) : -1;
                const int lo = i + 2 < entry.size() ? HexDigit(entry[i + 2]) : -1;
                if (hi < 0 || lo < 0) return Failed("\\x needs two hex digits");
                out.bytes += static_cast<char>(hi * 16 + lo);
                // Leaves i on the second digit and the loop steps past it: \x414 gives byte 65,
                // then the character '4'.
                i += 2;
                break;
            }
            default: return Failed("Unknown escape: \\" + Bytes(1, entry[i]));
        }
    }
    return out;
}

ByteEntry ParseByteEntry(BytesView entry, ByteEntryForm form) {
    ByteEntry out = form == ByteEntryForm::Hex ? ParseHex(entry) : ParseEscapedText(entry);
    // The parser's own message goes first; blanks alone in hex form end up here.
    if (out.error.empty() && out.bytes.empty()) return Failed("Nothing to send");
    return out;
}

}  // namespace pilotrix
