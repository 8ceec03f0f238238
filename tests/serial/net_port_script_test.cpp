// The network port's exchange against a scripted telnet server on
// 127.0.0.1: what the port asks at a connect and what it makes of the
// answers, each case in a moment.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/qt_event_loop.h"
#include "serial/net_port.h"

using namespace pilotrix;
using Clock = std::chrono::steady_clock;

namespace {

// Written as char escapes because 0xff and its neighbours do not fit a signed char as plain
// integers, which the braced strings below would reject as narrowing.
constexpr char IAC = '\xff', WILL = '\xfb', DO = '\xfd', DONT = '\xfe', SB = '\xfa', SE = '\xf0';

// Frames a body as a telnet subnegotiation for option 44, the COM port option. The body goes in as
// given, without doubling 0xff, so it must not contain that byte.
std::string Sub(std::string body) { return std::string{IAC, SB, 44} + body + std::string{IAC, SE}; }

// Takes one connection; once it has seen `trigger` in what came, sends
// `reply`, for each step in order. Keeps everything it received.
class ScriptedServer {
public:
    struct Step {
        std::string trigger, reply;
    };
    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
    // it back before the thread starts. The socket is already listening by then, so a client may
    // connect before Serve reaches its accept.
    explicit ScriptedServer(std::vector<Step> steps) : steps_(std::move(steps)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started in the constructor body, when the members declared after thread_, such as the
        // mutex and the stop flag, are already initialised.
        thread_ = std::thread([this] { Serve(); });
    }
    // The join comes before the close because Serve may still be polling listen_. Its polls time
    // out after 10 ms at most, so the flag is noticed soon.
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    std::string Received() {
        std::lock_guard lock(m_);
        return received_;
    }
    // Only queues the bytes. Serve writes them on its next pass, and text queued before a client
    // connects waits until there is one.
    void Send(const std::string& s) {
        std::lock_guard lock(m_);
        outbox_ += s;
    }
    int port = 0;

private:
    void Serve() {
        int fd = -1;
        // Everything before `searched` is used up by earlier steps, so a trigger must come after
        // the previous one in the stream.
        std::size_t step = 0, searched = 0;
        while (!stop_) {
            if (fd < 0) {
                pollfd p{listen_, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            {
                std::lock_guard lock(m_);
                if (!outbox_.empty()) {
                    (void)!::write(fd, outbox_.data(), outbox_.size());
                    outbox_.clear();
                }
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // The client closing ends the thread's work, and no second connection is accepted.
            if (n <= 0) break;
            std::lock_guard lock(m_);
            received_.append(buf, static_cast<std::size_t>(n));
            // Searching the whole of received_ finds a trigger split over two reads, and one read
            // can complete several steps. A 3-byte trigger found at 0 moves `searched` to 3. The
            // reply is written under the lock, so a test that sees the trigger in Received() knows
            // its reply was already written.
            while (step < steps_.size()) {
                const std::size_t at = received_.find(steps_[step].trigger, searched);
                if (at == std::string::npos) break;
                searched = at + steps_[step].trigger.size();
                (void)!::write(fd, steps_[step].reply.data(), steps_[step].reply.size());
                ++step;
            }
        }
        if (fd >= 0) ::close(fd);
    }

    std::vector<Step> steps_;
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string received_, outbox_;
};

const std::string kWillComPort{IAC, WILL, 44};
const std::string kPurge = Sub("\x0c\x03");
// ser2net's order: the baud rate, the purge, then the rest of the line.
std::string Answers(char stopSize) {
    // Each code is the request's plus 100: 0x65 answers 1, 0x70 answers 12. The speed is four
    // bytes, high first: 0x2580 is 9600. Its zero bytes are why the length 5 is given explicitly.
    return Sub(std::string("\x65\0\0\x25\x80", 5)) + Sub("\x70\x03") + Sub("\x66\x08") + Sub("\x67\x01") +
           Sub(std::string{'\x68', stopSize}) + Sub("\x69\x01");
}

class NetPortScript : public ::testing::Test {
protected:
    void Open(ScriptedServer& s) {
        port.SetComPortDevice(ComPortNumber::pnCOM1, "rfc2217://127.0.0.1:" + std::to_string(s.port));
        // Both callbacks are set before OpenPort, so that whatever is reported or delivered during
        // the open is recorded too.
        port.SetOnDiagnostic([this](const std::string& l) { diagnostics.push_back(l); });
        port.SetOnReceiveData([this](SerialPort&, const char* d, int n) { received.append(d, static_cast<std::size_t>(n)); });
        const auto t0 = Clock::now();
        result = port.OpenPort();
        openMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    }
    template <class Pred>
    bool RunUntil(Pred pred, int ms) {
        // The empty timer wakes the loop every 5 ms, so the deadline is checked even when nothing
        // arrives.
        auto tick = loop.createTimer([] {});
        tick->start(5);
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!pred() && Clock::now() < end) loop.waitAndProcess();
        return pred();
    }
    // Counts the diagnostics that contain the text, not its occurrences within one.
    int Said(const std::string& text) const {
        int n = 0;
        for (const auto& d : diagnostics) n += d.find(text) != std::string::npos;
        return n;
    }

    QtEventLoop loop;
    NetPort port{loop};
    IoResult result;
    long long openMs = 0;
    std::vector<std::string> diagnostics;
    std::string received;
};

TEST_F(NetPortScript, TheOpenAsksTheLineControlsAndPurgeAndEndsOnTheAnswers) {
    // "stale" is sent ahead of the purge's answer, so it stands for data the server held from
    // before the open.
    ScriptedServer s({{kWillComPort, std::string{IAC, DO, 44}}, {kPurge, "stale" + Answers(2)}});
    Open(s);
    ASSERT_TRUE(result) << result.text;
    EXPECT_LT(openMs, 1000);
    EXPECT_TRUE(port.ComPortControl());
    const std::string got = s.Received();
    // The group, then DTR and RTS off, then the purge, in that order.
    const std::string group = Sub(std::string("\x01\0\0\x25\x80", 5)) + Sub("\x02\x08") + Sub("\x03\x01") +
                              Sub("\x04\x02") + Sub("\x05\x01") + Sub("\x05\x09") + Sub("\x05\x0c") + kPurge;
    EXPECT_NE(got.find(group), std::string::npos);
    // The index is evaluated only when the check fails, and then there is at least one entry.
    EXPECT_EQ(diagnostics.size(), 0u) << diagnostics[0];
    // What the server had before its answers is not the kit's.
    s.Send("fresh");
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 5; }, 2000));
    EXPECT_EQ(received, "fresh");
    // A change while open is one more group and a purge; DTR a control.
    LineSettings line;
    line.speed = ComPortSpeed::br38400;
    port.SetSettings(line);
    port.SetDTRLine(true);
    // DTR on is the last request made, so once it has arrived the group and purge before it have
    // too.
    ASSERT_TRUE(RunUntil([&] { return s.Received().find(Sub("\x05\x08")) != std::string::npos; }, 2000));
    const std::string later = s.Received().substr(got.size());
    // Position 0 means nothing was sent between the open and this change. 0x9600 is 38400.
    EXPECT_EQ(later.find(Sub(std::string("\x01\0\0\x96\0", 5))), 0u);
    EXPECT_NE(later.find(kPurge), std::string::npos);
}

TEST_F(NetPortScript, ALineTheServerDoesNotTakeIsNamedWithWhatItTook) {
    // The port asks for two stop bits, and this server answers with one.
    ScriptedServer s({{kWillComPort, std::string{IAC, DO, 44}}, {kPurge, Answers(1)}});
    Open(s);
    ASSERT_TRUE(result) << result.text;
    EXPECT_EQ(Said("device refused 9600 8N2, using 9600 8N1"), 1) << (diagnostics.empty() ? "" : diagnostics[0]);
}

TEST_F(NetPortScript, AServerWithoutTheOptionIsNamedAndTheLineIsNotSent) {
    ScriptedServer s({{kWillComPort, std::string{IAC, DONT, 44}}});
    Open(s);
    ASSERT_TRUE(result) << result.text;
    EXPECT_FALSE(port.ComPortControl());
    EXPECT_EQ(Said("the server has no COM port control"), 1);
    // After the refusal not even one subnegotiation may go out.
    EXPECT_EQ(s.Received().find(std::string{IAC, SB, 44}), std::string::npos);
    EXPECT_LT(openMs, 2500);
}

TEST_F(NetPortScript, IacInDataIsDoubledOnTheWireAndUndoubledComingIn) {
    ScriptedServer s({{kWillComPort, std::string{IAC, DO, 44}}, {kPurge, Answers(2)}});
    Open(s);
    ASSERT_TRUE(result) << result.text;
    const std::string before = s.Received();
    // The literal is split because b is a hex digit and would be read as part of the escape. Five
    // bytes with three 0xff become eight on the wire, while SendBytes still reports five.
    const std::string data = std::string("a\xff" "b\xff\xff", 5);
    ASSERT_EQ(port.SendBytes(data.data(), 5), 5);
    ASSERT_TRUE(RunUntil([&] { return s.Received().size() >= before.size() + 8; }, 2000));
    EXPECT_EQ(s.Received().substr(before.size()), std::string("a\xff\xff" "b\xff\xff\xff\xff", 8));
    s.Send(std::string("x\xff\xffy", 4));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 3; }, 2000));
    EXPECT_EQ(received, std::string("x\xffy", 3));
}

TEST_F(NetPortScript, AHoldOrAPollingDelayKeepsDataBackUntilItsTime) {
    ScriptedServer s({{kWillComPort, std::string{IAC, DO, 44}}, {kPurge, Answers(2)}});
    Open(s);
    ASSERT_TRUE(result) << result.text;
    port.HoldReceive(true);
    s.Send("held");
    // The predicate never holds, so this just runs the loop for 150 ms, giving held data every
    // chance to slip through.
    RunUntil([] { return false; }, 150);
    EXPECT_EQ(received, "");
    port.HoldReceive(false);
    // Nothing new is sent here: the release itself must deliver what was kept back.
    ASSERT_TRUE(RunUntil([&] { return received == "held"; }, 2000)) << received;

    port.SetComPortPollingDelay(300);
    const auto t0 = Clock::now();
    s.Send("polled");
    ASSERT_TRUE(RunUntil([&] { return received == "heldpolled"; }, 2000)) << received;
    // The bound is below the 300 ms delay to leave room for timing differences.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
    port.SetComPortPollingDelay(0);
    const auto t1 = Clock::now();
    s.Send("!");
    ASSERT_TRUE(RunUntil([&] { return received == "heldpolled!"; }, 2000)) << received;
    // Back at 0, the byte must arrive well before the former delay would have let it through.
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(150));
}

}  // namespace
