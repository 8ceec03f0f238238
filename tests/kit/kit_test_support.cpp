/*
 * Drives the monitor on a clock that moves only when a test says so, which makes timing exact and
 * repeatable. Sending first lets the clock run for the gap, then feeds the bytes; what the monitor
 * writes gathers in one list until a take call empties it. The download and go helpers build whole
 * dialogues from those steps.
 */
#include "kit_test_support.h"

#include <fstream>
#include <iterator>

namespace pilotrix::kit::test {

Session::Session(Family family, Faults faults) : Session(profileFor(family), std::move(faults)) {}

Session::Session(Profile profile, Faults faults) : monitor_(std::move(profile), std::move(faults)) {}

void Session::send(const std::string& bytes, std::int64_t gapMs) {
    wait(gapMs);
    monitor_.feed(bytes, now_);
    for (auto& o : monitor_.take(now_)) writes_.push_back(std::move(o));
}

void Session::wait(std::int64_t ms) {
    const std::int64_t until = now_ + ms;
    // Step through due times so each write is collected at its own moment.
    while (true) {
        auto due = monitor_.nextDue();
        if (!due || *due > until) break;
        // A due time may already lie in the past; the clock must not run backwards to meet it.
        now_ = std::max(now_, *due);
        for (auto& o : monitor_.take(now_)) writes_.push_back(std::move(o));
    }
    now_ = until;
    for (auto& o : monitor_.take(now_)) writes_.push_back(std::move(o));
}

std::vector<Output> Session::takeWrites() {
    std::vector<Output> w;
    w.swap(writes_);
    return w;
}

std::vector<std::string> Session::takeTexts() {
    std::vector<std::string> t;
    for (auto& o : takeWrites()) t.push_back(std::move(o.bytes));
    return t;
}

std::string Session::joinTaken() {
    std::string s;
    for (auto& o : takeWrites()) s += o.bytes;
    return s;
}

std::vector<std::string> Session::download(const std::vector<std::string>& lines, const std::string& word) {
    std::vector<std::string> answers;
    send(std::string(1, kEsc));
    wait(680);
    // Drops what ESC brought, so the first answer holds just the reply to the command word.
    takeWrites();
    if (monitor_.profile().family == Family::Bits8) {
        send("\r");
        for (char c : word) send(std::string(1, c), 5);
    } else {
        send(word);
    }
    send("\r", 0);
    wait(1000);
    answers.push_back(joinTaken());
    for (const auto& line : lines) {
        send(line, 1);
        send("\r", 0);
        wait(2000);  // longer than any erase the profiles use
        // Joined, so an erase mark and the ACK after it come back as one string such as "E\x06".
        answers.push_back(joinTaken());
    }
    return answers;
}

std::string Session::go() {
    const int pause = monitor_.profile().family == Family::Bits8 ? 900 : 100;
    send(std::string(1, kEsc), 0);
    send("\r", pause);
    send("g", pause);
    send("\r", pause);
    wait(10000);
    return joinTaken();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> fileLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1a') break;
        if (text[i] != '\r') {
            cur += text[i];
            continue;
        }
        lines.push_back(cur);
        cur.clear();
        // CR LF counts as one line end. An LF without a CR before it stays in the line, and 0x1A
        // ends the file.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    // A last line without CR still counts.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

}  // namespace pilotrix::kit::test
