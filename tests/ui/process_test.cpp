#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/ui/run_process.h"
#include "tests/ui/scripted_kit.h"

namespace {

// Runs build/pilotrix offscreen with a trace; returns its pid.
pid_t Launch(const std::string& trace, const std::vector<std::string>& args = {}) {
    return LaunchPilotrix({{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_TRACE", trace}}, args);
}

class Process : public ::testing::TestWithParam<int> {};

// SIGTERM (a shutdown), SIGINT and SIGHUP end the program after its
// closing steps.
TEST_P(Process, SignalClosesTheWindowAndEndsTheProgram) {
    std::string trace = ::testing::TempDir() + "pilotrix_sig_" + std::to_string(GetParam()) + ".jsonl";
    std::remove(trace.c_str());
    pid_t pid = Launch(trace);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForText(trace, "Starterkit16 : no Tx delay ", 10000)) << SlurpFile(trace);
    kill(pid, GetParam());
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
    ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());  // the shell's convention
    std::string t = SlurpFile(trace);
    EXPECT_NE(t.find(R"("ev":"status","panel":0,"text":"Disconnected")"), std::string::npos) << t;
    EXPECT_NE(t.find(R"("ev":"status","panel":2,"text":"max=500")"), std::string::npos) << t;
    EXPECT_NE(t.find(R"("ev":"exit")"), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(Signals, Process, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& test) { return std::string("SIG") + sigabbrev_np(test.param); });

// A trace file that cannot be written: one line on stderr says why, and the
// program runs on without a trace, up to its own closing steps.
TEST(Process, UnwritableTracePathWarnsAndRunsOn) {
    ScriptedKit kit([](char) { return std::string(); });
    ASSERT_TRUE(kit.Ready());
    // A FIFO nobody reads held the program in open() before it was asked
    // not to wait; a device is no trace file either.
    const std::string fifo = ::testing::TempDir() + "pilotrix-trace-fifo-" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, why;
    } cases[] = {
        {"/nonexistent-dir/trace.jsonl", std::strerror(ENOENT)},
        {fifo, "not a regular file"},
        {"/dev/full", "not a regular file"},
    };
    for (const auto& c : cases) {
        PilotrixRun run({"1"},
                        {{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_TRACE", c.path}, {"PILOTRIX_COM1", kit.device}});
        // Up: its start-up has opened COM1.
        const bool up = WaitUntil([&] { return HoldsOpen(run.Pid(), kit.device); }, 15000);
        kill(run.Pid(), SIGTERM);
        const ProcessOutcome r = run.Wait(20000);
        ASSERT_TRUE(up) << c.path << ": COM1 never opened; stderr: " << r.err;
        EXPECT_TRUE(r.ended);
        EXPECT_FALSE(r.signaled) << "killed by the signal instead of ending on it";
        EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
        const std::string warning = "pilotrix: cannot write the trace file " + c.path + ": " + c.why + "\n";
        EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
    }
    ::unlink(fifo.c_str());
}

// The display connection lost (the X server gone): the program runs its
// closing steps and ends with status 1 within a second or so.
TEST(Process, DisplayLossEndsTheProgramAfterItsClosingSteps) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    const int display = 500 + getpid() % 4000;
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    pid_t x = fork();
    if (x == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/usr/bin/Xvfb", "Xvfb", (":" + std::to_string(display)).c_str(), "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 250 && access(socket.c_str(), F_OK) != 0; ++i) usleep(20000);
    std::string trace = ::testing::TempDir() + "pilotrix_display_" + std::to_string(getpid()) + ".jsonl";
    std::remove(trace.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        // The toolkit ends the process with exit(1) from deep inside its
        // event handling: what lives on the stack then is never freed, which
        // a sanitizer build would report as leaks.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        setenv("PILOTRIX_TRACE", trace.c_str(), 1);
        execl(PILOTRIX_BIN, PILOTRIX_BIN, nullptr);
        _exit(127);
    }
    bool started = WaitForText(trace, "Starterkit16 : no Tx delay ", 15000);
    kill(x, SIGKILL);
    waitpid(x, nullptr, 0);
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) usleep(10000);
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::remove(socket.c_str());
    std::string t = SlurpFile(trace);
    ASSERT_TRUE(started) << t;
    ASSERT_TRUE(ended) << "still running 5 s after the display went away";
    EXPECT_LT(ms, 3000);  // 1 s is the goal; margin for a loaded machine
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(t.find(R"("ev":"exit","status":1)"), std::string::npos) << t;
    std::remove(trace.c_str());
}

}  // namespace
