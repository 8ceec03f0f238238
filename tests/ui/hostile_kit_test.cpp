#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/run_process.h"
#include "tests/ui/scripted_kit.h"

namespace {

// build/pilotrix offscreen on the scripted kit as COM1, with a trace.
pid_t Launch(const std::string& device, const std::string& trace, const std::vector<std::string>& args) {
    return LaunchPilotrix({{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_TRACE", trace}, {"PILOTRIX_COM1", device}},
                          args);
}

// Waits up to ms for the child to end; -1 when it still runs.
int WaitEnd(pid_t pid, int ms, int& status) {
    for (int i = 0; i < ms / 10; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return 0;
        usleep(10000);
    }
    return -1;
}

std::string TempName(const std::string& name) {
    return ::testing::TempDir() + "pilotrix_hostile_" + std::to_string(getpid()) + "_" + name;
}

// A kit answering the command word, ACKing every line and every ESC at
// once: after the last line the completion runs once, one ESC goes out,
// and the program stays alive.
TEST(HostileKit, AckForEveryEscapeAfterTheLastLine) {
    std::string line, word;
    ScriptedKit kit([&](char b) -> std::string {
        if (b == '\x1b') {
            line.clear();
            return "\x06";
        }
        if (b != '\r') {
            line += b;
            return "";
        }
        std::string l = std::move(line);
        line.clear();
        if (l == "HEXDWL") return l;
        return l.empty() ? "" : "\x06";
    });
    ASSERT_TRUE(kit.Ready());
    std::string file = TempName("one.mhx");
    std::ofstream(file, std::ios::binary) << "S9030000FC\r\n";
    std::string trace = TempName("ack.jsonl");
    std::remove(trace.c_str());
    pid_t pid = Launch(kit.device, trace, {"1", "-SK16", file});
    ASSERT_GT(pid, 0);
    // The completion sets the window's caption after its settle wait; by
    // then the kit's ACK to its ESC has come and waits to be handled.
    bool done = WaitUntil(
        [&] {
            const std::string t = SlurpFile(trace);
            return FindAfter(t, "\"Download completed.\"", "\"ev\":\"caption\"") != std::string::npos &&
                   FindAfter(t, "\"Download completed.\"", "\"ev\":\"rx\",\"hex\":\"06\"") != std::string::npos;
        },
        20000);
    // Time for that ACK to start a second completion, which must not come.
    usleep(300000);
    int status = 0;
    bool alive = WaitEnd(pid, 10, status) != 0;
    if (alive) {
        kill(pid, SIGTERM);
        if (WaitEnd(pid, 5000, status) != 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    ASSERT_TRUE(done) << SlurpFile(trace);
    EXPECT_TRUE(alive) << "ended with status " << status;
    std::string got = kit.Received();
    std::size_t last = got.find("S9030000FC\r");
    ASSERT_NE(last, std::string::npos) << got;
    std::string after = got.substr(last);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\x1b'), 1) << after.size();
    std::string t = SlurpFile(trace);
    EXPECT_EQ(t.find("ABORT"), std::string::npos);
    EXPECT_EQ(CountOf(t, "\"Download completed.\""), 1u) << t;
    std::remove(file.c_str());
    std::remove(trace.c_str());
}

struct EndCase {
    const char* where;
    int sig;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.where << ", signal " << c.sig; }

class SignalEnds : public ::testing::TestWithParam<EndCase> {};

// A signal ends the program within a second wherever it is (the start-up
// delay, a box): closing steps, status 128 + signal, nothing sent after it.
TEST_P(SignalEnds, WithinASecondSendingNothingMore) {
    const EndCase& c = GetParam();
    const bool delay = std::string(c.where) == "start-up delay";
    std::string line;
    ScriptedKit kit([&](char b) -> std::string {  // accepts the command word
        if (b == '\r') {
            std::string l = std::move(line);
            line.clear();
            return l == "HEXDWL" ? l : "";
        }
        if (b != '\x1b') line += b;
        return "";
    });
    ASSERT_TRUE(kit.Ready());
    // With -D the start-up delay is 18 settle waits; without, the missing
    // file gets "File Open Error !" once the kit accepts.
    std::string file = TempName(std::string("missing_") + std::to_string(c.sig) + ".mhx");
    std::string trace = TempName(std::string("sig_") + std::to_string(c.sig) + ".jsonl");
    std::remove(trace.c_str());
    std::vector<std::string> args = {"1", "-SK16"};
    if (delay) args.push_back("-D");
    args.push_back(file);
    pid_t pid = Launch(kit.device, trace, args);
    ASSERT_GT(pid, 0);
    const std::string mark = delay ? "\"Connecting...\"" : "\"File Open Error !";
    bool there = WaitForCount(trace, mark, delay ? 3 : 1, 20000);  // a few waits into the delay
    kill(pid, c.sig);
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = WaitEnd(pid, 5000, status) == 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::string t = SlurpFile(trace);
    ASSERT_TRUE(there) << t;
    ASSERT_TRUE(ended) << "still running 5 s after the signal";
    // 1 s is the goal; the margin is for a loaded machine and sanitizers.
    EXPECT_LT(ms, 3000);
    RecordProperty("ms_to_exit", static_cast<int>(ms));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    EXPECT_NE(t.find("\"ev\":\"exit\",\"status\":" + std::to_string(128 + c.sig)), std::string::npos) << t;
    EXPECT_EQ(FindAfter(t, "\"ev\":\"signal\"", "\"ev\":\"tx\""), std::string::npos) << t;
    EXPECT_EQ(FindAfter(t, "\"ev\":\"signal\"", "\"ev\":\"message\""), std::string::npos) << t;
    if (delay) {  // the kit is not left in download mode
        EXPECT_EQ(kit.Received().find("HEXDWL"), std::string::npos);
    }
    std::remove(trace.c_str());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Where, SignalEnds, ::testing::Values(
    EndCase{"start-up delay", SIGTERM}, EndCase{"start-up delay", SIGINT}, EndCase{"start-up delay", SIGHUP},
    EndCase{"box", SIGTERM}, EndCase{"box", SIGINT}, EndCase{"box", SIGHUP}),
    [](const auto& i) { return std::string(i.param.where[0] == 's' ? "Delay" : "Box") + std::to_string(i.param.sig); });
// clang-format on

}  // namespace
