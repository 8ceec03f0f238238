#pragma once
#include <cstddef>
#include <cstdint>

namespace pilotrix::ui {

// When a change the receive path wants seen at once (RepaintNow) shows:
// now, or with the receive view's next batch. Within a batch interval of
// the last batch a change waits for the next one, so close small chunks
// cost one frame; but a key's echo that waited so was seen up to a whole
// interval late, which a fast typist's keys, tens of milliseconds apart,
// met at nearly every key. So a small change soon after a key went out
// shows at once, once per key: a stream while keys are typed stays batched
// but for one frame a key. Times are the caller's clock, in milliseconds.
class BatchPace {
public:
    // How long after a key its echo is awaited: a slow line or a network
    // port answers later than a pty.
    static constexpr std::int64_t kEchoWithinMs = 250;
    // The most an echo brings into the batch (a key, the line's marker,
    // what a kit prints with it, such as a prompt).
    static constexpr std::size_t kEchoBytes = 256;

    void KeySent(std::int64_t nowMs) {
        keyMs_ = nowMs;
        keyPending_ = true;
    }
    void Flushed(std::int64_t nowMs, std::int64_t intervalMs) {
        flushMs_ = nowMs;
        intervalMs_ = intervalMs;
        flushed_ = true;
    }
    // Whether a change with `pendingBytes` now pending since the last batch
    // shows now (a batch and a paint) rather than with the next batch.
    bool ShowNow(std::int64_t nowMs, std::size_t pendingBytes) {
        if (keyPending_ && nowMs - keyMs_ <= kEchoWithinMs && pendingBytes <= kEchoBytes) {
            keyPending_ = false;
            return true;
        }
        return !flushed_ || nowMs - flushMs_ >= intervalMs_;
    }

private:
    std::int64_t keyMs_ = 0;
    bool keyPending_ = false;
    std::int64_t flushMs_ = 0;
    std::int64_t intervalMs_ = 0;
    bool flushed_ = false;
};

}  // namespace pilotrix::ui
