#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sim/kit/profile.h"

namespace pilotrix::kit {

// Misbehaviours the monitor can be told to show. Line numbers count the
// lines received since the last download command, from 1; 0 means off.
struct Faults {
    bool noAnswer = false;     // the answer to the download command is lost
    bool answerCrLf = false;   // the command word and CR LF in one write
    bool splitAnswer = false;  // the command word in two writes
    int splitGapMs = 50;       // long enough for the reader to see two chunks
    int silentFromLine = 0;    // this line and all later ones get no answer
    int wrongAnswerLine = 0;   // answered with NAK instead of ACK
    int doubleAckLine = 0;     // answered with two ACKs in one write
    int eraseLine = 0;         // answered "E", then ACK after eraseLineMs
    int eraseLineMs = 0;
    int latencyMs = 0;               // added before every answer
    bool anyFormat = false;          // loads both record formats, not only its kit's
    int lineBaud = 0;                // > 0: every answer takes its time on the wire
    std::optional<Frame> lineFrame;  // default: the profile's frame
};

// Reads "N:MS" as used by the erase option; nullopt when malformed.
std::optional<std::pair<int, int>> parseLineAndMs(std::string_view text);

// Reads "BAUD" or "BAUD:FRAME" (e.g. "9600:8N2").
std::optional<std::pair<int, std::optional<Frame>>> parseLineSpeed(std::string_view text);

// Non-negative decimal that fits an int; nullopt otherwise.
std::optional<int> parseCount(std::string_view text);

}  // namespace pilotrix::kit
