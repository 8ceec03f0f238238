#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/faults.h"
#include "sim/kit/memory_image.h"
#include "sim/kit/output_queue.h"
#include "sim/kit/profile.h"
#include "sim/kit/records.h"

namespace pilotrix::kit {

inline constexpr char kAck = '\x06';
inline constexpr char kNak = '\x15';
inline constexpr char kEsc = '\x1b';
inline constexpr char kBadRecord = 'X';

// The kit's monitor, without I/O: bytes go in with the time they arrived,
// writes come out with the time they are due. Times are milliseconds on
// any monotonic clock; the caller only has to keep them non-decreasing.
class Monitor {
public:
    enum class State {
        Terminal,  // prompt shown, typing echoed
        Command,   // after ESC: a command word is collected without echo
        Download,  // HEXDWL accepted, each line answered
        Running,   // program (or dump) output still going out
    };

    explicit Monitor(Profile profile, Faults faults = {});

    // Power-on banner and prompt.
    void start(std::int64_t nowMs);
    void feed(std::string_view bytes, std::int64_t nowMs);
    // The writes due by nowMs, in order; each one is one write() to the line.
    std::vector<Output> take(std::int64_t nowMs);
    std::optional<std::int64_t> nextDue() const { return out_.nextDue(); }

    // Bytes that the command "s" sends at full speed.
    void setStreamData(std::string data) { stream_ = std::move(data); }
    // What the loaded program prints once Go started it, before its ticks
    // (a test's verdict, say); and a text printed when a line typed in the
    // terminal is `input`, instead of "?".
    void setProgramText(std::string text) { programText_ = std::move(text); }
    void addReply(std::string input, std::string text) { replies_.emplace_back(std::move(input), std::move(text)); }

    State state() const { return state_; }
    const Profile& profile() const { return profile_; }
    const MemoryImage& image() const { return image_; }
    // The start address given by the last download, else its lowest address.
    std::uint32_t entry() const;
    // Lines received since the last download command.
    int downloadLines() const { return lineNo_; }
    RecordError lastRecordError() const { return lastError_; }

private:
    enum class Mode { Ram, Erase, Program };

    void settle(std::int64_t nowMs);
    void onByte(char c, std::int64_t nowMs);
    void onTerminalByte(char c, bool echo, std::int64_t nowMs);
    void onEnter(bool echo, std::int64_t nowMs);
    void onDownloadByte(char c, std::int64_t nowMs);
    void runCommand(const std::string& word, std::int64_t nowMs);
    bool beginDownload(const std::string& word, std::int64_t nowMs);
    void endLine(std::int64_t nowMs);
    // Applies one record; counts newly erased sectors and notes an end record.
    void apply(const Record& r, int& erasedSectors, bool& end);
    void runProgram(std::int64_t nowMs);
    void dump(std::int64_t nowMs);
    void sendStream(std::int64_t nowMs);
    void prompt(std::int64_t nowMs, OutputQueue::Tag tag = OutputQueue::Tag::Answer);
    void say(std::int64_t nowMs, std::string text) { out_.push(nowMs, std::move(text)); }
    int addressBits() const;

    Profile profile_;
    Faults faults_;
    OutputQueue out_;
    MemoryImage image_;
    std::string stream_;
    std::string programText_;
    std::vector<std::pair<std::string, std::string>> replies_;
    State state_ = State::Terminal;
    std::string input_;  // terminal or command word being typed
    bool inputOverflow_ = false;
    std::int64_t runEndMs_ = 0;

    Mode mode_ = Mode::Ram;
    std::string line_;  // download line being received
    bool lineOverflow_ = false;
    int lineNo_ = 0;
    std::uint32_t base_ = 0;  // Intel HEX extended address
    std::optional<std::uint32_t> entry_;
    std::set<std::uint32_t> erased_;
    RecordError lastError_ = RecordError::None;
};

}  // namespace pilotrix::kit
