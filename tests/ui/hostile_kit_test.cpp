#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/scripted_kit.h"

namespace {

std::string ReadAll(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// build/pilotrix offscreen on the scripted kit as COM1, with a trace.
pid_t Launch(const std::string& device, const std::string& trace, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("PILOTRIX_TRACE", trace.c_str(), 1);
        setenv("PILOTRIX_COM1", device.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(PILOTRIX_BIN)};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PILOTRIX_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

bool WaitForText(const std::string& file, const std::string& text, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (ReadAll(file).find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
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
    bool done = WaitForText(trace, "\"Download completed.\"", 20000);
    usleep(1500000);  // the settle wait and well beyond it
    int status = 0;
    bool alive = WaitEnd(pid, 10, status) != 0;
    if (alive) {
        kill(pid, SIGTERM);
        if (WaitEnd(pid, 5000, status) != 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    ASSERT_TRUE(done) << ReadAll(trace);
    EXPECT_TRUE(alive) << "ended with status " << status;
    std::string got = kit.Received();
    std::size_t last = got.find("S9030000FC\r");
    ASSERT_NE(last, std::string::npos) << got;
    std::string after = got.substr(last);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\x1b'), 1) << after.size();
    std::string t = ReadAll(trace);
    EXPECT_EQ(t.find("ABORT"), std::string::npos);
    std::remove(file.c_str());
    std::remove(trace.c_str());
}

}  // namespace
