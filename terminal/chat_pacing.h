#pragma once
#include <vector>

namespace pilotrix {

// A chat line sent paced (the 8-bit kit) takes a while, and the keys typed
// meanwhile run inside its waits: a CR or '?' then waits until the line is
// out, and goes out after it in the order typed.
class ChatPacing {
public:
    // Set for the life of the paced send (ScopedFlag).
    bool& Sending() { return sending_; }
    bool Busy() const { return sending_; }
    void Hold(char key) { held_.push_back(key); }
    std::vector<char> TakeHeld() {
        std::vector<char> held;
        held.swap(held_);
        return held;
    }

private:
    bool sending_ = false;
    std::vector<char> held_;
};

}  // namespace pilotrix
