/*
 * Writes each chunk of bytes as one JSON line, in hex and as escaped text, and does nothing while
 * no file is open. Opening a path empties what was there.
 */
#include "tools/kitsim/trace.h"

namespace pilotrix::kitsim {

Trace::~Trace() {
    if (file_) std::fclose(file_);
}

bool Trace::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

std::string Trace::line(double tMs, bool toKit, std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    char head[96];
    std::snprintf(head, sizeof head, "{\"t_ms\":%.3f,\"dir\":\"%s\",\"hex\":\"", tMs, toKit ? "to_kit" : "from_kit");
    std::string s = head;
    for (unsigned char c : bytes) {
        // High half first, so 0x1b gives "1" and then "b".
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    s += "\",\"text\":\"";
    for (unsigned char c : bytes) {
        // JSON needs these two escaped; other printable ASCII goes out as it is.
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            // Bytes above 127 are shown as their Latin-1 code point, so the line stays valid UTF-8.
            s += "\\u00";
            s += digits[c >> 4];
            s += digits[c & 15];
        }
    }
    s += "\"}\n";
    return s;
}

void Trace::record(double tMs, bool toKit, std::string_view bytes) {
    if (!file_ || bytes.empty()) return;
    const std::string s = line(tMs, toKit, bytes);
    std::fwrite(s.data(), 1, s.size(), file_);
    // Flushed per line, so the trace can be followed live and survives a killed process.
    std::fflush(file_);
}

}  // namespace pilotrix::kitsim
