/*
 * Feeds argument lists to parseOptions and checks its two outcomes: a filled Options value, or no
 * value and an error text that names the offending option. A last test compares the long options
 * found in the manual page with those in the usage text. The result's options member is empty on
 * failure, so tests assert it before they read through it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/kitsim/options.h"

namespace pilotrix::kitsim {
namespace {

TEST(KitsimOptions, ReadsEveryOption) {
    // Values come both as "--name=value" and as the next argument, mixed in one call, so a wrong
    // step over a value would shift the arguments after it.
    const auto r = parseOptions({"--kit",
                                 "8",
                                 "--link=/tmp/k",
                                 "--trace",
                                 "t.jsonl",
                                 "--stream",
                                 "s.txt",
                                 "--erase-ms",
                                 "20",
                                 "--no-answer",
                                 "--answer-crlf",
                                 "--split-answer",
                                 "--silent-after",
                                 "4",
                                 "--wrong-answer=5",
                                 "--double-ack",
                                 "6",
                                 "--erase-at",
                                 "7:250",
                                 "--latency",
                                 "3",
                                 "--line-speed",
                                 "4800:7E1",
                                 "--any-format"});
    ASSERT_TRUE(r.options) << r.error;
    const Options& o = *r.options;
    EXPECT_EQ(o.family, kit::Family::Bits8);
    EXPECT_EQ(o.link, "/tmp/k");
    EXPECT_EQ(o.trace, "t.jsonl");
    EXPECT_EQ(o.stream, "s.txt");
    EXPECT_EQ(o.eraseMs, 20);
    EXPECT_TRUE(o.faults.noAnswer && o.faults.answerCrLf && o.faults.splitAnswer && o.faults.anyFormat);
    EXPECT_EQ(o.faults.silentFromLine, 4);
    EXPECT_EQ(o.faults.wrongAnswerLine, 5);
    EXPECT_EQ(o.faults.doubleAckLine, 6);
    EXPECT_EQ(o.faults.eraseLine, 7);
    // "7:250" splits into the line, 7, and the erase time in milliseconds, 250.
    EXPECT_EQ(o.faults.eraseLineMs, 250);
    EXPECT_EQ(o.faults.latencyMs, 3);
    EXPECT_EQ(o.faults.lineBaud, 4800);
    // Stops here if the frame was not read, since the next line reaches through the optional.
    ASSERT_TRUE(o.faults.lineFrame);
    EXPECT_EQ(o.faults.lineFrame->text(), "7E1");
}

// What the simulated program prints and the terminal's answers, escapes read.
TEST(KitsimOptions, ReadsTheProgramTextAndTheReplies) {
    // The doubled backslashes are C++ quoting: the parser receives a backslash and a letter. It
    // turns \x41 into A, \e into 0x1B and a double backslash into a single one.
    const auto r = parseOptions({"--after-go", "PASS\\r\\n\\x41\\t\\e\\\\", "--reply", "ping=pong\\r\\n",
                                 "--reply=a=b=c"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->afterGo, "PASS\r\nA\t\x1b\\");
    // Replies add up in command-line order, and only the first "=" separates input from text, so
    // "a=b=c" gives "a" and "b=c".
    const std::vector<std::pair<std::string, std::string>> replies{{"ping", "pong\r\n"}, {"a", "b=c"}};
    EXPECT_EQ(r.options->replies, replies);
}

TEST(KitsimOptions, DefaultsToThe16BitKitWithoutFaults) {
    const auto r = parseOptions({});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->family, kit::Family::Bits16);
    EXPECT_FALSE(r.options->faults.noAnswer);
    EXPECT_FALSE(r.options->faults.anyFormat);
    EXPECT_EQ(r.options->faults.lineBaud, 0);
}

TEST(KitsimOptions, RefusesBadCommandLinesWithAMessageNamingTheOption) {
    // Limits the table fixes: line numbers start at 1, so 0 is refused alone and in "0:100"; one
    // hex digit after \x is not enough; a lone backslash cannot end a text; a reply needs
    // something before its "="; and 99999999999999 is beyond a 32-bit int.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--kit", "12"}, "--kit"},
        {{"--kit"}, "--kit needs a value"},
        {{"--bogus"}, "unknown option \"--bogus\""},
        {{"--silent-after", "0"}, "--silent-after"},
        {{"--double-ack", "-1"}, "--double-ack"},
        {{"--latency", "ten"}, "--latency"},
        {{"--erase-at", "3"}, "--erase-at"},
        {{"--erase-at", "0:100"}, "--erase-at"},
        {{"--line-speed", "9600:9X1"}, "--line-speed"},
        {{"--line-speed", "12"}, "--line-speed"},
        {{"--no-answer=yes"}, "--no-answer takes no value"},
        {{"--any-format=1"}, "--any-format takes no value"},
        {{"--link="}, "--link"},
        {{"--wrong-answer", "99999999999999"}, "--wrong-answer"},
        {{"--after-go", "bad \\q"}, "--after-go"},
        {{"--after-go", "\\x4"}, "--after-go"},
        {{"--reply", "no-equals"}, "--reply expects INPUT=TEXT"},
        {{"--reply", "=text"}, "--reply expects INPUT=TEXT"},
        {{"--reply", "a=\\"}, "--reply"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.front());
        const auto r = parseOptions(args);
        EXPECT_FALSE(r.options);
        EXPECT_NE(r.error.find(message), std::string::npos) << r.error;
    }
}

// The manual page and --help name the same long options; one added to the
// tool and forgotten in either shows here.
TEST(KitsimOptions, ManualPageNamesEveryOptionOfTheHelpAndNoOther) {
    // "--name" words (a lower-case letter, then letters and dashes). Not
    // std::regex: GCC 12 warns inside <regex> in the sanitizer build.
    auto longOptions = [](const std::string& text) {
        std::set<std::string> names;
        auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
        for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            std::size_t end = at + 2;
            // Skips a bare "--" and rulers of dashes, which name no option.
            if (end >= text.size() || !lower(text[end])) continue;
            while (end < text.size() && (lower(text[end]) || text[end] == '-')) ++end;
            // The name is stored without its leading dashes, and the set folds repeated mentions,
            // so only the presence of an option counts.
            names.insert(text.substr(at + 2, end - at - 2));
        }
        return names;
    };
    std::ifstream in(KIT_EXAMPLES_DIR "/../data/pilotrix-kitsim.1.in");
    ASSERT_TRUE(in) << "no manual page";
    std::string page((std::istreambuf_iterator<char>(in)), {});
    // groff writes a minus as \-.
    for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.erase(at, 1);
    const auto inHelp = longOptions(usage());
    // Two empty sets would compare equal; this floor makes the test fail if the scan finds
    // nothing.
    EXPECT_GE(inHelp.size(), 15u);
    EXPECT_EQ(longOptions(page), inHelp);
}

}  // namespace
}  // namespace pilotrix::kitsim
