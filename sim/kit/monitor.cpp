/*
 * Plays the kit's side of the serial dialogue as a state machine driven by received bytes and the
 * caller's clock. feed hands each byte to the handler for the current state: typed words end in
 * onEnter, which starts a download or runs a command, and download lines end in endLine, which
 * applies their records and normally queues an answer. Nothing is sent directly; replies go into
 * out_ with a due time and leave through take. A program run is only output queued in advance, and
 * settle returns to the terminal at runEndMs_.
 */
#include "sim/kit/monitor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pilotrix::kit {

namespace {

constexpr std::size_t kMaxWord = 64;
constexpr std::size_t kMaxLine = 1024;  // longer download lines are refused
constexpr std::size_t kStreamChunk = 4096;
constexpr int kDemoTicks = 3;

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\n\r");
    return std::string(s.substr(first, last - first + 1));
}

std::string hex(std::uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

// Rounds up to the address widths S-records can carry: 0xFFFF still fits 16 bits, 0x10000 needs
// 24.
int bitsFor(std::uint32_t value) {
    if (value <= 0xFFFF) return 16;
    if (value <= 0xFFFFFF) return 24;
    return 32;
}

}  // namespace

Monitor::Monitor(Profile profile, Faults faults) : profile_(std::move(profile)), faults_(std::move(faults)) {
    if (faults_.lineBaud > 0) out_.setLineSpeed(faults_.lineBaud, faults_.lineFrame.value_or(profile_.frame));
}

std::uint32_t Monitor::entry() const { return entry_.value_or(image_.lowest()); }

void Monitor::start(std::int64_t nowMs) {
    say(nowMs, "\r\n" + profile_.monitorName + " - " + profile_.name + " starter kit (simulated)\r\n");
    prompt(nowMs);
}

void Monitor::prompt(std::int64_t nowMs, OutputQueue::Tag tag) { out_.push(nowMs, "> ", tag); }

std::vector<Output> Monitor::take(std::int64_t nowMs) {
    settle(nowMs);
    return out_.take(nowMs);
}

void Monitor::settle(std::int64_t nowMs) {
    if (state_ == State::Running && nowMs >= runEndMs_) {
        state_ = State::Terminal;
        input_.clear();
        inputOverflow_ = false;
    }
}

void Monitor::feed(std::string_view bytes, std::int64_t nowMs) {
    for (char c : bytes) {
        // Settled before each byte, not once per call: with no line speed a dump can end at the
        // same nowMs it began, and the bytes after its CR then belong to the terminal again.
        settle(nowMs);
        onByte(c, nowMs);
    }
}

void Monitor::onByte(char c, std::int64_t nowMs) {
    switch (state_) {
        case State::Terminal: onTerminalByte(c, true, nowMs); break;
        case State::Command: onTerminalByte(c, false, nowMs); break;
        case State::Download: onDownloadByte(c, nowMs); break;
        case State::Running:
            // Only ESC reaches a running program's monitor.
            if (c == kEsc) {
                // Drops the program output not yet due, including the closing prompt, so the
                // answer to the next command word is not mixed with it.
                out_.cancelProgram(nowMs);
                state_ = State::Command;
                input_.clear();
                inputOverflow_ = false;
            }
            break;
    }
}

// The command state is the terminal without echo: after ESC the tool sends
// a command word and expects the answer alone, not mixed with an echo.
void Monitor::onTerminalByte(char c, bool echo, std::int64_t nowMs) {
    const auto u = static_cast<unsigned char>(c);
    if (c == kEsc) {
        input_.clear();
        inputOverflow_ = false;
        state_ = State::Command;
    } else if (c == '\r') {
        onEnter(echo, nowMs);
    } else if (c == '\b' || u == 0x7F) {
        if (!input_.empty()) {
            input_.pop_back();
            if (echo) say(nowMs, "\b \b");
        }
    } else if (u >= 0x20) {
        if (input_.size() < kMaxWord) {
            input_ += c;
            if (echo) say(nowMs, std::string(1, c));
        } else {
            inputOverflow_ = true;
            if (echo) say(nowMs, "\a");
        }
    }
    // Other control bytes (LF, NUL, ...) are ignored.
}

void Monitor::onEnter(bool echo, std::int64_t nowMs) {
    // A word that was too long is replaced by a control character that typing can never put in
    // input_, so its cut-off beginning cannot pass for a command.
    const std::string word = inputOverflow_ ? std::string("\x01") : trim(input_);
    input_.clear();
    inputOverflow_ = false;
    if (!echo && word.empty()) return;  // a lone CR after ESC leaves the monitor silent
    // Tried before the line break is sent, because the tool expects the command word back alone.
    // These words match in exact case, while runCommand lowers the case for the built-in ones.
    if (beginDownload(word, nowMs)) return;
    state_ = State::Terminal;
    say(nowMs, "\r\n");
    runCommand(word, nowMs);
}

void Monitor::runCommand(const std::string& word, std::int64_t nowMs) {
    std::string w;
    for (char c : word) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w.empty()) {
        prompt(nowMs);
    } else if (w == "help" || w == "h") {
        std::string text =
            "Commands:\r\n"
            "  help     this list\r\n"
            "  v        version and kit type\r\n"
            "  g        run the loaded program\r\n"
            "  d        dump the loaded memory as S-records\r\n"
            "  s        send the stream file\r\n"
            "  HEXDWL   download records (after ESC)\r\n";
        if (profile_.flash) text += "  HEXDWL1  check and erase flash, HEXDWL2 program flash\r\n";
        text += "ESC abandons the input and stops a running program.\r\n";
        say(nowMs, text);
        prompt(nowMs);
    } else if (w == "v") {
        say(nowMs, profile_.monitorName + " (simulated)\r\nKit: " + profile_.name + ", " + profile_.recordFormat +
                       ", " + std::to_string(profile_.baud) + " baud " + profile_.frame.text() +
                       (profile_.flash ? ", flash" : ", RAM") + "\r\n");
        prompt(nowMs);
    } else if (w == "g") {
        runProgram(nowMs);
    } else if (w == "d") {
        dump(nowMs);
    } else if (w == "s") {
        sendStream(nowMs);
    } else if (auto r = std::find_if(replies_.begin(), replies_.end(), [&](const auto& p) { return p.first == word; });
               r != replies_.end()) {
        // Replies are matched against the word as typed, case kept, and only after the built-in
        // commands, so a reply added for "help" is never reached. With duplicates the first one
        // added wins.
        say(nowMs, r->second);
        prompt(nowMs);
    } else {
        say(nowMs, "?\r\n");
        prompt(nowMs);
    }
}

bool Monitor::beginDownload(const std::string& word, std::int64_t nowMs) {
    if (word == "HEXDWL") mode_ = Mode::Ram;
    else if (profile_.flash && word == "HEXDWL1") mode_ = Mode::Erase;
    else if (profile_.flash && word == "HEXDWL2") mode_ = Mode::Program;
    else return false;

    state_ = State::Download;
    line_.clear();
    lineOverflow_ = false;
    lineNo_ = 0;
    base_ = 0;
    erased_.clear();
    // The erase pass leaves the entry address alone; the other passes set it anew from their
    // records, or fall back to the lowest address.
    if (mode_ != Mode::Erase) entry_.reset();
    // Only a RAM download starts from an empty image. In flash the erase pass removes just the
    // sectors the file touches, and the program pass writes over what is left.
    if (mode_ == Mode::Ram) image_.clear();

    const std::int64_t ready = nowMs + faults_.latencyMs;
    if (faults_.noAnswer) return true;
    if (faults_.splitAnswer) {
        out_.push(ready, word.substr(0, 3));
        out_.push(ready + faults_.splitGapMs, word.substr(3));
    } else {
        out_.push(ready, faults_.answerCrLf ? word + "\r\n" : word);
    }
    return true;
}

void Monitor::onDownloadByte(char c, std::int64_t nowMs) {
    if (c == kEsc) {
        state_ = State::Command;
        input_.clear();
        line_.clear();
        return;
    }
    if (c == '\r') {
        endLine(nowMs);
        return;
    }
    // A LF is kept in the line; after CR LF it becomes the first character of the next line, where
    // endLine skips it as an empty piece.
    if (line_.size() < kMaxLine) line_ += c;
    else lineOverflow_ = true;
}

void Monitor::endLine(std::int64_t nowMs) {
    ++lineNo_;
    bool bad = false;
    bool end = false;
    int erased = 0;
    if (lineOverflow_) {
        bad = true;
        lastError_ = RecordError::TooLong;
    } else {
        // A file with LF line ends arrives as one line: take each record in it.
        std::string_view rest = line_;
        while (!bad && !rest.empty()) {
            const auto lf = rest.find('\n');
            const std::string piece = trim(rest.substr(0, lf));
            rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
            if (piece.empty()) continue;
            ParseResult r = parseRecord(piece);
            if (r.ok() && r.record.format != profile_.records && !faults_.anyFormat)
                r.error = RecordError::WrongFormat;  // a file made for another kit
            if (!r.ok()) {
                bad = true;
                lastError_ = r.error;
            } else {
                apply(r.record, erased, end);
            }
        }
    }
    line_.clear();
    lineOverflow_ = false;
    if (end && !bad) state_ = State::Command;  // no prompt: the ACK must stay alone

    // Faults change only the answer from here on: the records are applied and the state may
    // already have moved to Command.
    if (faults_.silentFromLine > 0 && lineNo_ >= faults_.silentFromLine) return;
    std::int64_t ready = nowMs + faults_.latencyMs;
    if (bad) {
        out_.push(ready, std::string(1, kBadRecord));
        return;
    }
    if (lineNo_ == faults_.wrongAnswerLine) {
        out_.push(ready, std::string(1, kNak));
        return;
    }
    // Three new sectors at 100 ms each with a latency of 20 ms give "E" 20 ms after the line and
    // the ACK at 320 ms, if no line speed is set. A configured eraseLine can only lengthen this.
    int eraseMs = erased * profile_.sectorEraseMs;
    if (lineNo_ == faults_.eraseLine) eraseMs = std::max(eraseMs, faults_.eraseLineMs);
    if (erased > 0 || lineNo_ == faults_.eraseLine) {
        out_.push(ready, "E");
        ready += eraseMs;
    }
    out_.push(ready, lineNo_ == faults_.doubleAckLine ? std::string(2, kAck) : std::string(1, kAck));
}

void Monitor::apply(const Record& r, int& erasedSectors, bool& end) {
    switch (r.type) {
        case RecordType::Header:
        case RecordType::Count: break;
        case RecordType::ExtSegment:
        case RecordType::ExtLinear: base_ = r.address; break;
        case RecordType::StartAddress:
            if (mode_ != Mode::Erase) entry_ = r.address;
            break;
        case RecordType::End:
            // An S-record end record carries the start address; an Intel HEX one does not, so
            // there a value from StartAddress must survive.
            if (mode_ != Mode::Erase && r.format == RecordFormat::SRecord) entry_ = r.address;
            end = true;
            break;
        case RecordType::Data: {
            if (r.data.empty()) break;
            const std::uint32_t first = r.format == RecordFormat::IntelHex ? base_ + r.address : r.address;
            if (mode_ != Mode::Erase) {
                image_.write(first, r.data);
                break;
            }
            const std::uint32_t last = first + static_cast<std::uint32_t>(r.data.size() - 1);
            // With 0x1000-byte sectors, 16 bytes at 0x0FF8 reach 0x1007 and so touch sectors 0 and
            // 1.
            for (std::uint32_t s = first / profile_.sectorSize; s <= last / profile_.sectorSize; ++s) {
                // Each sector is erased and counted once per download, however many records fall
                // in it.
                if (!erased_.insert(s).second) continue;
                image_.erase(s * profile_.sectorSize, s * profile_.sectorSize + (profile_.sectorSize - 1));
                ++erasedSectors;
            }
            break;
        }
    }
}

int Monitor::addressBits() const {
    // The loaded data and the entry can widen the kit's own address width but never narrow it, so
    // dump and the start message can show every address in full.
    return std::max({profile_.addressBits, bitsFor(image_.highest()), bitsFor(entry())});
}

void Monitor::runProgram(std::int64_t nowMs) {
    if (image_.empty()) {
        say(nowMs, "No program loaded\r\n");
        prompt(nowMs);
        return;
    }
    using Tag = OutputQueue::Tag;
    state_ = State::Running;
    char crc[64];
    std::snprintf(crc, sizeof crc, "CRC32=%08X size=%zu\r\n", static_cast<unsigned>(image_.crc()), image_.size());
    out_.push(nowMs, "Starting program at 0x" + hex(entry(), addressBits() / 4) + "\r\n", Tag::Program);
    out_.push(nowMs, crc, Tag::Program);
    if (!programText_.empty()) out_.push(nowMs, programText_, Tag::Program);
    for (int k = 1; k <= kDemoTicks; ++k)
        out_.push(nowMs + k * profile_.programLineMs,
                  "Hello from the " + profile_.name + " kit, tick " + std::to_string(k) + "\r\n", Tag::Program);
    // push returns the real due time, which a slow line can move past the requested one; settle
    // must wait for that, or typing would be echoed into output still going out.
    runEndMs_ = out_.push(nowMs + (kDemoTicks + 1) * profile_.programLineMs, "Program finished\r\n> ", Tag::Program);
}

void Monitor::dump(std::int64_t nowMs) {
    using Tag = OutputQueue::Tag;
    const int bits = addressBits();
    // Data types S1, S2 and S3 carry 16, 24 and 32 address bits; 10 minus the type gives the
    // matching end record, S9, S8 or S7.
    const int dataType = bits == 16 ? 1 : bits == 24 ? 2 : 3;
    state_ = State::Running;
    const std::string header = "KITDUMP";
    out_.push(nowMs,
              formatSRecord(0, 0, {reinterpret_cast<const std::uint8_t*>(header.data()), header.size()}) + "\r\n",
              Tag::Program);
    std::vector<std::uint8_t> run;
    std::uint32_t runStart = 0;
    auto flush = [&] {
        if (run.empty()) return;
        out_.push(nowMs, formatSRecord(dataType, runStart, run) + "\r\n", Tag::Program);
        run.clear();
    };
    for (const auto& [addr, b] : image_.bytes()) {
        // Ends the record at a gap in the addresses or at 16 bytes: 20 bytes from 0x100 become 16
        // at 0x100 and 4 at 0x110.
        if (!run.empty() && (addr != runStart + run.size() || run.size() == 16)) flush();
        if (run.empty()) runStart = addr;
        run.push_back(b);
    }
    flush();
    out_.push(nowMs, formatSRecord(10 - dataType, image_.empty() ? 0 : entry(), {}) + "\r\n", Tag::Program);
    runEndMs_ = out_.push(nowMs, "> ", Tag::Program);
}

void Monitor::sendStream(std::int64_t nowMs) {
    if (stream_.empty()) {
        say(nowMs, "No stream file\r\n");
        prompt(nowMs);
        return;
    }
    state_ = State::Running;
    // The false for onWire adds no wire time even with a line speed set, but output queued earlier
    // is still waited for.
    for (std::size_t i = 0; i < stream_.size(); i += kStreamChunk)
        out_.push(nowMs, stream_.substr(i, kStreamChunk), OutputQueue::Tag::Program, false);
    runEndMs_ = out_.push(nowMs, "> ", OutputQueue::Tag::Program);
}

}  // namespace pilotrix::kit
