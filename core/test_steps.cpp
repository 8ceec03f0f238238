/*
 * Reads the command line's step options into a plan, decides which lines a pattern matches, and
 * writes a run's result as a JUnit report. A pattern without special characters is a plain
 * substring search; any other is a regex, tried only when the line holds a text taken from the
 * expression beforehand, if there is one. LineFilter reduces such texts to single rare bytes and
 * looks for them in blocks of 32 or 16 bytes or by table, copying the line in the same pass when
 * asked. A hit there says only that a pattern may match, so LinePattern::Matches still has to
 * decide.
 */
#include "core/test_steps.h"

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/byte_entry.h"
#include "core/command_line.h"

namespace pilotrix {

namespace {

// A pattern with none of these is searched for as plain text. After a backslash each of them
// stands for itself.
constexpr BytesView kSpecial = "\\^$.|?*+()[]{}";

Bytes Quoted(BytesView text) { return "\"" + Bytes(text) + "\""; }

// Bytes from 0x80 up pass unchanged, so the text must already be in the encoding the document
// declares.
void AppendXml(Bytes& out, BytesView text, bool attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            // An XML parser turns a raw line break or tab inside an attribute into a space; the
            // reference keeps it. Element text can hold both as they are.
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default:
                // XML 1.0 has no other C0 control, not even as a reference.
                if (c < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

Bytes Xml(BytesView text, bool attribute = true) {
    Bytes out;
    AppendXml(out, text, attribute);
    return out;
}

// The longest plain text each top-level alternative of an ECMAScript
// expression needs, or nothing when one of them needs none (then no line
// can be ruled out without the regex). Groups and classes end a run of
// plain text, and a quantifier takes the character before it out.
class RequiredScan {
public:
    explicit RequiredScan(BytesView re) : re_(re) {}

    // An alternative without a text makes the whole answer empty, because a line could match
    // through it alone. "ab+c|xyz" gives "ab" and "xyz"; "a?|xyz" gives nothing.
    std::vector<Bytes> Texts() {
        for (std::size_t i = 0; i < re_.size(); ++i) i = step(i);
        endAlternative();
        for (const Bytes& t : texts_)
            if (t.empty()) return {};
        return texts_;
    }

private:
    // Reads the character at `i` with what belongs to it; the index of the
    // last character read.
    std::size_t step(std::size_t i) {
        const char c = re_[i];
        if (c == '[') {
            endRun();
            return classEnd(i);
        }
        if (c == '(') {
            endRun();
            ++depth_;
            return i;
        }
        if (c == ')') {
            if (depth_ > 0) --depth_;
            return i;
        }
        // Text inside a group is not collected, since the group may be optional or hold
        // alternatives of its own. The character after a backslash is skipped, so "\)" does not
        // close the group.
        if (depth_ > 0) return c == '\\' ? i + 1 : i;
        switch (c) {
            case '|': endAlternative(); return i;
            case '?':
            case '*':
            case '{': return quantifier(i);
            case '+':
            case '^':
            case '$':
            // "+" ends the run but leaves its last character in, as that one must occur at least
            // once: "ab+" still needs "ab".
            case '.': endRun(); return i;
            case '\\':
                if (i + 1 < re_.size()) return escape(i + 1);
                break;
            default: break;
        }
        run_ += c;
        return i;
    }

    // At a class's "[": its closing bracket. ECMAScript's "[]" is an empty
    // class, closed by its first "]".
    std::size_t classEnd(std::size_t i) const {
        std::size_t j = i + 1;
        if (j < re_.size() && re_[j] == '^') ++j;
        while (j < re_.size() && re_[j] != ']') j += re_[j] == '\\' ? 2 : 1;
        return j;
    }

    // "?", "*" or a count: the character before was optional.
    std::size_t quantifier(std::size_t i) {
        // In "ab?cd" the run "ab" shrinks to "a" and ends there, and "cd" becomes the longest.
        // After a group the run is empty and there is nothing to take out.
        if (!run_.empty()) run_.pop_back();
        endRun();
        if (re_[i] == '{')
            while (i < re_.size() && re_[i] != '}') ++i;
        return i;
    }

    // An escaped special character stands for itself; any other escape is a
    // class, an assertion or a code, whose digits or letter are not text of
    // their own ("\x41" is "A", not "41").
    std::size_t escape(std::size_t i) {
        const char e = re_[i];
        if (kSpecial.find(e) != BytesView::npos || e == '/' || e == '-') {
            run_ += e;
            return i;
        }
        endRun();
        std::size_t last = i;
        if (e == 'x') last = i + 2;
        else if (e == 'u') last = i + 4;
        else if (e == 'c') last = i + 1;
        else
            while (std::isdigit(static_cast<unsigned char>(e)) && last + 1 < re_.size() &&
                   std::isdigit(static_cast<unsigned char>(re_[last + 1])))
                ++last;
        // The index stays inside the expression even if the escape's digits run past its end.
        return std::min(last, re_.size() - 1);
    }

    void endRun() {
        // Of two runs equally long, the earlier one stays.
        if (run_.size() > best_.size()) best_ = run_;
        run_.clear();
    }

    void endAlternative() {
        endRun();
        texts_.push_back(best_);
        best_.clear();
    }

    BytesView re_;
    std::vector<Bytes> texts_;
    Bytes best_, run_;  // the alternative's longest run so far, the run under way
    int depth_ = 0;     // groups open
};

std::vector<Bytes> RequiredTexts(BytesView re) { return RequiredScan(re).Texts(); }

}  // namespace

// On failure `error` holds the regex library's own words and nothing is returned; on success
// `error` is left alone.
std::optional<LinePattern> LinePattern::Make(BytesView text, Bytes& error) {
    LinePattern p;
    p.text_ = Bytes(text);
    p.literal_ = text.find_first_of(kSpecial) == BytesView::npos;
    if (!p.literal_) {
        try {
            p.re_ = std::regex(p.text_, std::regex::ECMAScript | std::regex::optimize);
            // The scan comes after the compilation, so it reads only expressions that the regex
            // library has accepted.
            p.required_ = RequiredTexts(p.text_);
        } catch (const std::regex_error& e) {
            error = e.what();
            return std::nullopt;
        }
    }
    return p;
}

bool LinePattern::Matches(BytesView line) const {
    if (literal_) return line.find(text_) != BytesView::npos;
    // Plain searches are much cheaper than the regex, which runs only if one of the required texts
    // is in the line. Without required texts the regex runs each time.
    if (!required_.empty() && std::none_of(required_.begin(), required_.end(),
                                           [&](const Bytes& t) { return line.find(t) != BytesView::npos; }))
        return false;
    return std::regex_search(line.begin(), line.end(), re_);
}

namespace {

// How often received text holds a byte, roughly: hex digits, digits, the
// space and the frequent lower-case letters most, other letters less,
// punctuation and the rest least.
int Commonness(unsigned char c) {
    if (c == ' ' || (c >= '0' && c <= '9')) return 9;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'S') return 8;
    // Of these letters a and e have already returned 8 as hex digits, so the order of the tests
    // matters.
    if (BytesView("etaoinshr").find(static_cast<char>(c)) != BytesView::npos) return 7;
    if (c >= 'a' && c <= 'z') return 5;
    if (c >= 'A' && c <= 'Z') return 4;
    return 3;
}

constexpr std::size_t kBlock = 16;

#if defined(__x86_64__) || defined(__i386__)

// Sixteen bytes at once with a byte shuffle, thirty-two with AVX2's.
int BlockWidth() {
    // The wider block is preferred. A width of 0 leaves the work to the table.
    if (__builtin_cpu_supports("avx2")) return 32;
    return __builtin_cpu_supports("ssse3") ? 16 : 0;
}

// The bytes of a block whose two nibbles' lookups share a bit.
__attribute__((target("ssse3"))) inline __m128i Hits(__m128i b, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i l = _mm_shuffle_epi8(low, _mm_and_si128(b, nibble));
    // The shift works on 16-bit units and pulls in bits of the neighbouring byte, which the mask
    // removes. The mask also keeps the index below 16; with its top bit set the shuffle would give
    // 0.
    const __m128i h = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(b, 4), nibble));
    return _mm_and_si128(l, h);
}

// The line in blocks (it holds one at least), the last one reaching back
// over the one before when the size is no multiple of the block.
__attribute__((target("ssse3"))) bool ScanBlocks(BytesView line, const std::array<unsigned char, 16>& lowBits,
                                                 const std::array<unsigned char, 16>& highBits, bool all,
                                                 bool& high, char* copy) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowBits.data()));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(highBits.data()));
    __m128i seen = _mm_setzero_si128(), any = _mm_setzero_si128();
    for (std::size_t at = 0;; at += kBlock) {
        // A line of 40 bytes is read at 0, 16 and 24. Bytes 24 to 31 are seen twice, which changes
        // neither the collected bits nor the copy. A line under 16 bytes would make the
        // subtraction wrap around.
        const std::size_t from = std::min(at, line.size() - kBlock);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + from));
        // The copy needs room for the whole line and gets exactly its size. The loop does not stop
        // at the first hit, because the copy and `high` need the remaining bytes too.
        if (copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + from), b);
        any = _mm_or_si128(any, b);
        seen = _mm_or_si128(seen, Hits(b, low, hi));
        if (from + kBlock == line.size()) break;
    }
    // The mask collects the top bit of each byte, so `high` says whether the line holds a byte of
    // 0x80 or more.
    high = _mm_movemask_epi8(any) != 0;
    // A byte of `seen` stays zero when no block had a hit in that position; sixteen such bytes
    // give 0xffff, which means no anchor was found.
    return all || _mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128())) != 0xffff;
}

__attribute__((target("avx2"))) inline __m256i Hits(__m256i b, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(b, nibble));
    const __m256i h = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble));
    return _mm256_and_si256(l, h);
}

#else

// With a width of 0 narrow takes the table, so the block scans of this branch only have to exist.
int BlockWidth() { return 0; }

bool ScanBlocks(BytesView, const std::array<unsigned char, 16>&, const std::array<unsigned char, 16>&, bool, bool&,
                char*) {
    return false;
}

#endif

}  // namespace

// Collects one anchor byte for each needed text: a line without any anchor can hold none of the
// texts. A pattern that needs no text, or an empty one, cannot be ruled out this way, so then each
// line passes. With no patterns at all, none does.
LineFilter::LineFilter(const std::vector<const LinePattern*>& patterns) {
    all_ = false;
    for (const LinePattern* p : patterns) {
        const std::vector<Bytes> needed = p->Needed();
        if (needed.empty()) {
            all_ = true;
            return;
        }
        for (const Bytes& text : needed) {
            if (text.empty()) {
                all_ = true;
                return;
            }
            // The rarest byte lets the fewest lines through. In "Error: 5" that is the colon, with
            // 3 against 7 or more for the others.
            const auto rare = std::min_element(text.begin(), text.end(), [](char a, char b) {
                return Commonness(static_cast<unsigned char>(a)) < Commonness(static_cast<unsigned char>(b));
            });
            anchors_[static_cast<unsigned char>(*rare)] = true;
        }
    }
    int bits = 0;
    for (int high = 0; high < 16; ++high) {
        for (int low = 0; low < 16; ++low) {
            if (!anchors_[static_cast<std::size_t>(high * 16 + low)]) continue;
            // Each high nibble in use gets a bit, and a low nibble collects the bits of the high
            // ones it occurs with. Anchors 0x3a and 0x54 give high 3 bit 1 and high 5 bit 2; 0x34
            // then finds 2 at low 4 and 1 at high 3, which share nothing. From the ninth high
            // nibble on bits are reused, so a block may report a byte that is no anchor, but it
            // does not miss one.
            if (!highBits_[high]) highBits_[high] = static_cast<unsigned char>(1u << (bits++ % 8));
            lowBits_[low] |= highBits_[high];
        }
    }
    block_ = static_cast<std::size_t>(BlockWidth());
}

#if defined(__x86_64__) || defined(__i386__)

// The same in blocks of thirty-two: the shuffle looks up within each half,
// so each half holds the tables.
__attribute__((target("avx2"))) bool LineFilter::wideBlocks(BytesView line, bool& high, char* copy) const {
    // The line must hold at least 32 bytes, or the subtraction below wraps around. As with the
    // narrow blocks, the last one may overlap the one before.
    constexpr std::size_t kWide = 2 * kBlock;
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lowBits_.data())));
    const __m256i hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(highBits_.data())));
    __m256i seen = _mm256_setzero_si256(), any = _mm256_setzero_si256();
    for (std::size_t at = 0;; at += kWide) {
        const std::size_t from = std::min(at, line.size() - kWide);
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line.data() + from));
        if (copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + from), b);
        any = _mm256_or_si256(any, b);
        seen = _mm256_or_si256(seen, Hits(b, low, hi));
        if (from + kWide == line.size()) break;
    }
    high = _mm256_movemask_epi8(any) != 0;
    // Thirty-two set mask bits are -1 as an int: no position had a hit.
    return all_ || _mm256_movemask_epi8(_mm256_cmpeq_epi8(seen, _mm256_setzero_si256())) != -1;
}

#else

bool LineFilter::wideBlocks(BytesView, bool&, char*) const { return false; }

#endif

// A line shorter than the widest block takes the narrower one, so every
// width is in use on a processor that has them all.
bool LineFilter::narrow(BytesView line, bool& high, char* copy) const {
    if (block_ != 0 && line.size() >= kBlock) return ScanBlocks(line, lowBits_, highBits_, all_, high, copy);
    return byTable(line, high, copy);
}

// Out of line, so the blocks' way in costs no saved registers.
__attribute__((noinline)) bool LineFilter::byTable(BytesView line, bool& high, char* copy) const {
    // An empty view may have a null pointer, which memcpy must not be given even for a size of 0.
    if (copy && !line.empty()) std::memcpy(copy, line.data(), line.size());
    unsigned char any = 0;
    bool hit = false;
    for (char c : line) {
        any |= static_cast<unsigned char>(c);
        hit |= anchors_[static_cast<unsigned char>(c)];
    }
    high = any >= 0x80;
    return hit || all_;
}

// The escapes of Send bytes, its words as a stderr line has them.
bool ReadEscapes(BytesView text, Bytes& out, Bytes& error) {
    ByteEntry entry = ParseEscapedText(text);
    out = std::move(entry.bytes);
    if (entry.error.empty()) return true;
    error = std::move(entry.error);
    // The message follows the option and a colon in the same line, hence the small first letter.
    // `out` has been overwritten by now, even though the reading failed.
    error[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(error[0])));
    return false;
}

std::optional<std::int64_t> ReadSeconds(BytesView text) {
    // from_chars would also take "-1", "inf" and "nan"; the leading digit keeps them out, and ".5"
    // with them.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return std::nullopt;
    double s = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), s, std::chars_format::fixed);
    // The whole text must be used up: the fixed format stops at the "e" of "1e3", which is
    // therefore refused.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(s) || s <= 0 || s > 1e6)
        return std::nullopt;
    const auto ms = static_cast<std::int64_t>(std::llround(s * 1000));
    // A value above 0 can still round to no milliseconds, as 0.0004 does, and is refused; 1.5
    // gives 1500.
    return ms > 0 ? std::optional(ms) : std::nullopt;
}

// Steps keep the order of the command line, while the fail patterns are gathered apart from them.
// Reading goes on after a fault, but only the first one is kept, and start-up then ends the job
// before anything is opened.
TestPlan ReadTestSteps(const CommandLine& cl) {
    TestPlan plan;
    const auto fault = [&](Bytes line) {
        if (plan.problem.empty()) plan.problem = std::move(line);
    };
    std::vector<bool> used(cl.params.size(), false);
    for (const OptionUse& use : cl.options) {
        used[use.at] = true;
        const OptionRow& row = *use.row;
        if (!row.step) continue;
        const BytesView form = row.form;
        const Bytes named = Bytes(form) + " " + Quoted(use.value);
        Bytes error;
        if (form == "--expect" || form == "--fail") {
            std::optional<LinePattern> p = LinePattern::Make(use.value, error);
            if (!p) {
                fault(named + ": not a regular expression (" + error + ")");
                continue;
            }
            if (form == "--fail") plan.fails.push_back(std::move(*p));
            else plan.steps.push_back({TestStep::Kind::Expect, use.value, std::move(p), {}});
        } else if (form == "--send") {
            Bytes bytes;
            if (!ReadEscapes(use.value, bytes, error)) fault(named + ": " + error);
            else plan.steps.push_back({TestStep::Kind::Send, use.value, std::nullopt, std::move(bytes)});
        } else if (form == "--timeout") {
            // An option like this adds neither a step nor a fail pattern, so `given` records that
            // it came. If it is repeated, the last valid value counts.
            plan.given = true;
            if (std::optional<std::int64_t> ms = ReadSeconds(use.value)) plan.timeoutMs = *ms;
            else fault(named + ": not a number of seconds above 0");
        } else if (form == "--junit") {
            plan.given = true;
            if (use.value.empty()) fault(Bytes(form) + " takes FILE; it is empty");
            else plan.junit = use.value;
        } else if (form == "--timestamps") {
            plan.given = true;
            plan.timestamps = true;
        }
    }
    // A step option last, without its value.
    for (std::size_t i = 0; i < cl.params.size(); ++i)
        if (cl.optionAt[i] && cl.optionAt[i]->step && !used[i])
            fault(Bytes(cl.optionAt[i]->form) + " takes " + Bytes(cl.optionAt[i]->value) + "; none came");
    return plan;
}

// The whole run is one test case, however many steps it had, so the failure count is 0 or 1. A
// failed run names its step as the failure's type and carries the last lines in the body.
Bytes JUnitXml(const TestReport& r) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", r.seconds);
    Bytes out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"pilotrix\" tests=\"1\" failures=\"" + Bytes(r.failed ? "1" : "0") +
           "\" errors=\"0\" time=\"" + time + "\">\n";
    out += "  <testsuite name=\"pilotrix\" tests=\"1\" failures=\"" + Bytes(r.failed ? "1" : "0") +
           "\" errors=\"0\" skipped=\"0\" time=\"" + time + "\">\n";
    out += "    <testcase classname=\"pilotrix\" name=\"" + Xml(r.name) + "\" time=\"" + time + "\"";
    if (!r.failed) return out + "/>\n  </testsuite>\n</testsuites>\n";
    out += ">\n      <failure message=\"" + Xml(r.reason) + "\" type=\"" + Xml(r.step) + "\">";
    Bytes body = "step: " + r.step + "\nreason: " + r.reason + "\nlast lines from the kit:\n";
    for (const Bytes& line : r.lastLines) body += "  " + line + "\n";
    // The body is element text, so its line breaks stay real ones and the report can be read as it
    // is.
    AppendXml(out, body, false);
    out += "</failure>\n    </testcase>\n  </testsuite>\n</testsuites>\n";
    return out;
}

// The text goes to a temporary file that is renamed over `path` at the end, so a reader finds the
// old content or the complete new one. On failure the temporary file is removed and `path` is
// untouched.
IoResult WriteFileAtomically(const Bytes& path, BytesView text) {
    const std::size_t slash = path.rfind('/');
    const Bytes folder = slash == Bytes::npos ? Bytes(".") : slash == 0 ? Bytes("/") : path.substr(0, slash);
    // The temporary file lies in the target's own folder, because rename cannot cross file
    // systems: "out/r.xml" is written as "out/.pilotrix-report-" and six characters that mkostemp
    // fills in.
    Bytes temp = (slash == Bytes::npos ? Bytes() : path.substr(0, slash + 1)) + ".pilotrix-report-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return IoResult::Failed(errno, folder + ": " + std::strerror(errno));
    // The error comes in by value because close and unlink may change errno.
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return IoResult::Failed(err, path + ": " + std::strerror(err));
    };
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        // write may take only part of the text; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // A report is read by others: the mode a new file gets, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A mask of 022 gives mode 0644. The data is forced to the disk before the rename, so the name
    // does not come to stand for content still unwritten.
    if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        // `fail` is not used from here on: it would close the descriptor a second time, and its
        // number may by then belong to another file.
        const int err = errno;
        ::unlink(temp.c_str());
        return IoResult::Failed(err, path + ": " + std::strerror(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return IoResult::Failed(err, path + ": " + std::strerror(err));
    }
    return {};
}

}  // namespace pilotrix
