#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/kit/faults.h"
#include "sim/kit/profile.h"

namespace pilotrix::kitsim {

struct Options {
    kit::Family family = kit::Family::Bits16;
    std::string link;            // symlink to the pty's slave side
    std::string trace;           // JSON lines of every byte in and out
    std::string stream;          // file sent by the monitor command "s"
    std::optional<int> eraseMs;  // per flash sector, overrides the profile
    std::string afterGo;         // printed by the program once Go started it
    std::vector<std::pair<std::string, std::string>> replies;  // typed line, its answer
    kit::Faults faults;
    bool help = false;
};

struct ParseOutcome {
    std::optional<Options> options;
    std::string error;  // set when options is empty
};

ParseOutcome parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace pilotrix::kitsim
