// The kit's USB adapter pulled and plugged in again, as a user meets it:
// the program, left open on the adapter's /dev/serial/by-id link, opens the
// device again by itself, spends no CPU while it waits, and the kit's bytes
// reach it again. udev removes the by-id folder with its last link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/ui/run_process.h"
#include "tests/ui/scripted_kit.h"

namespace {

// User and system time the process has used, in milliseconds.
double ProcessCpuMs(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string Hex(const std::string& s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

TEST(Reconnect, AdapterPluggedBackAtItsLinkIsOpenedAgainByItself) {
    const std::string root = ::testing::TempDir() + "pilotrix_replug_Känguru_" + std::to_string(::getpid());
    const std::string byId = root + "/serial/by-id", link = byId + "/usb-Velmora_Starterkit_A1B2-if00-port0";
    ASSERT_EQ(std::system(("mkdir -p '" + byId + "'").c_str()), 0);
    const std::string trace = root + "/trace.jsonl";

    auto first = std::make_unique<ScriptedKit>([](char) { return std::string(); });
    ASSERT_TRUE(first->Ready());
    ASSERT_EQ(::symlink(first->device.c_str(), link.c_str()), 0);
    PilotrixRun run({"1"}, {{"QT_QPA_PLATFORM", "offscreen"}, {"PILOTRIX_TRACE", trace}, {"PILOTRIX_COM1", link}});
    ASSERT_TRUE(WaitForText(trace, "\"text\":\"Ready\"", 30000)) << SlurpFile(trace);
    first->Send("one\r");
    ASSERT_TRUE(WaitForText(trace, Hex("one\r"), 5000)) << SlurpFile(trace);

    first.reset();  // pulled
    ASSERT_TRUE(WaitForText(trace, "\"text\":\"Error: COM port lost - reconnect\"", 5000)) << SlurpFile(trace);
    ASSERT_EQ(std::system(("rm -rf '" + root + "/serial'").c_str()), 0);

    // Deliberately idle: what the wait costs over a fixed span.
    const double cpu0 = ProcessCpuMs(run.Pid());
    ::usleep(2000000);
    const double waiting = ProcessCpuMs(run.Pid()) - cpu0;
    std::printf("CPU of the program while waiting 2 s for the device: %.0f ms\n", waiting);
    EXPECT_LT(waiting, 50.0);  // a clock tick or two, not a polling loop

    ScriptedKit second([](char) { return std::string(); });
    ASSERT_TRUE(second.Ready());
    ASSERT_EQ(std::system(("mkdir -p '" + byId + "'").c_str()), 0);
    ASSERT_EQ(::symlink(second.device.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WaitForText(trace, "\"text\":\"Reconnected\"", 5000)) << SlurpFile(trace);
    second.Send("two\r");
    EXPECT_TRUE(WaitForText(trace, Hex("two\r"), 5000)) << SlurpFile(trace);
    // No reset, no autodetect: a capture may be running. What the return
    // would send is traced by now; the short pause lets any such byte reach
    // the kit too.
    const std::string t = SlurpFile(trace);
    ASSERT_NE(t.find("\"ev\":\"back\""), std::string::npos) << t;
    EXPECT_EQ(FindAfter(t, "\"ev\":\"back\"", "\"ev\":\"tx\""), std::string::npos) << t;
    EXPECT_EQ(FindAfter(t, "\"ev\":\"back\"", "\"ev\":\"dtr\""), std::string::npos) << t;
    ::usleep(200000);
    EXPECT_EQ(second.Received(), "");

    ::kill(run.Pid(), SIGTERM);
    ProcessOutcome r = run.Wait(5000);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
