/*
 * Types keys into a simulated monitor, mostly through a Session built for one kit family, and
 * compares what comes back with exact text. Output carries due times, so tests move the clock on
 * with wait before they read. Taking texts or writes also removes them, so a check sees just what
 * came since the previous take. ESC matters to many expectations: before it typed text is echoed,
 * after it input is silent and a bare CR gets no answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_test_support.h"
#include "sim/kit/monitor.h"
#include "sim/kit/records.h"

namespace pilotrix::kit {
namespace {

using test::Session;

const std::string ESC(1, kEsc);

// Joining hides how the monitor cuts its output into separate writes; tests that need the due
// times use takeWrites instead.
std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

struct TerminalCase {
    std::string name;
    std::vector<std::string> inputs;
    std::string output;  // all writes joined
};

TEST(MonitorTerminal, EchoesEditsAndAnswersCommands) {
    const std::vector<TerminalCase> cases = {
        {"empty line", {"\r"}, "\r\n> "},
        {"unknown command", {"zz", "\r"}, "zz\r\n?\r\n> "},
        {"backspace edits",
         {"vx", "\b", "\r"},
         "vx\b \b\r\n" + std::string("SK16 monitor V2.1 (simulated)\r\n"
                                     "Kit: 16-bit, Motorola S-records, 9600 baud 8N2, flash\r\n> ")},
        {"backspace on an empty line does nothing", {"\b\x7f", "q\r"}, "q\r\n?\r\n> "},
        {"ESC abandons the input", {"zz", ESC, "\r", "q\r"}, "zz\r\n?\r\n> "},
        {"after ESC the command is not echoed", {ESC, "q", "\r"}, "\r\n?\r\n> "},
        {"g without a program", {"g\r"}, "g\r\nNo program loaded\r\n> "},
        {"d without a program", {"d\r"}, "d\r\nS00A00004B495444554D50D7\r\nS804000000FB\r\n> "},
        {"control bytes are ignored",
         {"\n\x01\x02v\r"},
         "v\r\nSK16 monitor V2.1 (simulated)\r\n"
         "Kit: 16-bit, Motorola S-records, 9600 baud 8N2, flash\r\n> "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(Family::Bits16);
        for (const auto& in : c.inputs) s.send(in);
        s.wait(1000);
        EXPECT_EQ(joined(s.takeTexts()), c.output);
    }
}

TEST(MonitorTerminal, HelpAndVersionNameTheKit) {
    const std::vector<std::pair<Family, std::string>> cases = {
        {Family::Bits8, "Kit: 8-bit, Intel HEX, 9600 baud 8N2, RAM\r\n"},
        {Family::Bits16, "Kit: 16-bit, Motorola S-records, 9600 baud 8N2, flash\r\n"},
        {Family::Bits32, "Kit: 32-bit, Motorola S-records, 9600 baud 8N1, flash\r\n"},
    };
    for (const auto& [family, kitLine] : cases) {
        Session s(family);
        s.send("v\r");
        s.wait(100);
        EXPECT_NE(joined(s.takeTexts()).find(kitLine), std::string::npos);
        s.send("help\r");
        s.wait(100);
        const std::string help = joined(s.takeTexts());
        EXPECT_NE(help.find("HEXDWL"), std::string::npos);
        // HEXDWL1 contains HEXDWL, so the check above passes with either; this one requires
        // HEXDWL1 for the 16-bit and 32-bit kits and forbids it for the 8-bit one.
        EXPECT_EQ(help.find("HEXDWL1") != std::string::npos, family != Family::Bits8);
    }
}

TEST(MonitorTerminal, StartPrintsBannerAndPrompt) {
    Monitor m(profileFor(Family::Bits32));
    m.start(0);
    const auto w = m.take(0);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front().bytes.rfind("\r\nSK32 monitor", 0), 0u);
    EXPECT_EQ(w.back().bytes, "> ");
}

TEST(MonitorGo, PrintsStartChecksumAndPacedOutputLines) {
    Session s(Family::Bits16);
    s.download({"S2060100000102F5", "S804010000FA"});
    s.send(ESC, 0);
    s.send("\r", 100);
    s.send("g", 100);
    s.send("\r", 100);
    const auto first = s.takeWrites();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].bytes, "\r\n");
    EXPECT_EQ(first[1].bytes, "Starting program at 0x010000\r\n");
    EXPECT_EQ(first[2].bytes, "CRC32=B6CC4292 size=2\r\n");  // crc32 of 01 02
    // Ticks are timed from the checksum line, not from the keystroke: they are due at t0 + 100, t0
    // + 200 and t0 + 300, and the finish text together with its prompt makes the fourth write.
    const std::int64_t t0 = first[2].dueMs;
    s.wait(1000);
    const auto rest = s.takeWrites();
    ASSERT_EQ(rest.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rest[i].bytes, "Hello from the 16-bit kit, tick " + std::to_string(i + 1) + "\r\n");
        EXPECT_EQ(rest[i].dueMs, t0 + 100 * static_cast<std::int64_t>(i + 1));
    }
    EXPECT_EQ(rest[3].bytes, "Program finished\r\n> ");
    EXPECT_EQ(s.monitor().state(), Monitor::State::Terminal);
}

// A program text comes right after the checksum line, before the ticks; a
// reply answers its input typed in the terminal, and a command keeps its
// own answer.
TEST(MonitorGo, PrintsTheProgramTextAndAnswersTheReplies) {
    Session s(Family::Bits16);
    s.monitor().setProgramText("assert FAIL at 7\r\n");
    s.monitor().addReply("ping", "pong\r\n");
    s.monitor().addReply("v", "not this\r\n");
    s.download({"S2060100000102F5", "S804010000FA"});
    const std::string out = s.go();
    const auto crc = out.find("CRC32="), text = out.find("assert FAIL at 7\r\n"), tick = out.find("tick 1");
    // Needed before the comparisons: a missing text gives npos, the largest size_t, and crc < text
    // would then pass.
    ASSERT_NE(text, std::string::npos) << out;
    EXPECT_LT(crc, text);
    EXPECT_LT(text, tick);
    s.wait(2000);
    s.takeTexts();
    s.send("ping\r");
    std::string answer;
    for (const std::string& t : s.takeTexts()) answer += t;
    EXPECT_EQ(answer, "ping\r\npong\r\n> ");
    s.send("pong\r");
    answer.clear();
    for (const std::string& t : s.takeTexts()) answer += t;
    EXPECT_EQ(answer, "pong\r\n?\r\n> ");
    s.send("v\r");
    answer.clear();
    for (const std::string& t : s.takeTexts()) answer += t;
    EXPECT_EQ(answer.find("not this"), std::string::npos) << answer;
}

TEST(MonitorGo, EscStopsTheProgramOutput) {
    Session s(Family::Bits16);
    s.download({"S2060100000102F5", "S804010000FA"});
    s.send("\r", 100);
    s.send("g\r", 100);
    s.wait(150);  // start, checksum and the first tick are out
    const std::string before = joined(s.takeTexts());
    EXPECT_NE(before.find("tick 1"), std::string::npos);
    s.send(ESC, 0);
    // Ticks 2 and 3 were still to come; a wait far longer than their 100 ms steps shows that ESC
    // dropped them rather than delayed them.
    s.wait(5000);
    EXPECT_TRUE(s.takeTexts().empty());
    EXPECT_EQ(s.monitor().state(), Monitor::State::Command);
    s.send("HEXDWL\r");
    // Nothing is echoed in the Command state, so this single text is the monitor's answer, which
    // repeats the command name without CR LF.
    EXPECT_EQ(s.takeTexts(), std::vector<std::string>{"HEXDWL"});
}

TEST(MonitorDump, DumpReloadsToTheSameImageWithTheMatchingEndRecord) {
    // The 8-bit kit is loaded with Intel HEX yet dumps S-records too. The 16-bit case has two
    // blocks with a gap between them, and the second covers 0x011FFF and 0x012000, so the dump
    // must give a new address after the gap.
    const std::vector<std::tuple<Family, std::vector<std::string>, std::string, std::string>> cases = {
        {Family::Bits8, {":03400000010203B7", ":00000001FF"}, "S1", "S9"},
        {Family::Bits16, {"S2060100000102F5", "S206011FFF0102D7", "S804010000FA"}, "S2", "S8"},
        {Family::Bits32, {"S30601020304AA45", "S70501020304F0"}, "S3", "S7"},
    };
    for (const auto& [family, lines, dataType, endType] : cases) {
        SCOPED_TRACE(dataType);
        Session s(family);
        s.download(lines);
        s.send(ESC + "\r");
        s.send("d\r");
        s.wait(1000);
        std::string text = joined(s.takeTexts());
        ASSERT_EQ(text.rfind("\r\n", 0), 0u);
        text.erase(0, 2);
        ASSERT_TRUE(text.ends_with("\r\n> "));

        MemoryImage reloaded;
        std::vector<std::string> records;
        for (std::size_t pos = 0, cr; (cr = text.find("\r\n", pos)) != std::string::npos; pos = cr + 2)
            records.push_back(text.substr(pos, cr - pos));
        ASSERT_GE(records.size(), 3u);
        EXPECT_EQ(records.front().substr(0, 2), "S0");
        EXPECT_EQ(records.back().substr(0, 2), endType);
        for (const auto& r : records) {
            ParseResult p = parseRecord(r);
            ASSERT_TRUE(p.ok()) << r << ": " << describe(p.error);
            if (p.record.type == RecordType::Data) {
                EXPECT_EQ(r.substr(0, 2), dataType);
                reloaded.write(p.record.address, p.record.data);
            }
            if (p.record.type == RecordType::End) {
                EXPECT_EQ(p.record.address, s.monitor().entry());
            }
        }
        EXPECT_EQ(reloaded.bytes(), s.monitor().image().bytes());
    }
}

TEST(MonitorStream, SendsTheStreamDataThenThePrompt) {
    std::string data;
    // 7 shares no factor with 256, so the low byte runs through all 256 values, control bytes
    // included, before it repeats.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
    Faults f;
    f.lineBaud = 300;  // the stream ignores the line speed
    Session s(profileFor(Family::Bits32), f);
    s.monitor().setStreamData(data);
    s.send("s\r", 0);
    // At 300 baud and 10 bits a character, 10000 bytes would need about 333 s, so one second is
    // enough only if the line speed is not applied.
    s.wait(1000);
    const std::string out = joined(s.takeTexts());
    ASSERT_TRUE(out.starts_with("s\r\n"));
    EXPECT_EQ(out.substr(3, data.size()), data);
}

}  // namespace
}  // namespace pilotrix::kit
