// The program's own lines on stderr, as a terminal receives them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/stderr_lines.h"

namespace pilotrix {
namespace {

// What `write` sends to stderr (descriptor 2), caught in a temporary file.
std::string StderrOf(const std::function<void()>& write) {
    std::fflush(stderr);
    std::FILE* sink = std::tmpfile();
    if (!sink) return "no temporary file";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    write();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string out;
    std::rewind(sink);
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) out.append(buf, n);
    std::fclose(sink);
    return out;
}

// TERM for the test's length, as it was afterwards.
class TermAs {
public:
    explicit TermAs(const std::optional<std::string>& term) {
        if (const char* t = std::getenv("TERM")) old_ = t;
        if (term) ::setenv("TERM", term->c_str(), 1);
        else ::unsetenv("TERM");
    }
    ~TermAs() {
        if (old_) ::setenv("TERM", old_->c_str(), 1);
        else ::unsetenv("TERM");
    }

private:
    std::optional<std::string> old_;
};

struct TermCase {
    const char* name;
    std::optional<std::string> term;
    std::string expect;
};

void PrintTo(const TermCase& c, std::ostream* o) { *o << c.name; }

class ProgressLine : public ::testing::TestWithParam<TermCase> {};

// Two updates that grow, one that shrinks (the next download of the same
// file), another line, and a new progress line that owes nothing to the old.
TEST_P(ProgressLine, RewritesInPlaceTheWayTheTerminalCan) {
    TermAs term(GetParam().term);
    const std::string out = StderrOf([] {
        StderrProgress("p: line 9 of 10 (90 %)");
        StderrProgress("p: line 10 of 10 (100 %)");
        StderrProgress("p: line 1 of 10 (0 %)");
        StderrLine("p: done");
        StderrProgress("p: x");
        StderrProgressEnd();
        StderrProgressEnd();  // ends it once
    });
    EXPECT_EQ(out, GetParam().expect);
}

// Without a terminal type nothing but CR and spaces: three spaces over the
// longer text's end.
const std::string kPlain =
    "\rp: line 9 of 10 (90 %)\rp: line 10 of 10 (100 %)\rp: line 1 of 10 (0 %)   \np: done\n\rp: x\n";

INSTANTIATE_TEST_SUITE_P(Terms, ProgressLine,
                         ::testing::Values(TermCase{"Unset", std::nullopt, kPlain}, TermCase{"Empty", "", kPlain},
                                           TermCase{"Dumb", "dumb", kPlain},
                                           TermCase{"Xterm", "xterm",
                                                    "\rp: line 9 of 10 (90 %)\033[K\rp: line 10 of 10 (100 %)\033[K"
                                                    "\rp: line 1 of 10 (0 %)\033[K\np: done\n\rp: x\033[K\n"}),
                         [](const auto& test) { return std::string(test.param.name); });

// Names reach stderr from the file system and the environment: whatever
// they hold, a message stays one line that cannot drive the terminal.
TEST(StderrEscape, ControlsAreShownAsEscapesAndUtf8Passes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/tmp/x\x1b[2J\nINJECTED\a", "/tmp/x\\e[2J\\nINJECTED\\a"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\t\b\x7f\x01\x1f", "\\r\\t\\b\\x7f\\x01\\x1f"},
        {"Gr\xc3\xbc\xc3\x9f / \xce\xba\xce\xb9\xcf\x84 / \xe6\x97\xa5\xe6\x9c\xac / \xf0\x9f\x94\x8c",
         "Gr\xc3\xbc\xc3\x9f / \xce\xba\xce\xb9\xcf\x84 / \xe6\x97\xa5\xe6\x9c\xac / \xf0\x9f\x94\x8c"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\xc2\\x9b"
         "2J"},                                              // U+009B, a C1 control
        {"latin1 \xfc and \x9b", "latin1 \\xfc and \\x9b"},  // not UTF-8
        {"cut \xe6\x97", "cut \\xe6\\x97"},                  // a sequence cut short
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}

TEST(StderrEscape, LinesAndProgressWriteTheEscapedText) {
    TermAs term(std::string("xterm"));
    EXPECT_EQ(StderrOf([] { StderrLine("pilotrix: COM1 (/tmp/x\x1b[2J\nINJECTED): cannot open"); }),
              "pilotrix: COM1 (/tmp/x\\e[2J\\nINJECTED): cannot open\n");
    EXPECT_EQ(StderrOf([] {
                  StderrProgress("p: a\rb");
                  StderrProgressEnd();
              }),
              "\rp: a\\rb\033[K\n");
}

// The kit's lines to a stdout the job's caller may have left non-blocking
// (a pipe far smaller than a chunk, read slowly): all of them, in order.
// A reader gone is the write's failure, not the program's end.
TEST(WriteAllTo, NonBlockingPipeGetsEveryByteAndAGoneReaderFailsTheWrite) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) text += "S1130000" + std::to_string(i) + " line \xe9\n";
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
            ::usleep(50);  // slower than the writer: the pipe fills
        }
    });
    EXPECT_TRUE(WriteAllTo(fds[1], text));
    ::close(fds[1]);
    reader.join();
    EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";

    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    struct sigaction ignore{}, was{};
    ignore.sa_handler = SIG_IGN;  // as the program runs
    ::sigaction(SIGPIPE, &ignore, &was);
    EXPECT_FALSE(WriteAllTo(fds[1], text));
    ::sigaction(SIGPIPE, &was, nullptr);
    ::close(fds[1]);
}

}  // namespace
}  // namespace pilotrix
