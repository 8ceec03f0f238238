/*
 * Passes chunks to the route one at a time, in order of arrival. Take routes a chunk at once when
 * nothing is ahead of it, then workOff drains what came in meanwhile and posts itself again while
 * chunks remain. Both set busy_ around the route, so a nested Take only queues.
 */
#include "terminal/receive_queue.h"

#include <algorithm>
#include <cstdio>

#include "core/main_form.h"
#include "platform/scoped_flag.h"
#include "platform/stderr_lines.h"

namespace pilotrix {

ReceiveQueue::ReceiveQueue(TMainForm& form, EventLoop& loop, SerialPort& port, Route route)
    : form_(form), loop_(loop), port_(port), route_(std::move(route)) {}

void ReceiveQueue::Take(BytesView chunk, bool toJudge) {
    if (busy_ || !held_.empty()) {
        hold(chunk, toJudge);
        return;
    }
    {
        const ScopedFlag busy(busy_);
        route_(chunk, toJudge);
    }
    workOff();
}

void ReceiveQueue::hold(BytesView chunk, bool toJudge) {
    heldBytes_ += chunk.size();
    held_.push_back({Bytes(chunk), toJudge});
    // Reported once per pause: while the port is held, later chunks just add to the count.
    if (heldBytes_ >= kHoldLimit && !port_.ReceiveHeld()) {
        StderrLine("pilotrix: receive fell behind: " + std::to_string(heldBytes_) +
                   " bytes held, the port is not read until they are handled");
        port_.HoldReceive(true);
    }
}

void ReceiveQueue::workOff() {
    if (busy_) return;  // the running handler comes back here when done
    {
        const ScopedFlag busy(busy_);
        std::size_t budget = kSlice;
        const std::int64_t start = loop_.nowMs();
        while (!held_.empty() && budget > 0 && !form_.Ending() && loop_.nowMs() - start < kSliceMs) {
            // Off the queue and out of the count before the route runs, which may itself add
            // chunks to held_.
            Held h = std::move(held_.front());
            held_.pop_front();
            heldBytes_ -= h.bytes.size();
            // Clamped, as the unsigned budget would wrap: with 56 KiB left, a 100 KiB chunk still
            // goes whole and ends the slice.
            budget -= std::min(budget, h.bytes.size());
            route_(h.bytes, h.toJudge);
        }
    }
    if (form_.Ending()) {
        held_.clear();
        heldBytes_ = 0;
        return;
    }
    if (port_.ReceiveHeld() && heldBytes_ < kHoldLimit / 2) port_.HoldReceive(false);
    if (!held_.empty() && !workOffPosted_) {
        workOffPosted_ = true;
        // The weak pointer is tested before any member is touched.
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            workOffPosted_ = false;
            form_.Guard([this] { workOff(); });
        });
    }
}

}  // namespace pilotrix
