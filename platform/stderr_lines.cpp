#include "platform/stderr_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pilotrix {

namespace {
bool gProgressOpen = false;
std::size_t gProgressWidth = 0;  // bytes of the progress text on the line now

// A terminal without a type (an editor's compile buffer, a pty nobody gave
// one) may show an escape code as text: there the line is rewritten with
// spaces instead.
bool PlainTerminal() {
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}
void Hex(std::string& out, unsigned char b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
}

// The length of the well-formed UTF-8 sequence at `s`, 0 if there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xe0 && b(1) < 0xa0) return 0;   // overlong
        if (c == 0xed && b(1) >= 0xa0) return 0;  // a surrogate
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xf0 && b(1) < 0x90) return 0;
        if (c == 0xf4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}
}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(text.substr(i));
            // U+0080..U+009F are the C1 controls (CSI among them).
            const bool c1 = n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
            if (n > 0 && !c1) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
            const std::size_t escaped = c1 ? 2 : 1;
            for (std::size_t k = 0; k < escaped; ++k) Hex(out, static_cast<unsigned char>(text[i + k]));
            i += escaped;
            continue;
        }
        switch (c) {
            case '\x1b': out += "\\e"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            default: Hex(out, c);
        }
        ++i;
    }
    return out;
}

void StderrProgressEnd() {
    if (!gProgressOpen) return;
    gProgressOpen = false;
    gProgressWidth = 0;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void StderrLine(std::string_view line) {
    StderrProgressEnd();
    const std::string shown = EscapeControls(line);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void StderrProgress(std::string_view text) {
    // Back to the line's start, the new text, the rest of the old one erased.
    const std::string shown = EscapeControls(text);
    std::fputc('\r', stderr);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    if (!PlainTerminal()) {
        std::fputs("\033[K", stderr);
    } else {
        // Only the numbers change within a download, so bytes count as columns.
        for (std::size_t i = shown.size(); i < gProgressWidth; ++i) std::fputc(' ', stderr);
    }
    std::fflush(stderr);
    gProgressOpen = true;
    gProgressWidth = shown.size();
}

bool WriteAllTo(int fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace pilotrix
