#include "platform/stderr_lines.h"

#include <cstdio>

namespace pilotrix {

namespace {
bool gProgressOpen = false;
}

void StderrProgressEnd() {
    if (!gProgressOpen) return;
    gProgressOpen = false;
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
    std::fputs("\033[K", stderr);
    std::fflush(stderr);
    gProgressOpen = true;
}

}  // namespace pilotrix
