#include <gtest/gtest.h>

#include <unistd.h>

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
        if (r.kind == Kind::Event) e.push_back(r.data);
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
    if (c.maxRows * 40 <= c.maxBytes)
        EXPECT_EQ(m.Size(), c.maxRows);
    else
        EXPECT_GE(bytes, c.maxBytes / 2);
}

INSTANTIATE_TEST_SUITE_P(Table, RingBound,
                         ::testing::Values(BoundCase{100, 100000, 10000},      // rows bite
                                           BoundCase{100000, 1000, 10000},     // bytes bite
                                           BoundCase{7, 97, 5000},             // both, odd sizes
                                           BoundCase{LineMonitor::kMaxRows, LineMonitor::kMaxBytes, 250000}));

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

TEST(LineMonitor, HowARowReads) {
    EXPECT_EQ(MonitorTime(0), "0.000 s");
    EXPECT_EQ(MonitorTime(12345), "12.345 s");
    EXPECT_EQ(MonitorTime(3600007), "3600.007 s");
    EXPECT_EQ(MonitorHex("ok\r"), "6F 6B 0D");
    EXPECT_EQ(MonitorHex(Bytes("\x00\xff", 2)), "00 FF");
    EXPECT_EQ(MonitorHex(""), "");
    // Controls, DEL, the code page's holes, NBSP and soft hyphen become dots;
    // the euro sign, umlauts and the dot itself stay.
    EXPECT_EQ(MonitorText(Bytes("a\x00\r\x1b\x7f\x81\x8d\xa0\xad", 9)), "a\xb7\xb7\xb7\xb7\xb7\xb7\xb7\xb7");
    EXPECT_EQ(MonitorText("\x80\xe4\xb7~ "), "\x80\xe4\xb7~ ");
    EXPECT_EQ(MonitorLine({0, 1500, Kind::Rx, "\x06\xe4"}), "1.500 s\tRX\t06 E4\t\xc2\xb7\xc3\xa4");
    EXPECT_EQ(MonitorLine({0, 2, Kind::Event, "DTR on"}), "0.002 s\t\t\tDTR on");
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
    EXPECT_EQ(rows[0].ms, 0);
    std::vector<std::pair<Kind, Bytes>> seen;
    for (auto& r : rows) seen.emplace_back(r.kind, r.data);
    auto at = [&](Kind k, const Bytes& d) { return std::find(seen.begin(), seen.end(), std::pair{k, d}) - seen.begin(); };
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
    EXPECT_EQ(rows[rx].ms - rows[v].ms, 500);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i].ms, rows[i - 1].ms);
    EXPECT_EQ(rows[rx].ms, t0 + 500 - opened) << "times count from the open";
}

Bytes SRec(int type, std::uint32_t addr, std::vector<std::uint8_t> data) {
    return kit::formatSRecord(type, addr, data);
}

struct StepsCase {
    const char* name;
    kit::Faults faults;
    std::vector<Bytes> steps;
};

class DownloadSteps : public ::testing::TestWithParam<StepsCase> {};

// A download reads from top to bottom: each step once, in order.
TEST_P(DownloadSteps, InOrder) {
    const StepsCase& c = GetParam();
    SimRig rig({"1"});
    rig.Start();
    SimKit kit(rig.loop, rig.port, kit::profileFor(kit::Family::Bits16), c.faults);
    const std::string path = ::testing::TempDir() + "pilotrix_mon_" + std::to_string(::getpid()) + c.name + ".mhx";
    std::ofstream(path, std::ios::binary) << SRec(0, 0, {'d'}) + "\r\n" + SRec(2, 0xFF0000, {1, 2}) + "\r\n" +
                                                 SRec(8, 0xFF0000, {}) + "\r\n";
    rig.filebox.answers.push_back([path](sim::SimFileDialog& d) {
        d.fileName = path;
        return true;
    });
    rig.monitor.Clear();
    rig.form->Guard([&] { rig.form->DownloadClick(); });
    rig.loop.advanceBy(5000);
    EXPECT_EQ(Events(rig.monitor), c.steps);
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
                            "Answer judged: ACK", "Line 2 sent", "Answer judged: ACK", "Line 3 sent"}},
    StepsCase{"refused", F([](kit::Faults& f) { f.answerCrLf = true; }),
              {"Command HEXDWL sent", "Answer judged: command not accepted"}},
    StepsCase{"no_answer", F([](kit::Faults& f) { f.noAnswer = true; }),
              {"Command HEXDWL sent", "Time-out: no answer"}},
    StepsCase{"wrong_answer", F([](kit::Faults& f) { f.wrongAnswerLine = 2; }),
              {"Command HEXDWL sent", "Answer judged: command accepted", "Line 1 sent", "Answer judged: ACK",
               "Line 2 sent", "Answer judged: loading error"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
