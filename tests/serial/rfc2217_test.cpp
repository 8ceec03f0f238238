// The client's end of the COM port option against a scripted server: the
// bytes it writes, and what it makes of the server's answers. No sockets,
// so every case runs in a moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/net_port.h"
#include "serial/rfc2217.h"

using namespace pilotrix;

namespace {

constexpr char IAC = '\xff', WILL = '\xfb', DO = '\xfd', DONT = '\xfe', SB = '\xfa', SE = '\xf0';
constexpr char kOpt = 44;

std::string Sub(std::string body) { return std::string{IAC, SB, kOpt} + body + std::string{IAC, SE}; }

struct Client {
    Client() {
        TelnetComPort::Events ev;
        ev.output = [this](const char* d, std::size_t n) { wire.append(d, n); };
        ev.data = [this](const char* d, std::size_t n) { data.append(d, n); };
        ev.negotiated = [this](bool agreed) { negotiations.push_back(agreed); };
        ev.control = [this](unsigned char v) { controls.push_back(v); };
        ev.purged = [this] { ++purges; };
        ev.lineTaken = [this](const ComPortLine& l) { taken.push_back(l); };
        port = std::make_unique<TelnetComPort>(std::move(ev));
    }
    // What the client wrote since the last call.
    std::string Take() { return std::exchange(wire, {}); }
    void Server(const std::string& s) { port->Receive(s.data(), s.size()); }

    std::unique_ptr<TelnetComPort> port;
    std::string wire, data;
    std::vector<bool> negotiations;
    std::vector<unsigned char> controls;
    int purges = 0;
    std::vector<ComPortLine> taken;
};

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

TEST(Rfc2217, OffersTheOptionAndBinaryBothWaysAndHearsTheAnswer) {
    Client c;
    c.port->Start();
    const std::string offer = c.Take();
    for (const std::string& want : {std::string{IAC, WILL, kOpt}, std::string{IAC, WILL, 0}, std::string{IAC, DO, 0}})
        EXPECT_NE(offer.find(want), std::string::npos);
    EXPECT_FALSE(c.port->Agreed());
    c.Server(std::string{IAC, DO, kOpt});
    EXPECT_TRUE(c.port->Agreed());
    ASSERT_EQ(c.negotiations, std::vector<bool>{true});
    // A repeated agreement is told once.
    c.Server(std::string{IAC, DO, kOpt});
    EXPECT_EQ(c.negotiations.size(), 1u);
}

TEST(Rfc2217, AServerWithoutTheOptionIsNoAgreement) {
    Client c;
    c.port->Start();
    c.Server(std::string{IAC, DONT, kOpt});
    EXPECT_FALSE(c.port->Agreed());
    // The telnet layer may stay silent on a refusal; never an agreement.
    EXPECT_EQ(std::count(c.negotiations.begin(), c.negotiations.end(), true), 0);
}

struct LineCase {
    LineSettings settings;
    std::string baud;  // four bytes, network order
    char dataSize, parity, stopSize;
    const char* text;
};

TEST(Rfc2217, EveryLineGoesAsOneGroupOfFiveCommands) {
    const LineCase cases[] = {
        {{ComPortSpeed::br9600, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS, ComPortParity::ptNONE},
         std::string("\0\0\x25\x80", 4), 8, 1, 2, "9600 8N2"},
        {{ComPortSpeed::br115200, ComPortDataBits::db7BITS, ComPortStopBits::sb1BITS, ComPortParity::ptEVEN},
         std::string("\0\x01\xc2\0", 4), 7, 3, 1, "115200 7E1"},
        {{ComPortSpeed::br300, ComPortDataBits::db5BITS, ComPortStopBits::sb1HALFBITS, ComPortParity::ptODD},
         std::string("\0\0\x01\x2c", 4), 5, 2, 3, "300 5O1.5"},
        {{ComPortSpeed::br56000, ComPortDataBits::db6BITS, ComPortStopBits::sb1BITS, ComPortParity::ptMARK},
         std::string("\0\0\xda\xc0", 4), 6, 4, 1, "56000 6M1"},
        {{ComPortSpeed::br14400, ComPortDataBits::db8BITS, ComPortStopBits::sb2BITS, ComPortParity::ptSPACE},
         std::string("\0\0\x38\x40", 4), 8, 5, 2, "14400 8S2"},
    };
    for (const LineCase& lc : cases) {
        SCOPED_TRACE(lc.text);
        Client c;
        const ComPortLine line = ComPortLineOf(lc.settings);
        EXPECT_EQ(DescribeComPortLine(line), lc.text);
        c.port->SetLine(line);
        const std::string want = Sub("\x01" + lc.baud) + Sub(std::string{'\x02', lc.dataSize}) +
                                 Sub(std::string{'\x03', lc.parity}) + Sub(std::string{'\x04', lc.stopSize}) +
                                 Sub("\x05\x01");
        EXPECT_EQ(c.Take(), want);
    }
}

TEST(Rfc2217, TheLineIsTakenOnceAllFourAnswersCameInAnyOrder) {
    Client c;
    c.port->SetLine(ComPortLineOf({}));  // 9600 8N2
    // As ser2net answers: the baud rate, the purge, then the rest.
    c.Server(Sub(std::string("\x65\0\0\x25\x80", 5)));
    c.Server(Sub("\x70\x03"));
    EXPECT_EQ(c.purges, 1);
    c.Server(Sub("\x66\x08") + Sub("\x67\x01"));
    EXPECT_TRUE(c.taken.empty());
    c.Server(Sub("\x68\x01"));  // one stop bit, not the two asked for
    ASSERT_EQ(c.taken.size(), 1u);
    EXPECT_EQ(DescribeComPortLine(c.taken[0]), "9600 8N1");
    c.Server(Sub("\x69\x01"));
    EXPECT_EQ(c.controls, std::vector<unsigned char>{1});
    // A late repeat of an answer is no second group.
    c.Server(Sub("\x68\x02"));
    EXPECT_EQ(c.taken.size(), 1u);
}

TEST(Rfc2217, ControlsAndPurgeAreSubnegotiations) {
    struct {
        unsigned char value;
        std::string want;
    } const cases[] = {{rfc2217::kDtrOn, Sub("\x05\x08")},
                       {rfc2217::kDtrOff, Sub("\x05\x09")},
                       {rfc2217::kRtsOn, Sub("\x05\x0b")},
                       {rfc2217::kRtsOff, Sub("\x05\x0c")}};
    for (const auto& cs : cases) {
        Client c;
        c.port->SetControl(cs.value);
        EXPECT_EQ(c.Take(), cs.want) << int(cs.value);
    }
    Client c;
    c.port->Purge();
    EXPECT_EQ(c.Take(), Sub("\x0c\x03"));
}

TEST(Rfc2217, AllByteValuesPassBothWaysWithIacDoubledOnTheWire) {
    Client c;
    const std::string all = AllByteValues();
    c.port->Send(all.data(), all.size());
    const std::string wire = c.Take();
    EXPECT_EQ(wire, (all.substr(0, 255) + std::string{IAC, IAC}));
    // The server's stream, cut at every place (an IAC pair split too).
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        Client r;
        r.Server(wire.substr(0, cut));
        r.Server(wire.substr(cut));
        ASSERT_EQ(r.data, all) << "cut at " << cut;
    }
}

TEST(Rfc2217, AnswersAmongDataLeaveTheDataWhole) {
    Client c;
    c.port->SetLine(ComPortLineOf({}));
    c.Server("HEX" + Sub(std::string("\x65\0\0\x25\x80", 5)) + "DWL\r");
    EXPECT_EQ(c.data, "HEXDWL\r");
    EXPECT_EQ(c.port->Answered().baud, 9600u);
}

TEST(NetAddress, DeviceTextsAreReadOrRefusedWithAReason) {
    using K = NetAddress::Kind;
    struct {
        const char* text;
        bool ok;
        NetAddress want;
        const char* why;
    } const cases[] = {
        {"rfc2217://lab4:3001", true, {K::Rfc2217, "lab4", "3001"}, ""},
        {"tcp://127.0.0.1:3333", true, {K::Tcp, "127.0.0.1", "3333"}, ""},
        {"rfc2217://[::1]:4000", true, {K::Rfc2217, "::1", "4000"}, ""},
        {"tcp://[fe80::1%eth0]:1", true, {K::Tcp, "fe80::1%eth0", "1"}, ""},
        {"tcp://host", false, {}, "no port"},
        {"tcp://:3000", false, {}, "no host"},
        {"tcp://::1:3000", false, {}, "in brackets"},
        {"rfc2217://[::1]3000", false, {}, "no port"},
        {"tcp://host:0", false, {}, "1 to 65535"},
        {"tcp://host:65536", false, {}, "1 to 65535"},
        {"tcp://host:30a", false, {}, "1 to 65535"},
        {"tcp://user:secret@host:3000", false, {}, "no user or password"},
        {"/dev/ttyUSB0", false, {}, "not a network port"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.text);
        EXPECT_EQ(IsNetDevice(cs.text), std::string(cs.text).find("://") != std::string::npos);
        std::string why;
        const std::optional<NetAddress> a = ParseNetDevice(cs.text, &why);
        ASSERT_EQ(a.has_value(), cs.ok) << why;
        if (cs.ok) EXPECT_EQ(*a, cs.want);
        else EXPECT_NE(why.find(cs.why), std::string::npos) << why;
    }
}

}  // namespace
