/*
 * Shows an HTML help file in a text browser, with a red message line below it for requests that
 * failed. OpenContents loads a file and remembers it in file_; JumpTo loads only when another file
 * is asked for, then checks that the anchor exists before it moves there. An empty file_ means
 * that no file is loaded, and both the Contents button and JumpTo go by it.
 */
#include "ui/help_viewer.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/pictures.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

HelpViewer::HelpViewer() {
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("Pilotrix Help"));
    setWindowIcon(WindowIcon());
    auto* v = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* contents = new QPushButton(QStringLiteral("Contents"), this);
    auto* back = new QPushButton(QStringLiteral("Back"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* b : {contents, back, close}) {
        b->setAccessibleName(b->text());
        b->setAutoDefault(false);
        bar->addWidget(b);
    }
    bar->addStretch(1);
    v->addLayout(bar);
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("HelpText"));
    browser_->setAccessibleName(QStringLiteral("Help text"));
    // Web links go to the desktop's browser instead of replacing the help text.
    browser_->setOpenExternalLinks(true);
    v->addWidget(browser_, 1);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("HelpMessage"));
    message_->setWordWrap(true);
    QPalette pal = message_->palette();
    // The red is worked out against the label's own background, so it stays readable under a dark
    // palette.
    pal.setColor(QPalette::WindowText, ReadableRed(pal.color(QPalette::Window)));
    message_->setPalette(pal);
    message_->setVisible(false);
    v->addWidget(message_);
    connect(contents, &QPushButton::clicked, this, [this] {
        // Before the first file is loaded there is nothing to go back to, and the button does
        // nothing.
        if (!file_.isEmpty()) OpenContents(file_);
    });
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // Esc closes it, as it does every other window of the program.
    auto* closeKey = new QAction(this);
    closeKey->setShortcut(QKeySequence(Qt::Key_Escape));
    closeKey->setShortcutContext(Qt::WindowShortcut);
    addAction(closeKey);
    connect(closeKey, &QAction::triggered, this, &QWidget::close);
    resize(720, 560);
}

// isVisible is also false while the whole window is hidden, so a message is reported only while it
// can be seen.
QString HelpViewer::Message() const { return message_->isVisible() ? message_->text() : QString(); }

void HelpViewer::fail(const QString& text) {
    browser_->clear();
    message_->setText(text);
    message_->setAccessibleName(text);
    message_->setVisible(true);
}

bool HelpViewer::OpenContents(const QString& file) {
    show();
    raise();
    activateWindow();
    message_->setVisible(false);
    QFile f(file);
    // Read once here so that a missing or unreadable file is told, not shown blank.
    if (QFileInfo(file).isDir() || !f.open(QIODevice::ReadOnly)) {
        file_.clear();
        fail(QStringLiteral("Cannot open the help file %1: %2")
                 .arg(file, QFileInfo(file).isDir() ? QStringLiteral("it is a folder") : f.errorString()));
        return false;
    }
    f.close();
    file_ = file;
    // The type is given, so the file is read as HTML whatever its suffix.
    browser_->setSource(QUrl::fromLocalFile(file), QTextDocument::HtmlResource);
    browser_->verticalScrollBar()->setValue(0);
    return true;
}

// A file already loaded is not read again, which keeps the jump cheap. When loading fails,
// OpenContents has put its own message up and the jump ends there.
void HelpViewer::JumpTo(const QString& file, const QString& topic) {
    if (file != file_ && !OpenContents(file)) return;
    show();
    raise();
    if (!HasTopic(topic)) {
        message_->setText(QStringLiteral("The topic \"%1\" is not in the help file.").arg(topic));
        message_->setAccessibleName(message_->text());
        message_->setVisible(true);
        return;
    }
    QUrl url = QUrl::fromLocalFile(file);
    // The fragment makes the browser scroll to the anchor. A name without an anchor would give no
    // sign to the user, hence the HasTopic test before.
    url.setFragment(topic);
    browser_->setSource(url, QTextDocument::HtmlResource);
}

// Walks the blocks of the document and the text fragments in each, since Qt keeps anchor names in
// the character format. The name must match exactly, upper and lower case included.
bool HelpViewer::HasTopic(const QString& topic) const {
    for (QTextBlock b = browser_->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(topic)) return true;
    return false;
}

}  // namespace pilotrix::ui
