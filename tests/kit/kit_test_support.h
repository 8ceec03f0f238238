#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/kit/monitor.h"

namespace pilotrix::kit::test {

// A monitor on a virtual clock, as the tool would drive it.
class Session {
public:
    explicit Session(Family family, Faults faults = {});
    explicit Session(Profile profile, Faults faults = {});

    // Advances the clock by gapMs, then feeds bytes and collects what is due.
    void send(const std::string& bytes, std::int64_t gapMs = 10);
    // Advances the clock by ms, collecting what falls due.
    void wait(std::int64_t ms);
    // Collected writes since the last call, in order.
    std::vector<Output> takeWrites();
    std::vector<std::string> takeTexts();

    // The tool's download: ESC, settle, command word (paced for the 8-bit
    // kit), CR, then every line in one write and CR in another. Returns the
    // answer to the command and to each line (all writes up to the next send).
    std::vector<std::string> download(const std::vector<std::string>& lines, const std::string& word = "HEXDWL");
    // The Go sequence; returns the program's output text.
    std::string go();

    Monitor& monitor() { return monitor_; }
    std::int64_t now() const { return now_; }

private:
    std::string joinTaken();

    Monitor monitor_;
    std::int64_t now_ = 0;
    std::vector<Output> writes_;
};

std::string readFile(const std::string& path);
// Lines as the tool reads a program file: ends at CR, an LF after it skipped.
std::vector<std::string> fileLines(const std::string& text);

}  // namespace pilotrix::kit::test
