// The trace and the line monitor stand between the program and the port,
// also stacked as the program stacks them. The port must not notice: each
// setting reaches it as often as it is set (an apply on an open port
// discards pending data and drops DTR), and every event comes through.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/line_monitor.h"
#include "core/trace.h"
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
        for (const LineSettings& s : {want, want}) {
            const std::size_t before = st.port.opens.size();
            p.SetSettings(s);
            EXPECT_EQ(st.port.opens.size(), before + 1);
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
        p.SetOnReceiveData([&](SerialPort&, const char* d, int n) { got += std::string(d, static_cast<std::size_t>(n)); });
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
        EXPECT_EQ(st.port.opens.back().port, ComPortNumber::pnCOM4);
        st.port.Arrive("cd");
        st.loop.processPending();
        EXPECT_EQ(got, "ab<lost><back>cd");
    }
}

}  // namespace
