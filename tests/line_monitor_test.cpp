#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/line_monitor.h"
#include "sim/kit/records.h"
#include "sim/sim_kit.h"
#include "sim/sim_rig.h"

using namespace pilotrix;
using pilotrix::sim::SimKit;
using pilotrix::sim::SimRig;
using Kind = LineMonitor::Kind;

namespace {

std::vector<LineMonitor::Row> Rows(const LineMonitor& m) {
    std::vector<LineMonitor::Row> rows;
    m.CopySince(0, rows);
    return rows;
}

std::vector<Bytes> Events(const LineMonitor& m) {
    std::vector<Bytes> e;
    for (auto& r : Rows(m))
        if (!LineMonitor::OnLine(r.kind)) e.push_back(r.data);
    return e;
}

// A chunk whose bytes tell its number and whose length varies.
Bytes Chunk(std::uint64_t i) { return std::to_string(i) + Bytes(i % 37, static_cast<char>('a' + i % 26)); }

struct BoundCase {
    std::size_t maxRows, maxBytes, adds;
};

class RingBound : public ::testing::TestWithParam<BoundCase> {};

// Under a flood the ring keeps its bounds and the newest rows, each with
// its own bytes, whichever bound bites and however the bytes wrap.
TEST_P(RingBound, KeepsTheNewestRowsIntact) {
    const BoundCase c = GetParam();
    sim::SimEventLoop loop;
    LineMonitor m(loop, c.maxRows, c.maxBytes);
    std::size_t kept = 0;
    for (std::uint64_t i = 0; i < c.adds; ++i) {
        m.Add(i % 3 ? Kind::Rx : Kind::Tx, Chunk(i));
        ASSERT_LE(m.Size(), c.maxRows);
        kept = std::max(kept, m.Size());
    }
    auto rows = Rows(m);
    ASSERT_EQ(rows.size(), m.Size());
    ASSERT_FALSE(rows.empty());
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::uint64_t seq = c.adds - rows.size() + k;
        EXPECT_EQ(rows[k].seq, seq);
        EXPECT_EQ(rows[k].data, Chunk(seq));
        EXPECT_EQ(rows[k].kind, seq % 3 ? Kind::Rx : Kind::Tx);
        bytes += rows[k].data.size();
    }
    EXPECT_EQ(rows.back().seq + 1, m.NextSeq());
    EXPECT_LE(bytes, c.maxBytes);
    // Only a bound makes it drop rows: a small row budget is filled, a
    // small byte budget at least half used.
    if (c.maxRows * 40 <= c.maxBytes) EXPECT_EQ(m.Size(), c.maxRows);
    else EXPECT_GE(bytes, c.maxBytes / 2);
}

INSTANTIATE_TEST_SUITE_P(Table, RingBound,
                         ::testing::Values(BoundCase{100, 100000, 10000},   // rows bite
                                           BoundCase{100000, 1000, 10000},  // bytes bite
                                           BoundCase{7, 97, 5000},          // both, odd sizes
                                           BoundCase{LineMonitor::kMaxRows, LineMonitor::kMaxBytes, 250000}),
                         [](const auto& test) {
                             return std::to_string(test.param.maxRows) + "_rows_" +
                                    std::to_string(test.param.maxBytes) + "_bytes";
                         });

TEST(LineMonitor, ReadingAfterAClearAndPastEvictedRows) {
    sim::SimEventLoop loop;
    LineMonitor m(loop, 4, 1000);
    for (int i = 0; i < 6; ++i) m.Add(Kind::Rx, Chunk(i));
    std::vector<LineMonitor::Row> rows;
    m.CopySince(1, rows, 3);  // 0 and 1 are gone: it starts at the oldest kept
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].seq, 2u);
    EXPECT_EQ(rows[2].data, Chunk(4));
    m.Clear();
    EXPECT_EQ(m.Size(), 0u);
    m.Event("after");
    auto after = Rows(m);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].seq, 6u);  // numbering goes on, so a reader sees only what is new
    EXPECT_EQ(after[0].data, "after");
}

// Δ counts from the previous TX or RX row for a line row (so a step
// between a line sent and its answer does not hide the turnaround), from
// the previous row for an event, from the clock's own time (so an open,
// which restarts the shown times, does not make it negative), and from
// nothing after a Clear.
TEST(LineMonitor, DeltaFromThePreviousRow) {
    sim::SimEventLoop loop;
    LineMonitor m(loop);
    struct Step {
        std::int64_t at;  // ms on the loop's clock
        Kind kind;
        Bytes data;
        bool restart;  // the port opened right before
        std::int64_t us, deltaUs;
    };
    const Step steps[] = {
        {5, Kind::Event, "Open", true, 0, -1},
        {7, Kind::Tx, "S2", false, 2000, -1},
        {7, Kind::Event, "Line 1 sent", false, 2000, 0},
        {10, Kind::Rx, "\x06", false, 5000, 3000},
        {11, Kind::Event, "Answer judged: ACK", false, 6000, 1000},
        {20, Kind::Event, "Open", true, 0, 9000},
        {21, Kind::Rx, "x", false, 1000, 11000},
    };
    for (const Step& s : steps) {
        loop.advanceTo(s.at);
        if (s.restart) m.RestartClock();
        m.Add(s.kind, s.data);
    }
    auto rows = Rows(m);
    ASSERT_EQ(rows.size(), std::size(steps));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].us, steps[i].us) << i;
        EXPECT_EQ(rows[i].deltaUs, steps[i].deltaUs) << i;
    }
    m.Clear();
    loop.advanceBy(4);
    m.Add(Kind::Rx, "y");
    m.Add(Kind::Event, "z");
    rows = Rows(m);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].deltaUs, -1);
    EXPECT_EQ(rows[1].deltaUs, 0);
}

// Find takes pairs of hex digits apart as bytes, anything else as text.
TEST(LineMonitor, FindQueries) {
    struct QueryCase {
        const char* query;
        Bytes bytes;
        bool hex;
    };
    const QueryCase cases[] = {
        {"06", "\x06", true},        {"48 45 58", "HEX", true}, {" 0d  0A ", "\r\n", true},
        {"HEXDWL", "HEXDWL", false}, {"4845", "4845", false},  // pairs must stand apart
        {"48 4", "48 4", false},     {"6", "6", false},         {"0G", "0G", false},
        {"\"AD\"", "AD", false},     {"AD", "\xAD", true},      {" ", " ", false},
    };
    for (const QueryCase& c : cases) {
        bool hex = !c.hex;
        EXPECT_EQ(MonitorQuery(c.query, &hex), c.bytes) << c.query;
        EXPECT_EQ(hex, c.hex) << c.query;
    }
    const LineMonitor::Row row{0, 0, -1, Kind::Rx, "ab\x06HEX"};
    EXPECT_TRUE(MonitorMatches(row, "\x06HE"));
    EXPECT_TRUE(MonitorMatches(row, "ab"));
    EXPECT_FALSE(MonitorMatches(row, "hex"));
    EXPECT_FALSE(MonitorMatches(row, ""));
}

// The summary: bytes each way, and for the latest download its rate and
// the turnaround of each acknowledged line, from the line's last TX chunk
// to the first RX after it (not from the step rows between).
TEST(LineMonitor, TallyOfADownload) {
    MonitorTally t;
    EXPECT_EQ(t.Text(), "0 rows \u00B7 TX 0 bytes \u00B7 RX 0 bytes");
    struct R {
        std::int64_t us, deltaUs;
        Kind kind;
        Bytes data;
    };
    const R rows[] = {
        {0, -1, Kind::Rx, "noise"},
        {1000, -1, Kind::Tx, "HEXDWL\r"},
        {1000, 0, Kind::Step, "Command HEXDWL sent"},
        {3000, 2000, Kind::Rx, "HEXDWL\r\n"},
        {3100, 100, Kind::Step, "Answer judged: command accepted"},
        {4000, 1000, Kind::Tx, "S0\r"},
        {4000, 0, Kind::Step, "Line 1 sent"},
        {4800, 800, Kind::Rx, "\x06"},
        {4900, 100, Kind::Step, "Answer judged: ACK"},
        {5000, 200, Kind::Tx, "S1"},
        {5100, 100, Kind::Tx, "23\r"},
        {5100, 0, Kind::Step, "Line 2 sent"},
        {7600, 2500, Kind::Rx, "\x06"},
        {7600, 0, Kind::Rx, "junk"},
        {7700, 100, Kind::Step, "Answer judged: ACK"},
        {8000, 300, Kind::Tx, "S9\r"},
        {8000, 0, Kind::Step, "Line 3 sent"},
        {9200, 1200, Kind::Rx, "\x06"},
        {9300, 100, Kind::Event, "DTR off"},
        {9400, 100, Kind::Step, "Answer judged: ACK"},
        {11000, 1600, Kind::Tx, "v\r"},  // typed after: counts as bytes only
        {11500, 500, Kind::Rx, "v"},
    };
    for (const R& r : rows) t.Take({0, r.us, r.deltaUs, r.kind, r.data});
    EXPECT_EQ(t.turnarounds, (std::vector<std::int64_t>{800, 2500, 1200}));
    EXPECT_EQ(t.Text(),
              "22 rows \u00B7 TX 20 bytes \u00B7 RX 21 bytes \u00B7 download: 3 lines, 357.1 lines/s \u00B7 "
              "turnaround over 3 ACKs: min 0.800 ms, median 1.200 ms, max 2.500 ms");
    // A new download starts its own count.
    t.Take({0, 20000, 8500, Kind::Step, "Command HEXDWL sent"});
    EXPECT_TRUE(t.turnarounds.empty());
    EXPECT_TRUE(t.Text().ends_with("download: 0 lines")) << t.Text();
}

TEST(LineMonitor, HowARowReads) {
    EXPECT_EQ(MonitorTime(0), "0.000000 s");
    EXPECT_EQ(MonitorTime(12345), "0.012345 s");
    EXPECT_EQ(MonitorTime(3600000007), "3600.000007 s");
    EXPECT_EQ(MonitorDelta(-1), "");
    EXPECT_EQ(MonitorDelta(1500), "0.001500 s");
    EXPECT_EQ(MonitorHex("ok\r"), "6F 6B 0D");
    EXPECT_EQ(MonitorHex(Bytes("\x00\xff", 2)), "00 FF");
    EXPECT_EQ(MonitorHex(""), "");
    // Every control byte has its own picture; the code page's holes, NBSP
    // and soft hyphen become dots; the euro sign, umlauts, the dot itself
    // and the space stay as the code page has them.
    struct TextCase {
        Bytes in;
        const char* out;  // UTF-8
    };
    const TextCase cases[] = {
        {"\r\n", "\u240D\u240A"},
        {Bytes("\x00\x06\x1b\x1f\x7f", 5), "\u2400\u2406\u241B\u241F\u2421"},
        {"a\x81\x8d\x8f\x90\x9d\xa0\xad", "a\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7"},
        {"\x80\xe4\xb7~ \x9f", "\u20AC\u00E4\u00B7~ \u0178"},
        {"", ""},
    };
    for (const TextCase& c : cases) EXPECT_EQ(MonitorText(c.in), c.out) << MonitorHex(c.in);
    std::string all;
    for (int b = 0; b < 32; ++b) all += MonitorText(Bytes(1, static_cast<char>(b)));
    std::string pictures;
    for (char32_t c = 0x2400; c < 0x2420; ++c) pictures += {'\xE2', '\x90', static_cast<char>(0x80 + (c - 0x2400))};
    EXPECT_EQ(all, pictures);
    EXPECT_EQ(MonitorLine({0, 1500000, 250, Kind::Rx, "\x06\xe4"}), "1.500000\t0.000250\tRX\t06 E4\t\u2406\xc3\xa4");
    EXPECT_EQ(MonitorLine({0, 2000, -1, Kind::Event, "DTR on"}), "0.002000\t\t\t\tDTR on");
}

// The hex dump: 16 bytes a line, the text column aligned however short the
// last line, every line of a row carrying its time and direction.
TEST(LineMonitor, HexDumpRows) {
    const std::string pad36(36, ' ');
    struct DumpCase {
        std::int64_t us;
        Kind kind;
        Bytes data;
        std::string dump;
    };
    const DumpCase cases[] = {
        {1500000, Kind::Tx, "0123456789ABCDEFGHIJ",
         "1.500000 TX 0000  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\n"
         "1.500000 TX 0010  47 48 49 4A" +
             pad36 + "  GHIJ\n"},
        {1, Kind::Rx, "\r\n", "0.000001 RX 0000  0D 0A" + std::string(42, ' ') + "  \u240D\u240A\n"},
        {2000, Kind::Event, "Open COM1: 9600 baud, \xe4", "0.002000 -- Open COM1: 9600 baud, \xc3\xa4\n"},
    };
    for (const DumpCase& c : cases) {
        LineMonitor::Row row;
        row.us = c.us;
        row.kind = c.kind;
        row.data = c.data;
        EXPECT_EQ(MonitorDumpRow(row), c.dump) << c.data;
    }
    // A row of 33 bytes: lines at 0, 16 and 32, no prefix.
    std::string out;
    MonitorDump(Bytes(33, 'x'), "", out);
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1, 6), "0020  ");
}

// The program on the simulated line: what it sends and receives, and its
// own doings on the line, in order, timed from the open.
TEST(LineMonitor, RecordsBothDirectionsAndTheLinesEvents) {
    SimRig rig({"1"});
    rig.loop.advanceBy(1234);
    rig.Start();
    ASSERT_TRUE(rig.port.IsPortOpen());
    const std::int64_t opened = rig.port.opens.back().t, t0 = rig.loop.nowMs();
    rig.loop.at(t0 + 500, [&] { rig.port.Arrive("v\r\n16-bit\r\n"); });
    rig.Type("v\r");
    rig.loop.advanceBy(1000);
    rig.port.Vanish();
    rig.loop.advanceBy(10);
    rig.form->ConnectButClick();  // Disconnect

    auto rows = Rows(rig.monitor);
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0].kind, Kind::Event);
    EXPECT_EQ(rows[0].data, "Open COM1: 9600 baud, 8 data bits, no parity, 2 stop bits");
    EXPECT_EQ(rows[0].us, 0);
    std::vector<std::pair<Kind, Bytes>> seen;
    for (auto& r : rows) seen.emplace_back(r.kind, r.data);
    auto at = [&](Kind k, const Bytes& d) {
        return std::find(seen.begin(), seen.end(), std::pair{k, d}) - seen.begin();
    };
    const auto dtrOn = at(Kind::Event, "DTR on"), dtrOff = at(Kind::Event, "DTR off"), v = at(Kind::Tx, "v"),
               cr = at(Kind::Tx, "\r"), rx = at(Kind::Rx, "v\r\n16-bit\r\n"), lost = at(Kind::Event, "Device lost"),
               close = at(Kind::Event, "Close");
    EXPECT_LT(dtrOn, dtrOff);
    EXPECT_LT(dtrOff, v);
    EXPECT_LT(v, cr);
    EXPECT_LT(cr, rx);
    EXPECT_LT(rx, lost);
    EXPECT_LT(lost, close);
    ASSERT_LT(close, static_cast<long>(seen.size()));
    EXPECT_EQ(rows[rx].us - rows[v].us, 500000);
    EXPECT_EQ(rows[rx].deltaUs, rows[rx].us - rows[cr].us) << "the turnaround after the CR";
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i].us, rows[i - 1].us);
    EXPECT_EQ(rows[rx].us, (t0 + 500 - opened) * 1000) << "times count from the open";
}

Bytes SRec(int type, std::uint32_t addr, std::vector<std::uint8_t> data) {
    return kit::formatSRecord(type, addr, data);
}

struct StepsCase {
    const char* name;
    kit::Faults faults;
    std::vector<Bytes> steps;
    bool fault;  // the last step ends the download
};

class DownloadSteps : public ::testing::TestWithParam<StepsCase> {};

// A download reads from top to bottom: each step once, in order.
TEST_P(DownloadSteps, InOrder) {
    const StepsCase& c = GetParam();
    SimRig rig({"1"});
    rig.Start();
    SimKit kit(rig.loop, rig.port, kit::profileFor(kit::Family::Bits16), c.faults);
    const std::string path = ::testing::TempDir() + "pilotrix_mon_" + std::to_string(::getpid()) + c.name + ".mhx";
    std::ofstream(path, std::ios::binary)
        << SRec(0, 0, {'d'}) + "\r\n" + SRec(2, 0xFF0000, {1, 2}) + "\r\n" + SRec(8, 0xFF0000, {}) + "\r\n";
    rig.filebox.answers.push_back([path](sim::SimFileDialog& d) {
        d.fileName = path;
        return true;
    });
    rig.monitor.Clear();
    rig.form->Guard([&] { rig.form->DownloadClick(); });
    rig.loop.advanceBy(5000);
    EXPECT_EQ(Events(rig.monitor), c.steps);
    std::vector<Kind> kinds, expected(c.steps.size(), Kind::Step);
    for (auto& r : Rows(rig.monitor))
        if (!LineMonitor::OnLine(r.kind)) kinds.push_back(r.kind);
    if (c.fault) expected.back() = Kind::Fault;
    EXPECT_EQ(kinds, expected);
    std::remove(path.c_str());
}

kit::Faults F(void (*set)(kit::Faults&)) {
    kit::Faults f;
    set(f);
    return f;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, DownloadSteps, ::testing::Values(
    StepsCase{"whole", {}, {"Command HEXDWL sent", "Answer judged: command accepted", "Line 1 sent",
                            "Answer judged: ACK", "Line 2 sent", "Answer judged: ACK", "Line 3 sent",
                            "Answer judged: ACK"}, false},
    StepsCase{"refused", F([](kit::Faults& f) { f.answerCrLf = true; }),
              {"Command HEXDWL sent", "Answer judged: command not accepted"}, true},
    StepsCase{"no_answer", F([](kit::Faults& f) { f.noAnswer = true; }),
              {"Command HEXDWL sent", "Time-out: no answer"}, true},
    StepsCase{"wrong_answer", F([](kit::Faults& f) { f.wrongAnswerLine = 2; }),
              {"Command HEXDWL sent", "Answer judged: command accepted", "Line 1 sent", "Answer judged: ACK",
               "Line 2 sent", "Answer judged: loading error"}, true}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

}  // namespace
