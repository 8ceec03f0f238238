/*
 * Checks the monitor's download dialogue down to single bytes and milliseconds, using a Session
 * with its own clock. A test sends ESC, a command word and then records; the monitor normally
 * echoes the word and answers a line with ACK or "X". Tables pin down the exact writes, the
 * injected faults and which record format a kit takes, and further tests cover timing and the two
 * flash phases. The later tests feed noise and example files through the same dialogue. A table
 * case gets a fresh Session, because errors, image and state carry on within one.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kit_test_support.h"
#include "sim/kit/monitor.h"

namespace pilotrix::kit {
namespace {

using test::Session;

const std::string ESC(1, kEsc);
const std::string ACK(1, kAck);
const std::string NAK(1, kNak);
const std::string DATA16 = "S1060100010203F2";  // 3 bytes at 0x0100
const std::string END16 = "S9030000FC";
// Differs from DATA16 just in its last byte: 06+01+00+01+02+03 is 0D, whose complement is F2, so
// F3 fails.
const std::string BADSUM = "S1060100010203F3";
// Sums to 100 hex with its checksum: 03+40+00+00+01+02+03 is 49, and 49+B7 is 100. It loads the
// same three bytes as DATA16, but at 0x4000.
const std::string HEX8 = ":03400000010203B7";
const std::string HEXEND = ":00000001FF";

struct ExchangeCase {
    std::string name;
    Family family;
    std::vector<std::string> inputs;  // each fed 10 ms after the previous one
    std::vector<std::string> writes;  // every write the monitor makes, in order
};

// A lone CR in command state draws no answer, so after the end record the three writes all belong
// to "zz". In the LF-only row both records reach the monitor before the one CR: they get a single
// ACK, yet the end record counts, as "zz" is then taken as a command.
TEST(MonitorDownload, AnswersByteExactly) {
    const std::vector<ExchangeCase> cases = {
        {"HEXDWL", Family::Bits16, {ESC, "HEXDWL", "\r"}, {"HEXDWL"}},
        {"HEXDWL1 flash", Family::Bits16, {ESC, "HEXDWL1", "\r"}, {"HEXDWL1"}},
        {"HEXDWL2 flash", Family::Bits32, {ESC, "HEXDWL2", "\r"}, {"HEXDWL2"}},
        {"HEXDWL1 on the RAM kit", Family::Bits8, {ESC, "HEXDWL1", "\r"}, {"\r\n", "?\r\n", "> "}},
        {"8-bit paced word after a lone CR",
         Family::Bits8,
         {ESC, "\r", "H", "E", "X", "D", "W", "L", "\r"},
         {"HEXDWL"}},
        {"line acknowledged", Family::Bits16, {ESC, "HEXDWL\r", DATA16, "\r"}, {"HEXDWL", ACK}},
        {"empty line acknowledged", Family::Bits16, {ESC, "HEXDWL\r", "\r", "\r"}, {"HEXDWL", ACK, ACK}},
        {"Intel HEX line and end", Family::Bits8, {ESC, "HEXDWL\r", HEX8, "\r", HEXEND, "\r"}, {"HEXDWL", ACK, ACK}},
        {"bad checksum", Family::Bits16, {ESC, "HEXDWL\r", BADSUM, "\r", DATA16 + "\r"}, {"HEXDWL", "X", ACK}},
        {"not a record", Family::Bits16, {ESC, "HEXDWL\r", "hello\r"}, {"HEXDWL", "X"}},
        {"end record returns to commands",
         Family::Bits16,
         {ESC, "HEXDWL\r", DATA16 + "\r", END16 + "\r", "\r", "zz\r"},
         {"HEXDWL", ACK, ACK, "\r\n", "?\r\n", "> "}},
        {"ESC in the middle of a line",
         Family::Bits16,
         {ESC, "HEXDWL\r", "S10601", ESC, "\r", "HEXDWL\r"},
         {"HEXDWL", "HEXDWL"}},
        {"LF-only file arrives as one line",
         Family::Bits16,
         {ESC, "HEXDWL\r", DATA16 + "\n" + END16 + "\n", "\r", "zz\r"},
         {"HEXDWL", ACK, "\r\n", "?\r\n", "> "}},
        {"the word is case-sensitive", Family::Bits16, {ESC, "hexdwl\r"}, {"\r\n", "?\r\n", "> "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.family);
        for (const auto& in : c.inputs) s.send(in);
        s.wait(3000);
        // Compared write by write: "?\r\n" and "> " must arrive as two writes, not one.
        EXPECT_EQ(s.takeTexts(), c.writes);
    }
}

struct FaultCase {
    std::string name;
    Faults faults;
    std::vector<std::string> writes;  // for the command and three lines
};

// Starts from default faults and lets the setter change a few, so a table row names just what
// differs.
Faults make(auto setter) {
    Faults f;
    setter(f);
    return f;
}

// The same good record goes out three times, so an answer other than ACK comes from the fault.
// With noAnswer the word is accepted without its echo, and the lines are still acknowledged.
TEST(MonitorDownload, InjectsFaults) {
    const std::vector<FaultCase> cases = {
        {"none", {}, {"HEXDWL", ACK, ACK, ACK}},
        {"no answer", make([](Faults& f) { f.noAnswer = true; }), {ACK, ACK, ACK}},
        {"CR LF with the answer", make([](Faults& f) { f.answerCrLf = true; }), {"HEXDWL\r\n", ACK, ACK, ACK}},
        {"split answer", make([](Faults& f) { f.splitAnswer = true; }), {"HEX", "DWL", ACK, ACK, ACK}},
        {"silent from line 2", make([](Faults& f) { f.silentFromLine = 2; }), {"HEXDWL", ACK}},
        {"wrong answer to line 2", make([](Faults& f) { f.wrongAnswerLine = 2; }), {"HEXDWL", ACK, NAK, ACK}},
        {"two ACKs for line 3", make([](Faults& f) { f.doubleAckLine = 3; }), {"HEXDWL", ACK, ACK, ACK + ACK}},
        {"erase on line 1",
         make([](Faults& f) {
             f.eraseLine = 1;
             f.eraseLineMs = 400;
         }),
         {"HEXDWL", "E", ACK, ACK, ACK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(Family::Bits16, c.faults);
        s.send(ESC);
        s.send("HEXDWL\r");
        for (int i = 0; i < 3; ++i) s.send(DATA16 + "\r", 10);
        s.wait(3000);
        EXPECT_EQ(s.takeTexts(), c.writes);
    }
}

TEST(MonitorDownload, TimesAnswersByLatencyEraseSplitAndLineSpeed) {
    {
        Faults f;
        f.eraseLine = 1;
        f.eraseLineMs = 400;
        f.latencyMs = 30;
        Session s(Family::Bits16, f);
        s.send(ESC + "HEXDWL\r", 100);  // at 100 ms
        s.send(DATA16 + "\r", 100);     // at 200 ms
        s.wait(1000);
        const auto w = s.takeWrites();
        ASSERT_EQ(w.size(), 3u);
        // Latency of 30 ms is added to the arrival: 100 + 30 for the echo, 200 + 30 for "E". The
        // ACK follows after the erase, at 230 + 400 = 630.
        EXPECT_EQ(w[0], (Output{130, "HEXDWL"}));
        EXPECT_EQ(w[1], (Output{230, "E"}));
        EXPECT_EQ(w[2], (Output{630, ACK}));
    }
    {
        Faults f;
        f.splitAnswer = true;
        Session s(Family::Bits16, f);
        s.send(ESC + "HEXDWL\r", 100);
        s.wait(1000);
        const auto w = s.takeWrites();
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[1].dueMs - w[0].dueMs, f.splitGapMs);
    }
    {
        // 9600 baud, 8N2: 11 bits a character, 1.146 ms each.
        Faults f;
        f.lineBaud = 9600;
        Session s(Family::Bits16, f);
        s.send(ESC + "HEXDWL\r", 100);
        s.send(DATA16 + "\r", 100);
        s.wait(1000);
        const auto w = s.takeWrites();
        ASSERT_EQ(w.size(), 2u);
        // Times round up to a whole millisecond: 100 + 6.875 becomes 107 and 200 + 1.146 becomes
        // 202.
        EXPECT_EQ(w[0], (Output{107, "HEXDWL"}));  // 6.875 ms on the wire
        EXPECT_EQ(w[1], (Output{202, ACK}));       // 1.146 ms
    }
}

TEST(MonitorDownload, FlashPhaseOneErasesEachSectorOnceAndPhaseTwoPrograms) {
    Profile p = profileFor(Family::Bits16);
    p.sectorEraseMs = 300;
    Session s(p);
    // 0x010000 divided by 0x2000 gives sector 8. The third record starts at 0x011FFF, the last
    // byte of sector 8, and its second byte falls on 0x012000 in sector 9.
    const std::vector<std::string> lines = {
        "S2060100000102F5",  // 8 KiB sector 8
        "S2060100100102E5",  // sector 8 again: no erase
        "S206011FFF0102D7",  // straddles sectors 8 and 9: only 9 is new
        "S804000000FB",
    };
    const auto phase1 = s.download(lines, "HEXDWL1");
    EXPECT_EQ(phase1, (std::vector<std::string>{"HEXDWL1", "E" + ACK, ACK, "E" + ACK, ACK}));
    EXPECT_TRUE(s.monitor().image().empty());

    s.send(ESC);
    s.send("HEXDWL1\r");
    s.send(lines[0] + "\r");
    // Stops at 200 ms of a 300 ms erase, so "E" is out and the ACK is not. Another 200 ms passes
    // its due time.
    s.wait(200);
    const auto early = s.takeWrites();
    ASSERT_EQ(early.size(), 2u);
    EXPECT_EQ(early[1].bytes, "E");  // a new phase erases again; its ACK is not due yet
    s.wait(200);
    EXPECT_EQ(s.takeTexts(), std::vector<std::string>{ACK});

    const auto phase2 = s.download(lines, "HEXDWL2");
    EXPECT_EQ(phase2, (std::vector<std::string>{"HEXDWL2", ACK, ACK, ACK, ACK}));
    EXPECT_EQ(s.monitor().image().size(), 6u);
}

TEST(MonitorDownload, RefusesOverlongAndGarbageLinesAndKeepsGoing) {
    Session s(Family::Bits16);
    s.send(ESC + "HEXDWL\r");
    s.send(std::string(5000, 'S') + "\r");
    // The length 5 is needed because the text holds a zero byte, at which a plain string
    // conversion would stop.
    s.send(std::string("S1\x00\xff\x7f", 5) + "\r");
    s.send(DATA16 + "\r");
    s.wait(100);
    EXPECT_EQ(s.takeTexts(), (std::vector<std::string>{"HEXDWL", "X", "X", ACK}));
    // An ACK for a good record does not clear the last error, so the garbage line's error is still
    // there.
    EXPECT_EQ(s.monitor().lastRecordError(), RecordError::BadHexDigit);
}

// A file made for another kit is refused line by line with the answer to a
// bad record and leaves nothing loaded; its end record does not end the
// download, so the kit's own format still loads after it. Told to take any
// format, every kit loads both.
TEST(MonitorDownload, LoadsOnlyItsKitsRecordFormatUnlessToldAny) {
    struct Case {
        Family family;
        RecordFormat file;
        bool anyFormat;
        bool loads;
    };
    const std::vector<Case> cases = {
        {Family::Bits8, RecordFormat::IntelHex, false, true}, {Family::Bits8, RecordFormat::SRecord, false, false},
        {Family::Bits16, RecordFormat::SRecord, false, true}, {Family::Bits16, RecordFormat::IntelHex, false, false},
        {Family::Bits32, RecordFormat::SRecord, false, true}, {Family::Bits32, RecordFormat::IntelHex, false, false},
        {Family::Bits8, RecordFormat::SRecord, true, true},   {Family::Bits16, RecordFormat::IntelHex, true, true},
        {Family::Bits32, RecordFormat::IntelHex, true, true}, {Family::Bits16, RecordFormat::SRecord, true, true},
    };
    for (const auto& c : cases) {
        const bool hex = c.file == RecordFormat::IntelHex;
        SCOPED_TRACE(profileFor(c.family).name + (hex ? " kit, Intel HEX" : " kit, S-records") +
                     (c.anyFormat ? ", any format" : ""));
        Faults f;
        f.anyFormat = c.anyFormat;
        Session s(c.family, f);
        const auto answers = s.download(hex ? std::vector{HEX8, HEXEND} : std::vector{DATA16, END16});
        if (c.loads) {
            EXPECT_EQ(answers, (std::vector<std::string>{"HEXDWL", ACK, ACK}));
            EXPECT_EQ(s.monitor().image().size(), 3u);
            EXPECT_EQ(s.monitor().state(), Monitor::State::Command);
            continue;
        }
        EXPECT_EQ(answers, (std::vector<std::string>{"HEXDWL", "X", "X"}));
        EXPECT_EQ(s.monitor().lastRecordError(), RecordError::WrongFormat);
        EXPECT_TRUE(s.monitor().image().empty());
        EXPECT_EQ(s.monitor().state(), Monitor::State::Download);
        // The kit's own format this time: a 16-bit kit that refused Intel HEX gets DATA16. No new
        // command word is sent, as the download is still open.
        s.send((hex ? DATA16 : HEX8) + "\r");
        s.wait(100);
        EXPECT_EQ(s.takeTexts(), std::vector<std::string>{ACK});
        EXPECT_EQ(s.monitor().image().size(), 3u);
    }
}

TEST(MonitorDownload, RandomBytesNeverBreakTheMonitor) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    // The zero byte is appended as a character, since inside a literal it would end the text.
    const std::string alphabet = std::string("S0123456789ABCDEF:\r\n\b\x7f g") + ESC + '\0' + "\x06\xff";
    Session s(Family::Bits32);
    for (int round = 0; round < 200; ++round) {
        std::string junk;
        const int n = static_cast<int>(rng() % 300);
        for (int i = 0; i < n; ++i) junk += alphabet[rng() % alphabet.size()];
        // Every third round opens a download first, so the junk reaches the record reader as well
        // as the command line.
        if (round % 3 == 0) junk = ESC + "HEXDWL\r" + junk;
        s.send(junk, static_cast<std::int64_t>(rng() % 50));
    }
    s.wait(20000);
    s.takeWrites();
    // Whatever state the junk left, ESC and the command word bring the handshake back.
    s.send(ESC);
    s.send("HEXDWL\r");
    s.send(DATA16 + "\r");
    s.wait(100);
    EXPECT_EQ(s.takeTexts(), (std::vector<std::string>{"HEXDWL", ACK}));
}

// The generator writes each example's size and CRC-32 (computed by its own
// zlib); the kit must print the same after a download through the handshake.
TEST(MonitorDownload, ExamplesArriveIntactAndGoReportsTheirChecksum) {
    std::istringstream table(test::readFile(KIT_EXAMPLES_DIR "/checksums.txt"));
    std::string line;
    int checked = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string file, size, crc, entry;
        fields >> file >> size >> crc >> entry;
        SCOPED_TRACE(file);
        // "8" is looked for first, then "16"; a name with neither counts as 32-bit.
        const Family family = file.find("8") != std::string::npos    ? Family::Bits8
                              : file.find("16") != std::string::npos ? Family::Bits16
                                                                     : Family::Bits32;
        const auto lines = test::fileLines(test::readFile(std::string(KIT_EXAMPLES_DIR "/") + file));
        ASSERT_FALSE(lines.empty());
        Session s(family);
        const auto answers = s.download(lines);
        ASSERT_EQ(answers.size(), lines.size() + 1);
        EXPECT_EQ(answers[0], "HEXDWL");
        for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], ACK) << "line " << i;

        const std::string out = s.go();
        EXPECT_NE(out.find("CRC32=" + crc + " size=" + size + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Starting program at 0x"), std::string::npos) << out;
        // Takes the digits between "0x" and the next CR. Comparing numbers rather than text lets
        // leading zeros or letter case differ.
        const auto at = out.find("0x") + 2;
        EXPECT_EQ(std::stoul(out.substr(at, out.find('\r', at) - at), nullptr, 16), std::stoul(entry, nullptr, 16));
        ++checked;
    }
    // Without this an empty or unreadable table would pass with nothing checked.
    EXPECT_EQ(checked, 3);
}

TEST(MonitorDownload, BadChecksumExampleIsRefusedAtItsThirdLine) {
    const auto lines = test::fileLines(test::readFile(KIT_EXAMPLES_DIR "/bad_checksum.mhx"));
    Session s(Family::Bits16);
    // Stops after the third line, so the last error recorded belongs to it.
    const auto answers = s.download({lines[0], lines[1], lines[2]});
    EXPECT_EQ(answers, (std::vector<std::string>{"HEXDWL", ACK, ACK, "X"}));
    EXPECT_EQ(s.monitor().lastRecordError(), RecordError::BadChecksum);
}

}  // namespace
}  // namespace pilotrix::kit
