#include "serial/saved_line.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>

#include "serial/posix_serial_port.h"

namespace pilotrix {

namespace {

constexpr int kDrainSliceMs = 10;

// The lines held, for GiveBackAllLines. A slot's termios is written before
// its descriptor is published and read only after; a slot being filled is
// skipped. More ports than slots still give their own line back.
constexpr int kFree = -1;
constexpr int kFilling = -2;
struct Slot {
    std::atomic<int> fd{kFree};
    termios saved{};
};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int kSlots = 8;
Slot gSlots[kSlots];

// What the driver still has to send; 0 when it cannot tell.
int Queued(int fd) {
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? n : 0;
}

}  // namespace

SavedLine::~SavedLine() { leaveSlot(); }

void SavedLine::Take(int fd) {
    leaveSlot();
    held_ = tcgetattr(fd, &saved_) == 0;
    if (!held_) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].fd.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        gSlots[i].saved = saved_;
        gSlots[i].fd.store(fd, std::memory_order_release);
        slot_ = i;
        return;
    }
}

void SavedLine::leaveSlot() {
    if (slot_ < 0) return;
    gSlots[slot_].fd.store(kFree, std::memory_order_release);
    slot_ = -1;
}

void SavedLine::GiveBack(int fd, int outputTimeoutMs, const LineSettings& line) {
    if (!held_) return;
    held_ = false;
    leaveSlot();
    // Not TCSADRAIN: it waits without bound, and a line that never drains
    // (a stuck adapter, flow control held by the other end) would hang the
    // close. The wait is bounded as a send's is; what is left after it is
    // discarded, so that it does not go out at the restored speed.
    if (!DrainOutput(fd, outputTimeoutMs, line)) tcflush(fd, TCOFLUSH);
    // A device that went away takes no settings; nothing to tell then.
    (void)tcsetattr(fd, TCSANOW, &saved_);
}

void GiveBackAllLines() {
    for (Slot& s : gSlots) {
        const int fd = s.fd.load(std::memory_order_acquire);
        if (fd >= 0) (void)tcsetattr(fd, TCSANOW, &s.saved);
    }
}

bool DrainOutput(int fd, int outputTimeoutMs, const LineSettings& line) {
    using Clock = std::chrono::steady_clock;
    int left = Queued(fd);
    if (left == 0) return true;
    auto lastProgress = Clock::now();
    const auto deadline = lastProgress + std::chrono::milliseconds(2 * WireTimeMs(left, line) + 2000);
    for (;;) {
        poll(nullptr, 0, kDrainSliceMs);
        const int now = Queued(fd);
        if (now == 0) return true;
        const auto t = Clock::now();
        if (now < left) {
            left = now;
            lastProgress = t;
        }
        if (t - lastProgress >= std::chrono::milliseconds(outputTimeoutMs) || t >= deadline) return false;
    }
}

}  // namespace pilotrix
