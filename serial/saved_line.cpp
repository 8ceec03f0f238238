#include "serial/saved_line.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>

#include "serial/posix_serial_port.h"

namespace pilotrix {

namespace {

constexpr int kDrainSliceMs = 10;

// What the driver still has to send; 0 when it cannot tell.
int Queued(int fd) {
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? n : 0;
}

}  // namespace

void SavedLine::Take(int fd) { held_ = tcgetattr(fd, &saved_) == 0; }

void SavedLine::GiveBack(int fd, int outputTimeoutMs, const LineSettings& line) {
    if (!held_) return;
    held_ = false;
    // Not TCSADRAIN: it waits without bound, and a line that never drains
    // (a stuck adapter, flow control held by the other end) would hang the
    // close. The wait is bounded as a send's is; what is left after it is
    // discarded, so that it does not go out at the restored speed.
    if (!DrainOutput(fd, outputTimeoutMs, line)) tcflush(fd, TCOFLUSH);
    // A device that went away takes no settings; nothing to tell then.
    (void)tcsetattr(fd, TCSANOW, &saved_);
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
