#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs build/pilotrix offscreen with a trace; returns its pid.
pid_t Launch(const std::string& trace, const std::vector<std::string>& args = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("PILOTRIX_TRACE", trace.c_str(), 1);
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
        if (ReadFile(file).find(text) != std::string::npos) return true;
        usleep(20000);
    }
    return false;
}

class Process : public ::testing::TestWithParam<int> {};

// SIGTERM (a shutdown) and SIGINT close the window like its close box.
TEST_P(Process, SignalClosesTheWindowAndEndsTheProgram) {
    std::string trace = ::testing::TempDir() + "pilotrix_sig_" + std::to_string(GetParam()) + ".jsonl";
    std::remove(trace.c_str());
    pid_t pid = Launch(trace);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForText(trace, "Starterkit16 : no Tx delay ", 10000)) << ReadFile(trace);
    kill(pid, GetParam());
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
    ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string t = ReadFile(trace);
    EXPECT_NE(t.find(R"("ev":"status","panel":0,"text":"Disconnected")"), std::string::npos) << t;
    EXPECT_NE(t.find(R"("ev":"status","panel":2,"text":"max=500")"), std::string::npos) << t;
    EXPECT_NE(t.find(R"("ev":"exit")"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Signals, Process, ::testing::Values(SIGTERM, SIGINT));

TEST(Process, UnwritableTracePathWarnsAndRunsOn) {
    pid_t pid = Launch("/nonexistent-dir/trace.jsonl");
    usleep(1500000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program should still run";
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
