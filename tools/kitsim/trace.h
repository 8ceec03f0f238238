#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pilotrix::kitsim {

// One JSON object per line: {"t_ms":12.345,"dir":"to_kit","hex":"1b","text":"\u001b"}.
// "to_kit" is what the tool sent, "from_kit" what the monitor wrote.
class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    bool open(const std::string& path);  // false with errno set
    bool active() const { return file_ != nullptr; }
    void record(double tMs, bool toKit, std::string_view bytes);

    static std::string line(double tMs, bool toKit, std::string_view bytes);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace pilotrix::kitsim
