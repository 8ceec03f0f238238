#include "ui/terminal_views.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <deque>

#include "platform/cp1252.h"
#include "ui/band_scroll_bar.h"
#include "ui/text.h"

namespace pilotrix::ui {

namespace {

QFont FixedFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamilies({QStringLiteral("Courier New"), f.family()});
    f.setPixelSize(15);
    return f;
}

constexpr std::size_t kLongLine = 2000;
// Room kept from batch to batch for the ops' texts and the last line; a
// long line's goes back.
constexpr std::size_t kKeptRoom = 64 * 1024;

}  // namespace

// ---- receive view ----

RxView::RxView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFont(FixedFont());
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBar(new BandScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    setPalette(pal);
    setAccessibleName(QStringLiteral("Receive view"));
    // Each byte the code page prints as one character, and how wide the
    // widest is (a glyph from a fallback font included).
    const QFontMetricsF metrics(font());
    for (int b = 0; b < 256; ++b) {
        const QString ch = ToQt(Bytes(1, static_cast<char>(b)));
        glyph_[static_cast<std::size_t>(b)] = ch.size() == 1 && ch[0].isPrint();
        if (glyph_[static_cast<std::size_t>(b)]) widestGlyph_ = std::max(widestGlyph_, metrics.horizontalAdvance(ch[0]));
    }
    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    flushTimer_->setTimerType(Qt::PreciseTimer);
    flushTimer_->setInterval(kFlushMs);
    connect(flushTimer_, &QTimer::timeout, this, [this] { Flush(); });
    clock_.start();
}

// A batch is bounded like the view: a kit faster than the flushes (or a
// loop that cannot get to the timer) must not pile up lines that the next
// flush would insert only to remove them again.
// (`pending_` counts every byte handed over, also those an edit replaced
// before the flush: it flushes early rather than late.)
void RxView::schedule(std::size_t bytes) {
    if ((pending_ += bytes) > ReceiveView::kMaxBytes) {
        Flush();
        return;
    }
    if (!flushArmed_) {
        flushTimer_->start();
        flushArmed_ = true;
    }
}

void RxView::push(Op::Kind kind, std::size_t keep, BytesView text) {
    ops_.push_back({kind, keep, texts_.size(), text.size()});
    texts_.append(text);
}

void RxView::editLast(std::size_t keep, BytesView tail) {
    Op& op = ops_.back();
    op.size = std::min(keep, op.size);
    texts_.resize(op.at + op.size);
    texts_.append(tail);
    op.size += tail.size();
}

void RxView::dropOps() {
    ops_.clear();
    texts_.clear();
    if (texts_.capacity() > kKeptRoom) Bytes().swap(texts_);
}

void RxView::doReplaceLastTail(std::size_t keep, BytesView tail) {
    if (count_ == 0) {
        doAppend(tail);
        return;
    }
    last_.resize(std::min(keep, last_.size()));
    last_.append(tail);
    const std::size_t bytes = tail.size();
    if (!ops_.empty() && ops_.back().kind != Op::RemoveFirst) {
        const Op& prev = ops_.back();
        if (prev.kind == Op::Append) {  // still pending as a whole: edit it in place
            editLast(keep, tail);
            schedule(bytes);
            return;
        }
        if (keep >= prev.keep) {
            editLast(keep - prev.keep, tail);
            schedule(bytes);
            return;
        }
        texts_.resize(prev.at);
        ops_.pop_back();
    }
    push(Op::Tail, keep, tail);
    schedule(bytes);
}

void RxView::doAppend(BytesView line) {
    if (last_.capacity() > kKeptRoom && line.size() <= kKeptRoom) Bytes().swap(last_);
    last_.assign(line);
    ++count_;
    push(Op::Append, 0, line);
    schedule(line.size());
}

void RxView::doRemoveFirst(std::size_t bytes) {
    --count_;
    push(Op::RemoveFirst, bytes, {});
    schedule(0);
}

void RxView::doClear() {
    count_ = 0;
    last_.clear();
    dropOps();
    pending_ = 0;
    clearPending_ = true;
    schedule(0);
}

void RxView::Flush() {
    flushTimer_->stop();
    flushArmed_ = false;
    const qint64 start = clock_.elapsed();
    if (!clearPending_ && ops_.empty()) {
        pace_.Flushed(start, flushTimer_->interval());
        if (onFlushed) onFlushed();
        return;
    }
    QElapsedTimer cost;
    cost.start();
    prepareDocument();
    // The cursor goes by setPosition only: movePosition lays out the block
    // it starts from, so appending a batch laid out every line of it, not
    // only those shown.
    QTextCursor c(document());
    c.beginEditBlock();
    int appended = 0;
    for (std::size_t i = 0; i < ops_.size();) {
        note(ops_[i]);
        appended += ops_[i].kind == Op::Append;
        if (ops_[i].kind != Op::Append || ops_[i].size >= kSegment) {
            apply(c, ops_[i++]);
            continue;
        }
        std::size_t end = i + 1;
        while (end < ops_.size() && ops_[end].kind == Op::Append && ops_[end].size < kSegment) {
            note(ops_[end++]);
            ++appended;
        }
        appendLines(c, i, end);
        i = end;
    }
    c.endEditBlock();
    dropOps();
    pending_ = 0;
    compact();
    // Following the last line is a scroll to the bottom: moving the text
    // cursor there instead laid out its block again and redrew the cursor
    // rectangle on every batch, and wiped the reader's selection.
    if (following_) followLast(appended >= kStreamLines && rowsAreLines());
    // Batches grow apart with their cost, so the total stays in proportion
    // to what arrived. A stream scrolls past too fast to read: fewer frames
    // of it look the same and cost a fraction (each paints the whole view).
    const int least = appended >= kStreamLines ? kStreamFlushMs : kFlushMs;
    flushTimer_->setInterval(static_cast<int>(std::max<qint64>(least, 2 * cost.elapsed())));
    pace_.Flushed(start, flushTimer_->interval());
    if (onFlushed) onFlushed();
}

// What could make a line take more than one row: its length, a character
// that is not printed as one glyph (a tab, a control character).
void RxView::note(const Op& op) {
    if (op.kind == Op::RemoveFirst) return;
    longest_ = std::max(longest_, op.keep + op.size);
    if (!printable_) return;
    printable_ =
        std::ranges::all_of(text(op), [this](char ch) { return glyph_[static_cast<unsigned char>(ch)]; });
}

// Every line of the document is one row, laid out or not: Qt counts a line
// not yet laid out as one row, so the scroll range does not depend on
// which lines were laid out.
bool RxView::rowsAreLines() const {
    if (!printable_) return false;
    const qreal margin = document()->documentMargin();
    return static_cast<qreal>(longest_ + 2) * widestGlyph_ + 2 * margin < viewport()->width();
}

// Qt finds how far a scroll moves by laying out every block from the old
// top line to the new one, up to two views' height of them: on a stream
// those are lines that scrolled past unseen. With the viewport's updates
// off it only takes the new top line; the batch repaints the view whole,
// as such a scroll would. Only where every line is one row: a line laid
// out in more rows would change the scroll range.
void RxView::followLast(bool farDown) {
    QScrollBar* bar = verticalScrollBar();
    if (!farDown || !viewport()->updatesEnabled()) {
        bar->setValue(bar->maximum());
        return;
    }
    viewport()->setUpdatesEnabled(false);
    bar->setValue(bar->maximum());
    viewport()->setUpdatesEnabled(true);
    viewport()->update();
}

// A pending clear empties the document; a long line from now on changes
// how rows break.
void RxView::prepareDocument() {
    if (clearPending_) {
        clear();
        longest_ = 0;
        printable_ = true;
        inserted_ = 0;
        docHasLines_ = false;
        lastStart_ = 0;
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    clearPending_ = false;
    // Qt's word wrapping rescans a long word for every visual row it breaks,
    // so a long line without spaces costs its length squared; from such a
    // line on, until the view is cleared, rows break anywhere, which costs
    // the length.
    if (wordWrapMode() != QTextOption::WrapAnywhere && std::any_of(ops_.begin(), ops_.end(), [](const Op& op) {
            return op.kind != Op::RemoveFirst && op.keep + op.size > kLongLine;
        }))
        setWordWrapMode(QTextOption::WrapAnywhere);
}

void RxView::apply(QTextCursor& c, const Op& op) {
    if (op.kind == Op::RemoveFirst) {
        // Its blocks: a long line spans full segments. The last line's
        // start moves up by what went.
        const int blocks =
            static_cast<int>(std::max<qsizetype>(1, (static_cast<qsizetype>(op.keep) + kSegment - 1) / kSegment));
        const QTextBlock next = document()->findBlockByNumber(blocks);
        c.setPosition(0);
        c.setPosition(next.isValid() ? next.position() : endPosition(), QTextCursor::KeepAnchor);
        lastStart_ -= static_cast<int>(c.selectionEnd() - c.selectionStart());
        c.removeSelectedText();
        return;
    }
    if (op.kind == Op::Append) {
        c.setPosition(endPosition());
        // An empty document has one block already; an empty first line
        // leaves it looking the same, so count instead of looking.
        if (docHasLines_) c.insertBlock();
        docHasLines_ = true;
        lastStart_ = c.position();
    } else {
        c.setPosition(lastLinePosition(op.keep));
        c.setPosition(endPosition(), QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    inserted_ += static_cast<qint64>(op.size);
    appendToLastLine(c, text(op));
}

// Lines shorter than a segment, one block each, in one insertion: the
// document splits it at the paragraph marks into the same blocks as one
// insertion a line, for a fraction of the calls and conversions.
void RxView::appendLines(QTextCursor& c, std::size_t from, std::size_t to) {
    std::size_t chars = 0;
    for (std::size_t i = from; i < to; ++i) chars += ops_[i].size + 1;
    QString joined;
    joined.reserve(static_cast<qsizetype>(chars));
    for (std::size_t i = from; i < to; ++i) {
        if (docHasLines_ || i > from) joined += QChar::ParagraphSeparator;
        for (unsigned char b : text(ops_[i])) joined += QChar(static_cast<char16_t>(Cp1252ToUnicode(b)));
        inserted_ += static_cast<qint64>(ops_[i].size);
    }
    docHasLines_ = true;
    c.setPosition(endPosition());
    c.insertText(joined);
    lastStart_ = endPosition() - static_cast<int>(ops_[to - 1].size);
}

// The document keeps characters it removed in its buffer until Qt finds
// it worth compressing, so what long lines leave behind depended on when
// the flushes fell: once as much went in as the view holds and as much
// again (at least kCompactLeast), the text is set anew, which leaves the
// same blocks at the same places. Tied to what the view holds, the
// buffer stays within about twice that, and setting it anew costs in
// proportion to what went in.
void RxView::compact() {
    const qint64 held = document()->characterCount();
    if (inserted_ < held + std::max<qint64>(held, kCompactLeast)) return;
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const QTextCursor was = textCursor();
    const int anchor = was.anchor(), position = was.position(), scrolled = verticalScrollBar()->value();
    document()->setPlainText(text);  // a following flush scrolls to the end after it
    inserted_ = text.size();
    if (following_) return;
    // A match shown holds still: the same text, so the same places.
    QTextCursor c(document());
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(c);
    verticalScrollBar()->setValue(scrolled);
}

// Every segment of the last line but its last is full, so the position of
// a character follows from its offset. Returns where the line's first
// `keep` characters end.
int RxView::lastLinePosition(std::size_t keep) const {
    const qint64 end = endPosition();
    const qint64 k = static_cast<qint64>(std::min<std::size_t>(keep, static_cast<std::size_t>(end)));
    const qint64 pos = lastStart_ + k + (k > 0 ? (k - 1) / kSegment : 0);
    return static_cast<int>(std::min(pos, end));
}

// Appends at the document's end, filling the last segment first. Each
// segment's part is converted on its own: a long batch is never held
// twice over in UTF-16 beside the document.
void RxView::appendToLastLine(QTextCursor& c, BytesView text) {
    c.setPosition(endPosition());
    constexpr std::size_t segment = kSegment;
    std::size_t used = static_cast<std::size_t>(c.positionInBlock());
    for (std::size_t at = 0; at < text.size();) {
        if (used == segment) {
            c.insertBlock();
            used = 0;
        }
        const std::size_t n = std::min(segment - used, text.size() - at);
        c.insertText(ToQt(text.substr(at, n)));
        used += n;
        at += n;
    }
}

QString RxView::ShownLastLine() const {
    QString line;
    for (QTextBlock b = document()->findBlock(lastStart_); b.isValid(); b = b.next()) line += b.text();
    return line;
}

int RxView::linePosition(int index) const {
    QTextBlock b = document()->begin();
    const std::deque<std::size_t>& sizes = LineSizes();
    for (int i = 0; i < index && b.isValid(); ++i) {
        const qsizetype blocks = std::max<qsizetype>(1, (static_cast<qsizetype>(sizes[i]) + kSegment - 1) / kSegment);
        for (qsizetype k = 0; k < blocks && b.isValid(); ++k) b = b.next();
    }
    return b.isValid() ? b.position() : endPosition();
}

// A line longer than a segment is joined from its blocks.
void RxView::VisitLines(const std::function<void(BytesView)>& each) {
    Flush();
    QTextBlock b = document()->begin();
    QString line;
    for (std::size_t size : LineSizes()) {
        const qsizetype blocks = std::max<qsizetype>(1, (static_cast<qsizetype>(size) + kSegment - 1) / kSegment);
        line.clear();
        for (qsizetype k = 0; k < blocks && b.isValid(); ++k, b = b.next()) line += b.text();
        each(FromQt(line));
    }
}

// The match is selected and scrolled to; the view holds still there while
// lines keep coming below.
void RxView::ShowFound(int index, std::size_t at, std::size_t length) {
    Flush();
    following_ = false;
    const int start = linePosition(index);
    // A segment boundary inside the line counts one position more.
    auto position = [&](std::size_t offset) {
        return start + static_cast<int>(offset) + static_cast<int>(offset > 0 ? (offset - 1) / kSegment : 0);
    };
    QTextCursor c(document());
    c.setPosition(std::min(position(at), endPosition()));
    c.setPosition(std::min(position(at + length), endPosition()), QTextCursor::KeepAnchor);
    setTextCursor(c);
    ensureCursorVisible();
}

void RxView::EndFound() {
    following_ = true;
    QTextCursor c = textCursor();
    c.clearSelection();
    setTextCursor(c);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// An echo must show without waiting for the next paint cycle; within one
// batch interval of the last flush the pending batch shows other changes
// just as soon (see BatchPace).
void RxView::RepaintNow() {
    if (!pace_.ShowNow(clock_.elapsed(), pending_)) {
        schedule(0);
        return;
    }
    Flush();
    viewport()->repaint();
}

// A key that types would be lost in a read-only view: it goes on to the
// transmit view, and the focus with it. Keys that move, select or copy stay.
void RxView::keyPressEvent(QKeyEvent* e) {
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const int k = e->key();
    const bool types = k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Backspace || k == Qt::Key_Escape ||
                       (!e->text().isEmpty() && e->text().at(0).isPrint());
    if (!typingGoesTo || !plain || !types) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    typingGoesTo->setFocus(Qt::OtherFocusReason);
    QKeyEvent again(e->type(), k, e->modifiers(), e->text(), e->isAutoRepeat(), static_cast<quint16>(e->count()));
    QCoreApplication::sendEvent(typingGoesTo, &again);
    e->accept();
}

void RxView::mouseReleaseEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseReleaseEvent(e);
    if (onClick) onClick();
}

// ---- transmit view ----

TxView::TxView(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(FixedFont());
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Transmit view"));
    SetHeight(1);
}

// toPlainText() would turn a no-break space into a blank; the raw text keeps
// every character as typed, with the document's own block separators.
Bytes TxView::Text() const {
    QString t = document()->toRawText();
    t.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    t.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return FromQt(t);
}

int TxView::KeyCode(const QKeyEvent& e) {
    if (e.key() >= Qt::Key_F1 && e.key() <= Qt::Key_F24) return 112 + (e.key() - Qt::Key_F1);
    if (e.key() == Qt::Key_Up) return 38;
    if (e.key() == Qt::Key_Down) return 40;
    return 0;
}

void TxView::SetText(BytesView text) {
    setPlainText(ToQt(text));
    moveCursor(QTextCursor::End);
    textSet_ = true;
}

bool TxView::KeyByte(const QKeyEvent& e, char& byte) {
    const Qt::KeyboardModifiers mods = e.modifiers();
    // Alt (and the Windows key) with a key types nothing: it is a command.
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return false;
    const bool ctrl = mods & Qt::ControlModifier;
    switch (e.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: byte = ctrl ? '\n' : '\r'; return true;
        case Qt::Key_Backspace: byte = 8; return true;
        case Qt::Key_Escape: byte = 27; return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Delete: return false;
        default: break;
    }
    if (ctrl) {
        // Only the keys that have a control character make one with Ctrl;
        // Ctrl+[ is ESC.
        if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z) {
            byte = static_cast<char>(e.key() - Qt::Key_A + 1);
            return true;
        }
        switch (e.key()) {
            case Qt::Key_BracketLeft: byte = 0x1B; return true;
            case Qt::Key_Backslash: byte = 0x1C; return true;
            case Qt::Key_BracketRight: byte = 0x1D; return true;
            default: return false;
        }
    }
    const QString t = e.text();
    if (t.size() != 1 || t[0].unicode() < 32 || t[0].unicode() == 127) return false;
    Bytes b = FromQt(t);
    if (b.size() != 1) return false;  // outside the code page: nothing is sent
    byte = b[0];
    return true;
}

void TxView::keyPressEvent(QKeyEvent* e) {
    // Tab moves the focus as in any window; it never reaches the handlers.
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        QPlainTextEdit::keyPressEvent(e);
        return;
    }
    QPointer<TxView> self(this);
    textSet_ = false;
    if (int code = KeyCode(*e); code && onKeyDown) onKeyDown(code);
    // A recalled chat line stands as it came, the cursor at its end.
    if (self && textSet_) {
        e->accept();
        return;
    }
    char byte;
    if (self && KeyByte(*e, byte) && onKeyPress) onKeyPress(byte);
    if (!self) return;
    // An Alt key that is no menu's or button's leaves the line as it is, so
    // a chat line holds only what was typed.
    if (e->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) {
        e->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TxView::SetHeight(int designPixels) {
    height_ = designPixels;
    // Shown as the chat line, the view needs a frame to stand apart from
    // the receive view above it.
    setFrameShape(designPixels <= 1 ? QFrame::NoFrame : QFrame::StyledPanel);
    setFixedHeight(designPixels <= 1 ? 1 : designPixels);
}

}  // namespace pilotrix::ui
