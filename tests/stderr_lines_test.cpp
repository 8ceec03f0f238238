// The program's own lines on stderr, as a terminal receives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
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
        if (term)
            ::setenv("TERM", term->c_str(), 1);
        else
            ::unsetenv("TERM");
    }
    ~TermAs() {
        if (old_)
            ::setenv("TERM", old_->c_str(), 1);
        else
            ::unsetenv("TERM");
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

INSTANTIATE_TEST_SUITE_P(
    Terms, ProgressLine,
    ::testing::Values(TermCase{"Unset", std::nullopt, kPlain}, TermCase{"Empty", "", kPlain},
                      TermCase{"Dumb", "dumb", kPlain},
                      TermCase{"Xterm", "xterm",
                               "\rp: line 9 of 10 (90 %)\033[K\rp: line 10 of 10 (100 %)\033[K"
                               "\rp: line 1 of 10 (0 %)\033[K\np: done\n\rp: x\033[K\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace pilotrix
