#pragma once
#include <QString>
#include <QWidget>

class QLabel;
class QTextBrowser;

namespace pilotrix::ui {

// Our stand-in for the desktop's help viewer: a window of its own, not
// modal, that shows an HTML help file and jumps to topics by their anchors.
class HelpViewer final : public QWidget {
public:
    HelpViewer();
    // Shows the window with the file at its contents page (its top). When
    // the file cannot be read the window says so and this returns false.
    bool OpenContents(const QString& file);
    // Jumps to the topic whose anchor is `topic`, opening the file first
    // when another one is shown.
    void JumpTo(const QString& file, const QString& topic);

    QTextBrowser* Browser() const { return browser_; }
    // The viewer's own message about the last request ("" when it went well).
    QString Message() const;
    // True when the shown document has an anchor of that name.
    bool HasTopic(const QString& topic) const;

private:
    void fail(const QString& text);

    QTextBrowser* browser_;
    QLabel* message_;
    QString file_;
};

}  // namespace pilotrix::ui
