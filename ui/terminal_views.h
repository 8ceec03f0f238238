#pragma once
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <array>
#include <functional>
#include <vector>

#include "platform/main_view.h"
#include "ui/batch_pace.h"

class QKeyEvent;

namespace pilotrix::ui {

// The receive view: one view line per received line, following the last.
// Changes go to a model at once (Count and Last answer from it) and reach
// the document in batches, at most every kFlushMs (smooth to the eye, and
// cheaper on a steady stream than a shorter interval; every kStreamFlushMs
// while lines come faster than the eye reads them), so a fast stream
// costs one layout per batch instead of one per chunk. A line longer than
// kSegment characters is held in blocks of that length: Qt lays out a
// changed block whole, so a batch costs at most one segment's layout
// however long the line.
class RxView final : public QPlainTextEdit, public ReceiveView {
public:
    static constexpr int kFlushMs = 40;
    static constexpr int kStreamFlushMs = 100;
    // A batch with so many new lines is a stream (a thousand lines a second).
    static constexpr int kStreamLines = 40;
    static constexpr int kSegment = 16 * 1024;
    // Characters removed that the document may keep before it is set anew,
    // however little it holds.
    static constexpr qint64 kCompactLeast = 1 << 20;
    explicit RxView(QWidget* parent);
    int Count() const override { return count_; }
    Bytes Last() const override { return last_; }
    void RepaintNow() override;
    // A key went out: its echo shows at once, not with the next batch.
    void ExpectEcho() { pace_.KeySent(clock_.elapsed()); }
    // Applies what is pending to the document now.
    void Flush();
    // A stream's batch is due: it will paint within kStreamFlushMs, and
    // what else changes meanwhile can go in the same frame.
    bool StreamBatchDue() const { return flushArmed_ && flushTimer_->interval() >= kStreamFlushMs; }
    // Called after each flush, once the document has the batch.
    std::function<void()> onFlushed;
    // The last line as the document shows it, its segments joined.
    QString ShownLastLine() const;
    std::function<void()> onClick;
    // Where a key that types goes (with the focus): this view is read-only.
    QWidget* typingGoesTo = nullptr;
    void VisitLines(const std::function<void(BytesView)>& each) override;
    void ShowFound(int index, std::size_t at, std::size_t length) override;
    void EndFound() override;

protected:
    void doReplaceLast(BytesView line) override { doReplaceLastTail(0, line); }
    void doReplaceLastTail(std::size_t keep, BytesView tail) override;
    void doAppend(BytesView line) override;
    void doClear() override;
    void doRemoveFirst(std::size_t bytes) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct Op {
        enum Kind { Append, Tail, RemoveFirst } kind;
        std::size_t keep;  // Tail: the last line keeps so many bytes, then its text;
                           // RemoveFirst: the first line's bytes
        std::size_t at, size;  // its text in texts_
    };
    BytesView text(const Op& op) const { return BytesView(texts_).substr(op.at, op.size); }
    void push(Op::Kind kind, std::size_t keep, BytesView text);
    // The last op's text ends texts_: it becomes its first `keep` bytes, then `tail`.
    void editLast(std::size_t keep, BytesView tail);
    void dropOps();
    void schedule(std::size_t bytes);
    int lastLinePosition(std::size_t keep) const;
    // Where text appended at the end goes (before the document's last
    // paragraph mark).
    int endPosition() const { return document()->characterCount() - 1; }
    void appendToLastLine(QTextCursor& c, BytesView text);
    void appendLines(QTextCursor& c, std::size_t from, std::size_t to);
    void compact();
    void prepareDocument();
    void followLast(bool farDown);
    void note(const Op& op);
    bool rowsAreLines() const;
    void apply(QTextCursor& c, const Op& op);
    // Where line `index` begins in the document (after a flush).
    int linePosition(int index) const;

    bool following_ = true;  // scrolled to the last line at each batch
    int count_ = 0;
    int lastStart_ = 0;  // where the last line's first segment begins
    // Since the last clear: the longest line (at most), and whether every
    // byte was one printed character.
    std::size_t longest_ = 0;
    bool printable_ = true;
    std::array<bool, 256> glyph_{};  // the byte is one printed character
    qreal widestGlyph_ = 0;
    Bytes last_;
    bool clearPending_ = false;
    bool docHasLines_ = false;
    std::size_t pending_ = 0;  // bytes handed to the batch since the last flush
    qint64 inserted_ = 0;      // characters put into the document since it was last set anew
    std::vector<Op> ops_;
    // The pending ops' texts, one after another: a stream's lines, most of
    // them cleared before a batch shows them, cost no allocation each.
    Bytes texts_;
    QTimer* flushTimer_;
    bool flushArmed_ = false;  // flushTimer_ runs; kept here, as asking Qt costs a call per op
    QElapsedTimer clock_;
    BatchPace pace_;
};

// The transmit view: takes the keyboard, one pixel high outside chat mode.
class TxView final : public QPlainTextEdit, public TransmitView {
public:
    explicit TxView(QWidget* parent);
    Bytes Text() const override;
    void Clear() override { clear(); }
    void SetText(BytesView text) override;
    void SetHeight(int designPixels) override;
    int Height() const override { return height_; }
    // The key's code goes down first (F keys), then its character; after
    // both the view takes the key as typing.
    std::function<void(int keyCode)> onKeyDown;
    std::function<void(char byte)> onKeyPress;
    // The byte a key event types, if any, as a keyboard makes them: Enter
    // CR, Ctrl+Enter LF, Backspace 8, Esc 27, Ctrl+letter its control byte,
    // Ctrl+[ \ ] 27 28 29, a printable character its Windows-1252 byte
    // (none outside that code page). Alt keys, Delete and Tab type nothing.
    static bool KeyByte(const QKeyEvent& e, char& byte);
    // The virtual key code the handlers know (112..115 for F1..F4, 38 and
    // 40 for Up and Down), or 0.
    static int KeyCode(const QKeyEvent& e);

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    int height_ = 1;
    bool textSet_ = false;  // a handler set the text: the key is done
};

}  // namespace pilotrix::ui
