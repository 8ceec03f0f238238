#pragma once
#include <memory>
#include <vector>

#include "sim/kit/monitor.h"
#include "sim/sim_event_loop.h"
#include "sim/sim_serial_port.h"

namespace pilotrix::sim {

// The kit's monitor on the simulated line: what the program sends goes into
// the model with its virtual time; every write the model makes arrives at
// its due time as one chunk.
class SimKit {
public:
    SimKit(SimEventLoop& loop, SimSerialPort& port, kit::Profile profile, kit::Faults faults = {})
        : loop_(loop), port_(port), monitor_(std::move(profile), faults) {
        port_.onSend = [this](BytesView bytes) {
            fed.emplace_back(bytes);
            monitor_.feed(bytes, loop_.nowMs());
            schedule();
        };
    }
    ~SimKit() { port_.onSend = nullptr; }
    kit::Monitor& monitor() { return monitor_; }
    std::vector<Bytes> fed;      // every send the kit saw
    std::vector<Bytes> answers;  // every write it made

private:
    void schedule() {
        auto due = monitor_.nextDue();
        if (!due || (armed_ && *due >= armedAt_)) return;
        armed_ = true;
        armedAt_ = *due;
        loop_.at(*due, [this] { pump(); });
    }
    void pump() {
        armed_ = false;
        for (auto& out : monitor_.take(loop_.nowMs())) {
            answers.push_back(out.bytes);
            port_.Arrive(out.bytes);
        }
        schedule();
    }

    SimEventLoop& loop_;
    SimSerialPort& port_;
    kit::Monitor monitor_;
    bool armed_ = false;
    std::int64_t armedAt_ = 0;
};

}  // namespace pilotrix::sim
