#include "tools/kitsim/options.h"

#include <functional>
#include <map>

namespace pilotrix::kitsim {

std::string usage() {
    return "usage: pilotrix-kitsim [options]\n"
           "Simulates a starter kit's monitor on a pseudo-terminal until SIGINT or SIGTERM.\n"
           "\n"
           "  --kit 8|16|32         kit family (default 16); 8 = Intel HEX, no flash\n"
           "                        16 and 32 = S-records; a download line of the other\n"
           "                        format is refused with \"X\", as a bad record\n"
           "  --any-format          load Intel HEX and S-records on any kit\n"
           "  --link PATH           symlink to the pty (an existing symlink is replaced)\n"
           "  --trace FILE          write every byte in and out, with its time, as JSON lines\n"
           "  --stream FILE         bytes that the monitor command \"s\" sends at full speed\n"
           "  --erase-ms MS         erase time per flash sector during HEXDWL1\n"
           "  --after-go TEXT       the program prints TEXT once Go started it, before\n"
           "                        its ticks (\\r \\n \\t \\e \\\\ \\xNN read as in C)\n"
           "  --reply INPUT=TEXT    a line typed in the terminal that is INPUT, and no\n"
           "                        command, is answered with TEXT (escapes as above);\n"
           "                        may be given several times\n"
           "Faults:\n"
           "  --no-answer           do not answer the download command\n"
           "  --answer-crlf         answer the command word followed by CR LF in one write\n"
           "  --split-answer        answer the command word in two writes\n"
           "  --silent-after N      no answer to download line N and the lines after it\n"
           "  --wrong-answer N      answer download line N with NAK instead of ACK\n"
           "  --double-ack N        answer download line N with two ACKs in one write\n"
           "  --erase-at N:MS       answer download line N with \"E\", then ACK after MS\n"
           "  --latency MS          delay every answer by MS\n"
           "  --line-speed BAUD[:FRAME]  delay every write by its time on the wire\n"
           "                        (FRAME like 8N2; default the kit's frame)\n"
           "  --help                this text\n";
}

namespace {

using Setter = std::function<std::string(const std::string&)>;  // returns an error

// C escapes: \r \n \t \e \\ \xNN; false for any other.
bool unescape(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (++i == in.size()) return false;
        switch (in[i]) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'e': out += '\x1b'; break;
            case '\\': out += '\\'; break;
            case 'x': {
                const std::string hex = in.substr(i + 1, 2);
                if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return false;
                out += static_cast<char>(std::stoi(hex, nullptr, 16));
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// The options that take a value, each with what it sets in `o`.
std::map<std::string, Setter> valueOptions(Options& o) {
    auto count = [](int& field, bool positive) {
        return Setter([&field, positive](const std::string& v) -> std::string {
            auto n = kit::parseCount(v);
            if (!n || (positive && *n == 0))
                return "expects a " + std::string(positive ? "positive" : "non-negative") + " number, got \"" + v +
                       "\"";
            field = *n;
            return {};
        });
    };
    auto text = [](std::string& field) {
        return Setter([&field](const std::string& v) -> std::string {
            if (v.empty()) return "expects a path";
            field = v;
            return {};
        });
    };
    return {
        {"--kit",
         [&](const std::string& v) -> std::string {
             auto f = kit::parseFamily(v);
             if (!f) return "expects 8, 16 or 32, got \"" + v + "\"";
             o.family = *f;
             return {};
         }},
        {"--link", text(o.link)},
        {"--after-go",
         [&](const std::string& v) -> std::string {
             if (!unescape(v, o.afterGo)) return "has an escape other than \\r \\n \\t \\e \\\\ \\xNN: \"" + v + "\"";
             return {};
         }},
        {"--reply",
         [&](const std::string& v) -> std::string {
             const auto eq = v.find('=');
             std::string answer;
             if (eq == std::string::npos || eq == 0) return "expects INPUT=TEXT, got \"" + v + "\"";
             if (!unescape(v.substr(eq + 1), answer)) return "has an unknown escape: \"" + v + "\"";
             o.replies.emplace_back(v.substr(0, eq), std::move(answer));
             return {};
         }},
        {"--trace", text(o.trace)},
        {"--stream", text(o.stream)},
        {"--erase-ms",
         [&](const std::string& v) -> std::string {
             auto n = kit::parseCount(v);
             if (!n) return "expects milliseconds, got \"" + v + "\"";
             o.eraseMs = *n;
             return {};
         }},
        {"--silent-after", count(o.faults.silentFromLine, true)},
        {"--wrong-answer", count(o.faults.wrongAnswerLine, true)},
        {"--double-ack", count(o.faults.doubleAckLine, true)},
        {"--latency", count(o.faults.latencyMs, false)},
        {"--erase-at",
         [&](const std::string& v) -> std::string {
             auto p = kit::parseLineAndMs(v);
             if (!p) return "expects LINE:MS with LINE from 1, got \"" + v + "\"";
             o.faults.eraseLine = p->first;
             o.faults.eraseLineMs = p->second;
             return {};
         }},
        {"--line-speed",
         [&](const std::string& v) -> std::string {
             auto p = kit::parseLineSpeed(v);
             if (!p) return "expects BAUD or BAUD:FRAME (e.g. 9600:8N2), got \"" + v + "\"";
             o.faults.lineBaud = p->first;
             o.faults.lineFrame = p->second;
             return {};
         }},
    };
}

std::map<std::string, bool*> flagOptions(Options& o) {
    return {
        {"--no-answer", &o.faults.noAnswer},
        {"--answer-crlf", &o.faults.answerCrLf},
        {"--split-answer", &o.faults.splitAnswer},
        {"--any-format", &o.faults.anyFormat},
        {"--help", &o.help},
        {"-h", &o.help},
    };
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& args) {
    Options o;
    const auto withValue = valueOptions(o);
    const auto flags = flagOptions(o);

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> value;
        if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        if (auto f = flags.find(name); f != flags.end()) {
            if (value) return {std::nullopt, name + " takes no value"};
            *f->second = true;
            continue;
        }
        auto s = withValue.find(name);
        if (s == withValue.end()) return {std::nullopt, "unknown option \"" + args[i] + "\""};
        if (!value) {
            if (i + 1 >= args.size()) return {std::nullopt, name + " needs a value"};
            value = args[++i];
        }
        if (std::string e = s->second(*value); !e.empty()) return {std::nullopt, name + " " + e};
    }
    return {o, {}};
}

}  // namespace pilotrix::kitsim
