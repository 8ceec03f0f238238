// The guard of tests/ui/modal_guard.h, on cases that fail on purpose
// (modal_guard_probe.cpp), each run as a process of its own with a limit:
// a failed check in a dialog's callback, or a dialog nothing answers, must
// end the test, failed, not leave it waiting.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The defaults stand for a probe that never ran, so status and out mean something only once ended
// is true.
struct ProbeOutcome {
    bool ended = false;  // before the limit
    int status = -1;
    double seconds = 0;
    std::string out;
};

// Runs one probe case in a child process, with stdout and stderr going to a temporary file, and
// polls it every 10 ms until it exits or limitMs runs out.
ProbeOutcome RunProbe(const std::string& name, int limitMs) {
    char tmpl[] = "/tmp/pilotrix-probe-XXXXXX";
    // mkstemp writes the final name into tmpl, which is used again below to read the file and to
    // remove it.
    const int fd = ::mkstemp(tmpl);
    ProbeOutcome r;
    if (fd < 0) return r;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const std::string filter = "--gtest_filter=Probe." + name;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const char* argv[] = {MODAL_GUARD_PROBE, filter.c_str(), nullptr};
        ::execv(MODAL_GUARD_PROBE, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fd);
    int st = 0;
    const auto deadline = start + std::chrono::milliseconds(limitMs);
    // A failed fork gives -1 and skips the loop, leaving ended false.
    while (pid > 0) {
        const pid_t w = ::waitpid(pid, &st, WNOHANG);
        if (w == pid) {
            r.ended = true;
            break;
        }
        if (w < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // Reaps the killed child, so that no zombie stays behind and st holds the signal.
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        ::usleep(10000);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // As in a shell, a child killed by SIGKILL (9) gives 137; one that could not be executed gives
    // 127.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream f(tmpl, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    r.out = s.str();
    ::unlink(tmpl);
    return r;
}

struct GuardCase {
    const char* name;
    bool fails;
    std::vector<std::string> said;     // in the output, in this order
    std::vector<std::string> notSaid;  // nowhere in it
};

TEST(ModalGuard, EveryCaseEndsWithItsOutcome) {
    const std::vector<GuardCase> cases = {
        {"AssertFailsInsideTheDialog", true, {"planted", "probe: dialog returned 0"}, {}},
        {"AssertFailsInABoxOverTheDialog", true, {"planted", "probe: box returned 0", "probe: dialog returned 0"}, {}},
        {"ThrowsInsideTheDialog", true, {"exception in a callback: planted", "probe: dialog returned 0"}, {}},
        {"NothingAnswersTheDialog", true, {"stayed open for more than 300 ms", "probe: dialog returned 0"}, {}},
        {"AnsweredDialogPasses", false, {"probe: dialog returned 1"}, {"Failure"}},
        {"ExpectFailsAndTheCallbackStillAnswers", true, {"planted", "probe: dialog returned 1"}, {}},
        {"EarlierFailureLeavesTheNextDialogAlone", true, {"planted", "probe: dialog returned 1"}, {}},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is below the watchdog's default of 20000 ms, so a callback guard that fails to
        // close its dialog shows up here instead of being rescued by the watchdog.
        const ProbeOutcome r = RunProbe(c.name, 15000);
        // Fatal, so a probe that hangs also ends the loop and the remaining cases do not run.
        ASSERT_TRUE(r.ended) << "still running after " << r.seconds << " s:\n" << r.out;
        EXPECT_LT(r.seconds, 10.0) << r.out;
        EXPECT_EQ(r.status, c.fails ? 1 : 0) << r.out;
        // The exit status alone does not show that the named case ran; its verdict line does.
        const std::string verdict = std::string(c.fails ? "[  FAILED  ] Probe." : "[       OK ] Probe.") + c.name;
        EXPECT_NE(r.out.find(verdict), std::string::npos) << r.out;
        std::size_t at = 0;
        for (const std::string& s : c.said) {
            // Each search starts behind the previous match, so "probe: box returned 0" has to come
            // before "probe: dialog returned 0". A missing string leaves the position unchanged
            // for the next one.
            const std::size_t found = r.out.find(s, at);
            EXPECT_NE(found, std::string::npos) << "\"" << s << "\" missing or out of order in:\n" << r.out;
            if (found != std::string::npos) at = found + s.size();
        }
        for (const std::string& s : c.notSaid) EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
    }
}

}  // namespace
