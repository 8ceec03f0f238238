#include "sim/sim_serial_port.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace pilotrix::sim {

SimSerialPort::SimSerialPort(EventLoop& loop) : loop_(loop), poll_(loop.createTimer([this] { deliver(); })) {}

SimSerialPort::~SimSerialPort() { ClosePort(); }

IoResult SimSerialPort::OpenPort() {
    if (open_) return {};
    const int n = static_cast<int>(ComPort());
    if (!available[n]) {
        // Named as the real port names it: the chosen device, if any.
        const Bytes chosen = ComPortDevice(ComPort());
        const Bytes device = chosen.empty() ? "/dev/sim" + std::to_string(n) : chosen;
        return IoResult::Failed(ENODEV,
                                "COM" + std::to_string(n + 1) + " (" + device + "): cannot open: " + unavailableReason);
    }
    open_ = true;
    dtr_ = false;
    queue_.clear();
    opens.push_back({loop_.nowMs(), ComPort(), Settings()});
    pollingDelayChanged();
    return {};
}

void SimSerialPort::ClosePort() {
    if (!open_) return;
    open_ = false;
    dtr_ = false;
    vanished_ = false;
    awaiting_ = false;
    ++epoch_;
    poll_->stop();
    queue_.clear();
    closes.push_back(loop_.nowMs());
}

int SimSerialPort::SendBytes(const char* data, int count) {
    if (!open_ || vanished_) return 0;
    Bytes b(data, static_cast<std::size_t>(count));
    sent.push_back({loop_.nowMs(), b});
    if (onSend) {
        // The wire has no write boundaries; the listeners (kits written per
        // line) take a line and its CR as the line, then the CR. `sent`
        // keeps the writes as they were made.
        if (b.size() > 1 && b.back() == '\r') {
            onSend(BytesView(b).substr(0, b.size() - 1));
            // The first call may have left onSend empty, and calling an empty std::function
            // throws.
            if (onSend) onSend("\r");
        } else {
            onSend(b);
        }
    }
    return count;
}

void SimSerialPort::SetDTRLine(bool on) {
    if (!open_ || vanished_) return;
    dtr_ = on;
    dtr.push_back({loop_.nowMs(), on});
}

// New settings act like a reopening: unread bytes are lost, DTR drops and another entry goes into
// opens, but none into closes.
void SimSerialPort::settingsChanged() {
    if (!open_ || vanished_) return;
    queue_.clear();
    ++epoch_;
    dtr_ = false;
    opens.push_back({loop_.nowMs(), ComPort(), Settings()});
}

void SimSerialPort::pollingDelayChanged() {
    if (!open_ || vanished_) return;
    if (ComPortPollingDelay() > 0) {
        poll_->start(ComPortPollingDelay());
    } else {
        poll_->stop();
        // Bytes held back for the poll would have no timer left to fetch them, so one delivery is
        // posted.
        if (!queue_.empty()) loop_.post([this] { deliver(); });
    }
}

void SimSerialPort::Vanish() {
    if (!open_ || vanished_) return;
    vanished_ = true;
    ++epoch_;
    poll_->stop();
    queue_.clear();
    loop_.post([this, epoch = epoch_] {
        if (!open_ || !vanished_ || epoch != epoch_) return;
        // Set only when the loss is reported, so a Reappear before this event has run returns
        // false.
        awaiting_ = true;
        raiseLineLost();
    });
}

bool SimSerialPort::Reappear() {
    if (!AwaitingDevice() || !available[static_cast<int>(ComPort())]) return false;
    vanished_ = false;
    awaiting_ = false;
    dtr_ = false;
    ++epoch_;
    queue_.clear();
    opens.push_back({loop_.nowMs(), ComPort(), Settings()});
    pollingDelayChanged();
    loop_.post([this, epoch = epoch_] {
        if (open_ && !vanished_ && epoch == epoch_) raiseLineBack();
    });
    return true;
}

void SimSerialPort::Arrive(BytesView bytes) {
    if (!open_ || vanished_ || bytes.empty()) return;
    if (ComPortPollingDelay() > 0 || ReceiveHeld()) {
        queue_.append(bytes);
        return;
    }
    // Each arrival is its own event, raised from the loop, never from
    // inside the send that provoked it.
    loop_.post([this, chunk = Bytes(bytes), epoch = epoch_] {
        if (!open_ || epoch != epoch_) return;
        // An arrival of two full buffers and 5 bytes is raised as three receives, the last with 5
        // bytes.
        for (std::size_t i = 0; i < chunk.size(); i += kInBufSize) {
            std::size_t n = std::min<std::size_t>(chunk.size() - i, kInBufSize);
            raiseReceive(chunk.data() + i, static_cast<int>(n));
        }
    });
}

void SimSerialPort::receiveHoldChanged() {
    if (!open_ || vanished_ || ReceiveHeld()) return;
    // With a polling delay set, the next tick of the timer drains the queue instead.
    if (ComPortPollingDelay() == 0 && !queue_.empty()) loop_.post([this] { deliver(); });
}

void SimSerialPort::deliver() {
    // Taken from the front by position and erased once: a long queue costs
    // its length, not its length squared.
    const unsigned epoch = epoch_;
    std::size_t pos = 0;
    // The receive handler may close the port, change its settings or hold reception, so all of
    // this is tested again before each chunk.
    while (open_ && epoch == epoch_ && pos < queue_.size() && !ReceiveHeld()) {
        std::size_t n = std::min<std::size_t>(queue_.size() - pos, kInBufSize);
        // A copy, because the handler may add to queue_ or clear it while it reads the chunk.
        Bytes chunk = queue_.substr(pos, n);
        pos += n;
        raiseReceive(chunk.data(), static_cast<int>(chunk.size()));
    }
    // After a change of epoch the queue was cleared, and pos no longer says anything about the
    // bytes now in it.
    if (epoch == epoch_) queue_.erase(0, std::min(pos, queue_.size()));
}

Bytes SimSerialPort::SentBytes() const {
    Bytes all;
    for (auto& s : sent) all += s.bytes;
    return all;
}

}  // namespace pilotrix::sim
