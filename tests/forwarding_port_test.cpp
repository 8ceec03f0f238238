// The trace and the line monitor stand between the program and the port,
// also stacked as the program stacks them. The port must not notice: each
// setting reaches it as often as it is set (an apply on an open port
// discards pending data and drops DTR), and every event comes through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/line_monitor.h"
#include "core/trace.h"
#include "platform/step_notes.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_serial_port.h"

using namespace pilotrix;

namespace {

struct Stack {
    const char* name;
    bool trace, monitor;
};

struct Stacked {
    explicit Stacked(const Stack& s) {
        SerialPort* top = &port;
        if (s.trace) {
            trace = std::make_unique<Trace>(std::tmpfile(), loop);
            traced = TracedPort(*top, *trace);
            top = traced.get();
        }
        if (s.monitor) {
            monitored = MonitoredPort(*top, monitor);
            top = monitored.get();
        }
        outer = top;
    }
    sim::SimEventLoop loop;
    sim::SimSerialPort port{loop};
    std::unique_ptr<Trace> trace;
    std::unique_ptr<SerialPort> traced;
    LineMonitor monitor{loop};
    std::unique_ptr<SerialPort> monitored;
    SerialPort* outer = nullptr;
};

const Stack kStacks[] = {{"trace", true, false}, {"monitor", false, true}, {"monitor_over_trace", true, true}};

TEST(ForwardingPort, EachSettingReachesThePortOnce) {
    for (const auto& s : kStacks) {
        SCOPED_TRACE(s.name);
        Stacked st(s);
        SerialPort& p = *st.outer;
        p.SetComPort(ComPortNumber::pnCOM2);
        LineSettings line = p.Settings();
        line.speed = ComPortSpeed::br19200;
        p.SetSettings(line);
        ASSERT_TRUE(p.OpenPort());
        ASSERT_EQ(st.port.opens.size(), 1u);
        EXPECT_EQ(st.port.opens[0].port, ComPortNumber::pnCOM2);
        EXPECT_EQ(st.port.opens[0].settings.speed, ComPortSpeed::br19200);
        // Each apply on the open port is one re-apply there, a new value or
        // the same one; the settings go in one step.
        const LineSettings want{ComPortSpeed::br38400, ComPortDataBits::db7BITS, ComPortStopBits::sb1BITS,
                                ComPortParity::ptEVEN};
        for (const LineSettings& set : {want, want}) {
            const std::size_t before = st.port.opens.size();
            p.SetSettings(set);
            EXPECT_EQ(st.port.opens.size(), before + 1);
            ASSERT_FALSE(st.port.opens.empty());
            EXPECT_EQ(st.port.opens.back().settings, want);
        }
        EXPECT_EQ(st.port.Settings(), want);
        EXPECT_EQ(p.Settings(), want);
        // The number cannot change under an open port.
        p.SetComPort(ComPortNumber::pnCOM3);
        EXPECT_EQ(st.port.ComPort(), ComPortNumber::pnCOM2);
    }
}

TEST(ForwardingPort, EventsAndTheAwaitedDeviceComeThrough) {
    for (const auto& s : kStacks) {
        SCOPED_TRACE(s.name);
        Stacked st(s);
        SerialPort& p = *st.outer;
        std::string got;
        p.SetOnReceiveData(
            [&](SerialPort&, const char* d, int n) { got += std::string(d, static_cast<std::size_t>(n)); });
        p.SetOnLineLost([&](SerialPort&) { got += "<lost>"; });
        p.SetOnLineBack([&](SerialPort&) { got += "<back>"; });
        ASSERT_TRUE(p.OpenPort());
        st.port.Arrive("ab");
        st.loop.processPending();
        EXPECT_EQ(p.SendBytes("xy", 2), 2);
        EXPECT_EQ(st.port.SentBytes(), "xy");
        st.port.Vanish();
        st.loop.processPending();
        EXPECT_TRUE(p.AwaitingDevice());
        // While the device is awaited, the number and device may change:
        // the port then awaits that one.
        p.SetComPortDevice(ComPortNumber::pnCOM4, "/dev/ttyACM0");
        p.SetComPort(ComPortNumber::pnCOM4);
        EXPECT_EQ(st.port.ComPort(), ComPortNumber::pnCOM4);
        EXPECT_EQ(st.port.ComPortDevice(ComPortNumber::pnCOM4), "/dev/ttyACM0");
        ASSERT_TRUE(st.port.Reappear());
        st.loop.processPending();
        EXPECT_FALSE(p.AwaitingDevice());
        ASSERT_FALSE(st.port.opens.empty());
        EXPECT_EQ(st.port.opens.back().port, ComPortNumber::pnCOM4);
        st.port.Arrive("cd");
        st.loop.processPending();
        EXPECT_EQ(got, "ab<lost><back>cd");
    }
}

// What the trace wrote so far, one entry per "tx" or "note" record: "tx" or
// the note's text.
std::vector<std::string> TxAndNotes(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::vector<std::string> out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        const std::string line = buf;
        if (line.find(R"("ev":"tx")") != std::string::npos) out.push_back("tx");
        const std::string note = R"("ev":"note","text":")";
        if (const auto at = line.find(note); at != std::string::npos)
            out.push_back(line.substr(at + note.size(), line.find('"', at + note.size()) - at - note.size()));
    }
    return out;
}

// The download's steps go to the watchers as the program stacks them (the
// trace around the monitor, beside the port's own decorators): each watcher
// takes each step once, in its place among the bytes sent, as a step or a
// fault; the port never hears of them.
TEST(StepNotes, EveryWatcherTakesEachStepAmongTheBytes) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "trace around monitor" : "monitor alone");
        sim::SimEventLoop loop;
        sim::SimSerialPort port{loop};
        LineMonitor monitor{loop};
        std::unique_ptr<SerialPort> monitored = MonitoredPort(port, monitor);
        std::unique_ptr<StepNotes> monitoredSteps = MonitoredSteps(NoStepNotes(), monitor);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        Trace trace(file, loop);
        std::unique_ptr<SerialPort> tracedPort = TracedPort(*monitored, trace);
        std::unique_ptr<StepNotes> tracedSteps = TracedSteps(*monitoredSteps, trace);
        SerialPort& p = traced ? *tracedPort : *monitored;
        StepNotes& notes = traced ? *tracedSteps : *monitoredSteps;

        ASSERT_TRUE(p.OpenPort());
        p.SendBytes("HEXDWL\r", 7);
        notes.Note("Command HEXDWL sent", RemarkKind::Step);
        p.SendBytes("S1\r", 3);
        notes.Note("Line 1 sent", RemarkKind::Step);
        notes.Note("Time-out: no answer", RemarkKind::Fault);
        EXPECT_EQ(port.SentBytes(), "HEXDWL\rS1\r");

        std::vector<LineMonitor::Row> rows;
        monitor.CopySince(monitor.FirstSeq(), rows);
        std::vector<std::pair<LineMonitor::Kind, std::string>> seen;
        for (const auto& r : rows)
            if (r.kind != LineMonitor::Kind::Event) seen.emplace_back(r.kind, r.data);
        using K = LineMonitor::Kind;
        const std::vector<std::pair<K, std::string>> want = {{K::Tx, "HEXDWL\r"},
                                                             {K::Step, "Command HEXDWL sent"},
                                                             {K::Tx, "S1\r"},
                                                             {K::Step, "Line 1 sent"},
                                                             {K::Fault, "Time-out: no answer"}};
        EXPECT_EQ(seen, want);
        const std::vector<std::string> wantTrace = {"tx", "Command HEXDWL sent", "tx", "Line 1 sent",
                                                    "Time-out: no answer"};
        EXPECT_EQ(TxAndNotes(file), traced ? wantTrace : std::vector<std::string>{});
    }
}

// A trace on a disk that fills: the first failed write is named once on
// stderr, the next are dropped quietly, and the port goes on as before.
TEST(Trace, FailedWriteIsNamedOnceAndThePortGoesOn) {
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fflush(stderr);
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(sink), STDERR_FILENO);
    sim::SimEventLoop loop;
    sim::SimSerialPort port(loop);
    {
        Trace trace(full, loop, "/dev/full");
        std::unique_ptr<SerialPort> traced = TracedPort(port, trace);
        ASSERT_TRUE(traced->OpenPort());
        EXPECT_EQ(traced->SendBytes("one", 3), 3);
        EXPECT_EQ(traced->SendBytes("two", 3), 3);
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string err;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;) err += static_cast<char>(c);
    std::fclose(sink);
    EXPECT_EQ(err, "pilotrix: cannot write the trace file /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(port.SentBytes(), "onetwo");
}

}  // namespace
