/*
 * Runs the simulator program as a child process and talks to it as a terminal program would,
 * through the pseudo-terminal behind its symbolic link. Each test gets a temporary folder for the
 * link and its other files. The simulator's first output line must be awaited before the link is
 * opened; a signal and the wait for exit end it, after which the link should be gone. Reads have
 * time limits, so a silent simulator fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads what is there within ms, or until stop is seen; each read() is one element.
std::vector<std::string> readChunks(int fd, int ms, char stop = 0) {
    std::vector<std::string> chunks;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        // Worked out again on each round, so many small reads together still stay within ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Zero is a timeout, a negative value an error; both end the reading with what has come so
        // far.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means the other end has closed, as when the child has exited, so reading stops
        // early.
        if (n <= 0) break;
        chunks.emplace_back(buf, static_cast<std::size_t>(n));
        if (stop && chunks.back().find(stop) != std::string::npos) break;
    }
    return chunks;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

// pilotrix-kitsim as a child process with its output on pipes.
class Kitsim {
public:
    explicit Kitsim(std::vector<std::string> args) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // The pointers refer to the strings in args, which live until execv replaces the
            // process. The list has to end with a null pointer.
            std::vector<char*> argv{const_cast<char*>(KITSIM_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KITSIM_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has closed its write ends, so a read sees end of file once the child is gone.
        out_ = out[0];
        err_ = err[0];
    }
    ~Kitsim() {
        // Kills a child that is still running, say after a failed ASSERT. Once waitExit has
        // collected the status, the pid may belong to another process and must not be signalled.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    std::string stdoutLine(int ms) { return joined(readChunks(out_, ms, '\n')); }
    std::string stderrText(int ms) { return joined(readChunks(err_, ms)); }
    // Exit status, or -1 when it did not end within ms.
    int waitExit(int ms) {
        for (int i = 0; i < ms / 10 && status_ < 0; ++i) {
            int st = 0;
            // A child ended by a signal yields 128, so a status of 0 after SIGTERM shows that the
            // program handled the signal and exited by itself.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            else std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void signal(int sig) { ::kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
};

class KitsimPty : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kitsim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        link_ = (dir_ / "kit").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    int openLink() {
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
        const int fd = ::open(link_.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return fd;
        // Raw mode turns off echo and the CR and LF translation, which would alter the bytes under
        // test. The flush drops anything queued before the mode changed.
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        ::tcflush(fd, TCIOFLUSH);
        return fd;
    }

    fs::path dir_;
    std::string link_;
};

TEST_F(KitsimPty, AnswersTheHandshakeExactlyAndSigtermRemovesTheLink) {
    const std::string trace = (dir_ / "trace.jsonl").string();
    Kitsim sim({"--kit", "16", "--link", link_, "--trace", trace});
    const std::string banner = sim.stdoutLine(3000);
    EXPECT_NE(banner.find(link_), std::string::npos) << banner;
    ASSERT_TRUE(fs::is_symlink(link_));

    const int fd = openLink();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\x1b", 1), 1);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::write(fd, "HEXDWL", 6), 6);
    ASSERT_EQ(::write(fd, "\r", 1), 1);
    EXPECT_EQ(readChunks(fd, 300), std::vector<std::string>{"HEXDWL"});
    const std::string line = "S1060100010203F2";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_EQ(::write(fd, "\r", 1), 1);
    EXPECT_EQ(readChunks(fd, 300), std::vector<std::string>{"\x06"});
    ::close(fd);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitExit(3000), 0);
    // symlink_status looks at the link itself; following it would report a link to a vanished
    // terminal as missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));

    std::ifstream in(trace);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The command word may share a read with its CR.
    EXPECT_NE(all.find("\"dir\":\"to_kit\",\"hex\":\"48455844574c"), std::string::npos) << all;
    EXPECT_NE(all.find("\"dir\":\"from_kit\",\"hex\":\"48455844574c\",\"text\":\"HEXDWL\""), std::string::npos);
}

// A line in the other kit's record format is answered as a bad line ("X"),
// so a CI run against the simulator catches a file made for the wrong kit.
TEST_F(KitsimPty, TakesOnlyItsKitsRecordFormatUnlessToldAnyFormat) {
    // Both records carry the bytes 01 02 03 with a correct checksum, so an "X" can come only from
    // the format. For the first, 06+01+00+01+02+03 is 0D and its complement F2.
    const std::string srec = "S1060100010203F2", hex = ":03400000010203B7";
    struct Case {
        std::vector<std::string> args;
        std::string line;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{"--kit", "8"}, hex, "\x06"},
        {{"--kit", "8"}, srec, "X"},
        {{"--kit", "16"}, hex, "X"},
        {{"--kit", "32"}, hex, "X"},
        {{"--kit", "8", "--any-format"}, srec, "\x06"},
        {{"--kit", "32", "--any-format"}, hex, "\x06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "") + ": " + c.line);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--link", link_});
        Kitsim sim(args);
        sim.stdoutLine(3000);
        const int fd = openLink();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\x1b", 1), 1);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(::write(fd, "HEXDWL\r", 7), 7);
        EXPECT_EQ(joined(readChunks(fd, 300)), "HEXDWL");
        const std::string line = c.line + "\r";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_EQ(joined(readChunks(fd, 300)), c.answer);
        ::close(fd);
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.waitExit(3000), 0);
    }
}

TEST_F(KitsimPty, StreamsAFileOnTheCommandAndStopsOnSigint) {
    std::string data;
    // About 289 KB in all, which takes many reads of at most 8192 bytes.
    for (int i = 0; i < 20000; ++i) data += "S1130000" + std::to_string(i) + "\r\n";
    const std::string stream = (dir_ / "stream.txt").string();
    std::ofstream(stream, std::ios::binary) << data;

    Kitsim sim({"--kit", "32", "--link", link_, "--stream", stream});
    sim.stdoutLine(3000);
    const int fd = openLink();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "s\r", 2), 2);
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    // The 5 extra bytes are the echo "s\r\n" and the prompt "> ". The 10 s limit ends the loop if
    // some never arrive.
    while (got.size() < data.size() + 5 && std::chrono::steady_clock::now() - start < 10s)
        got += joined(readChunks(fd, 200));
    ::close(fd);
    const std::string want = "s\r\n" + data + "> ";
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);  // not EXPECT_EQ: its diff of 300 KB takes ages

    sim.signal(SIGINT);
    EXPECT_EQ(sim.waitExit(3000), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_)));
}

TEST_F(KitsimPty, ReplacesAStaleLinkButNeverAFile) {
    fs::create_symlink("/nonexistent/pts", link_);
    {
        Kitsim sim({"--link", link_});
        sim.stdoutLine(3000);
        EXPECT_NE(fs::read_symlink(link_), fs::path("/nonexistent/pts"));
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.waitExit(3000), 0);
    }
    // The first simulator has removed its link on exit, so this creates a plain file and does not
    // write through a link.
    std::ofstream(link_) << "keep me";
    Kitsim sim({"--link", link_});
    // No signal is sent: the program has to give up by itself.
    EXPECT_EQ(sim.waitExit(3000), 1);
    EXPECT_NE(sim.stderrText(500).find("refusing to replace " + link_), std::string::npos);
    std::ifstream in(link_);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

TEST_F(KitsimPty, BadCommandLinesAndFilesFailWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        // Status 2 marks a bad option, 1 a file that cannot be opened.
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--kit", "7"}, 2, "--kit expects 8, 16 or 32"},
        {{"--frobnicate"}, 2, "unknown option"},
        {{"--stream", (dir_ / "missing.txt").string()}, 1, "cannot read stream file"},
        {{"--trace", (dir_ / "no" / "such" / "dir.jsonl").string()}, 1, "cannot write trace file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Kitsim sim(c.args);
        EXPECT_EQ(sim.waitExit(3000), c.status);
        // The message waits in the pipe, so it can be read after the exit.
        EXPECT_NE(sim.stderrText(500).find(c.message), std::string::npos);
    }
}

}  // namespace
