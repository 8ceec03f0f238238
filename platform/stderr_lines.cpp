#include "platform/stderr_lines.h"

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
}  // namespace

void StderrProgressEnd() {
    if (!gProgressOpen) return;
    gProgressOpen = false;
    gProgressWidth = 0;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void StderrLine(std::string_view line) {
    StderrProgressEnd();
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void StderrProgress(std::string_view text) {
    // Back to the line's start, the new text, the rest of the old one erased.
    std::fputc('\r', stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (!PlainTerminal()) {
        std::fputs("\033[K", stderr);
    } else {
        // Only the numbers change within a download, so bytes count as columns.
        for (std::size_t i = text.size(); i < gProgressWidth; ++i) std::fputc(' ', stderr);
    }
    std::fflush(stderr);
    gProgressOpen = true;
    gProgressWidth = text.size();
}

}  // namespace pilotrix
