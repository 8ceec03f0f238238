// Watching for a device path to appear, on real folders: what wakes the
// watch, what does not, and folders on the way that come and go.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/qt/qt_event_loop.h"
#include "serial/device_watch.h"

namespace pilotrix {
namespace {

// O_EXCL makes this create a new file or do nothing: a path that exists keeps its mode and gets no
// open or close that a watch might see. Failure is silent, so the folder must be there already.
void Touch(const std::string& p, mode_t mode = 0600) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0) ::close(fd);
}

// Runs the loop for ms milliseconds (or until stop() holds).
void RunLoop(
    QtEventLoop& loop, int ms, const std::function<bool()>& stop = [] { return false; }) {
    // stop() is asked before each wait, so a condition that holds already returns at once. The
    // timer bounds the wait when stop() stays false.
    bool done = false;
    auto t = loop.createTimer([&] { done = true; });
    t->start(ms);
    while (!done && !stop()) loop.waitAndProcess();
}

// One row of the table below: before runs ahead of Start, change after a quiet spell with the
// watch running. Both get the case's own root, and path is relative to it.
struct WatchCase {
    const char* name;
    const char* path;                                     // under the case's folder
    std::function<void(const std::string& root)> before;  // the world when the wait starts
    std::function<void(const std::string& root)> change;  // what happens while it waits
    bool wakes;
};

TEST(DeviceWatch, WakesWhenThePathAppearsAndOnlyThen) {
    const WatchCase cases[] = {
        {"node created", "dev/ttyUSB0", [](auto& r) { ::mkdir((r + "/dev").c_str(), 0700); },
         [](auto& r) { Touch(r + "/dev/ttyUSB0"); }, true},
        {"other names", "dev/ttyUSB0", [](auto& r) { ::mkdir((r + "/dev").c_str(), 0700); },
         [](auto& r) {
             // Near misses on both sides of ttyUSB0: another last digit, one character more and
             // one less. The whole name has to match, not a prefix.
             Touch(r + "/dev/ttyUSB1");
             Touch(r + "/dev/ttyUSB00");
             Touch(r + "/dev/ttyUSB");
         },
         false},
        {"link moved in", "by-id/usb-kit", [](auto& r) { ::mkdir((r + "/by-id").c_str(), 0700); },
         [](auto& r) {
             (void)!::symlink("/dev/null", (r + "/by-id/.tmp-link").c_str());
             ::rename((r + "/by-id/.tmp-link").c_str(), (r + "/by-id/usb-kit").c_str());
         },
         true},
        {"group set after creation", "dev/ttyACM0",
         [](auto& r) {
             ::mkdir((r + "/dev").c_str(), 0700);
             // The node is there before the watch starts, and the check after the quiet spell
             // still expects no wake. An existing path alone does not count as appearing; the
             // change of mode in the next step does.
             Touch(r + "/dev/ttyACM0", 0600);
         },
         [](auto& r) { ::chmod((r + "/dev/ttyACM0").c_str(), 0660); }, true},
        {"folders made one by one", "dev/serial/by-id/usb-kit", [](auto& r) { ::mkdir((r + "/dev").c_str(), 0700); },
         [](auto& r) {
             ::mkdir((r + "/dev/serial").c_str(), 0700);
             ::mkdir((r + "/dev/serial/by-id").c_str(), 0700);
             (void)!::symlink("/dev/null", (r + "/dev/serial/by-id/usb-kit").c_str());
         },
         true},
        // Names are bytes: a link a user made in a folder of their own.
        {"names outside ASCII", "Geräte/платы/ボード-1", [](auto& r) { ::mkdir((r + "/Geräte").c_str(), 0700); },
         [](auto& r) {
             ::mkdir((r + "/Geräte/платы").c_str(), 0700);
             Touch(r + "/Geräte/платы/ボード-2");
             (void)!::symlink("/dev/null", (r + "/Geräte/платы/ボード-1").c_str());
         },
         true},
        {"folder gone and made again", "serial/by-id/usb-kit",
         [](auto& r) {
             ::mkdir((r + "/serial").c_str(), 0700);
             ::mkdir((r + "/serial/by-id").c_str(), 0700);
         },
         [](auto& r) {
             ::rmdir((r + "/serial/by-id").c_str());
             ::rmdir((r + "/serial").c_str());
             ::mkdir((r + "/serial").c_str(), 0700);
             ::mkdir((r + "/serial/by-id").c_str(), 0700);
             (void)!::symlink("/dev/null", (r + "/serial/by-id/usb-kit").c_str());
         },
         true},
        {"a folder of the same name", "dev/serial/by-id/usb-kit", [](auto& r) { ::mkdir((r + "/dev").c_str(), 0700); },
         [](auto& r) { ::mkdir((r + "/dev/by-id").c_str(), 0700); }, false},
    };
    QtEventLoop loop;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root =
            ::testing::TempDir() + "pilotrix_watch_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        c.before(root);
        // The callback holds a reference to this counter, so it is declared ahead of the watch and
        // outlives it even when an ASSERT leaves the loop early.
        int wakes = 0;
        auto w = DeviceWatch::Start(loop, root + "/" + c.path, [&] { ++wakes; });
        ASSERT_NE(w, nullptr);
        RunLoop(loop, 50);
        EXPECT_EQ(wakes, 0);  // nothing appeared yet
        c.change(root);
        // 2000 ms is only a limit, as the first wake ends the wait. A case that must stay quiet
        // has nothing to end it early and runs its full 300 ms.
        RunLoop(loop, c.wakes ? 2000 : 300, [&] { return wakes > 0; });
        // One change can bring several events, so only whether the watch woke is compared, not how
        // often.
        EXPECT_EQ(wakes > 0, c.wakes) << w->Folder();
        if (c.wakes) {
            const std::string path = c.path;
            // By the time it wakes, the watch must have moved down to the folder that holds the
            // name itself. For dev/serial/by-id/usb-kit that is root/dev/serial/by-id, though only
            // root/dev existed at the start.
            EXPECT_EQ(w->Folder(), root + "/" + path.substr(0, path.rfind('/')));
        }
        w.reset();
        EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
    }
}

// udev makes and removes by-id while the watch moves between folders: a
// folder made or removed between looking and watching sends its event to no
// one. However the folders churned, the link made at the end still wakes.
TEST(DeviceWatch, FoldersChurningWhileItMovesDoNotLoseTheLink) {
    QtEventLoop loop;
    const std::string root = ::testing::TempDir() + "pilotrix_watch_churn_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    const std::string serial = root + "/serial", byId = serial + "/by-id", link = byId + "/usb-kit";
    int wakes = 0;
    // Neither serial nor by-id exists yet, so the watch has to begin further up. This one watch
    // serves all the rounds, so it must go on working after it has woken and after its folders
    // were removed.
    auto w = DeviceWatch::Start(loop, link, [&] { ++wakes; });
    ASSERT_NE(w, nullptr);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        // The thread touches only the file system and done; the watch and wakes stay with the
        // loop's thread. Its last two mkdir calls leave both folders in place for the link.
        std::thread churn([&] {
            for (int i = 0; i < 300; ++i) {
                ::mkdir(serial.c_str(), 0700);
                ::mkdir(byId.c_str(), 0700);
                ::rmdir(byId.c_str());
                ::rmdir(serial.c_str());
            }
            ::mkdir(serial.c_str(), 0700);
            ::mkdir(byId.c_str(), 0700);
            done = true;
        });
        while (!done) RunLoop(loop, 1);
        // Joined before the first ASSERT of the round: an ASSERT returns from the test, and
        // destroying a thread not yet joined would end the whole program.
        churn.join();
        // Events left over from the churn are worked off first and the counter is then cleared, so
        // that a wake counted below comes from the link.
        RunLoop(loop, 20);
        wakes = 0;
        ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
        RunLoop(loop, 2000, [&] { return wakes > 0; });
        ASSERT_GT(wakes, 0) << w->Folder();
        ::unlink(link.c_str());
        ::rmdir(byId.c_str());
        ::rmdir(serial.c_str());
    }
    w.reset();
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

// Removing the watch while nothing happened leaves nothing behind to wake.
TEST(DeviceWatch, EndsWithItsOwner) {
    QtEventLoop loop;
    const std::string root = ::testing::TempDir() + "pilotrix_watch_end_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    int wakes = 0;
    auto w = DeviceWatch::Start(loop, root + "/ttyUSB0", [&] { ++wakes; });
    ASSERT_NE(w, nullptr);
    // The watch goes while the loop lives on, and the path appears only afterwards. The 200 ms
    // give a callback still registered with the loop time to run and be counted.
    w.reset();
    Touch(root + "/ttyUSB0");
    RunLoop(loop, 200);
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

}  // namespace
}  // namespace pilotrix
