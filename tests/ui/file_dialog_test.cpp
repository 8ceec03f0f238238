// The Qt file dialog as the user meets it: folders and names in several
// alphabets, the question before a replace, "All files".
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "tests/ui/modal_guard.h"
#include "ui/qt_desktop.h"
#include "ui/text.h"

using namespace pilotrix;
using namespace pilotrix::ui;

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

void Write(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Answers a question box that comes up while `pending` holds.
void AnswerQuestion(QMessageBox::StandardButton answer, int& questions, std::shared_ptr<bool> pending) {
    PostGuarded(20, [&questions, answer, pending] {
        if (!*pending) return;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++questions;
            box->button(answer)->click();
        } else {
            AnswerQuestion(answer, questions, pending);
        }
    });
}

// Puts a name into the running dialog's file name box and presses Enter;
// a question that comes up meanwhile is answered by `answer` (and counted).
void EnterName(QFileDialog* d, const QString& name, QMessageBox::StandardButton answer, int& questions) {
    auto pending = std::make_shared<bool>(true);
    AnswerQuestion(answer, questions, pending);
    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    d->selectFile(name);
    ASSERT_EQ(edit->text(), name);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    *pending = false;
}

// A log may replace an existing file only after the standard question; the
// chosen name comes back as the file system's bytes.
TEST(FileDialog, SaveAsksBeforeAReplaceAndGivesThePathBytes) {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/тест ü€ł");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString old = dir + QStringLiteral("/лог.log");
    Write(old, "keep");
    QWidget parent;
    QtFileDialog fd(&parent);
    fd.SetAction(FileAction::Save);
    fd.SetFilterIndex(5);
    fd.SetInitialDir(PathFromQt(dir));
    fd.SetFileName("");
    int questions = 0;
    PostGuarded(0, [&] {
        ASSERT_TRUE(WaitUntil([&] { return fd.Running() != nullptr; }));
        QFileDialog* d = fd.Running();
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EnterName(d, QStringLiteral("лог.log"), QMessageBox::No, questions);
        EXPECT_TRUE(d->isVisible());  // "No" keeps the dialog open
        d->reject();
    });
    EXPECT_FALSE(fd.Execute());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(Read(old), "keep");

    // A new name asks nothing.
    questions = 0;
    PostGuarded(0, [&] {
        ASSERT_TRUE(WaitUntil([&] { return fd.Running() != nullptr; }));
        EnterName(fd.Running(), QStringLiteral("новый.log"), QMessageBox::No, questions);
    });
    ASSERT_TRUE(fd.Execute());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(fd.FileName(), tmp.path().toStdString() + "/тест ü€ł/новый.log");

    // Confirmed, the existing name is taken.
    fd.SetFileName("");
    questions = 0;
    PostGuarded(0, [&] {
        ASSERT_TRUE(WaitUntil([&] { return fd.Running() != nullptr; }));
        EnterName(fd.Running(), QStringLiteral("лог.log"), QMessageBox::Yes, questions);
    });
    ASSERT_TRUE(fd.Execute());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(fd.FileName(), tmp.path().toStdString() + "/тест ü€ł/лог.log");

    // A new name for the capture asks nothing: the rename itself never
    // replaces a file.
    fd.SetAction(FileAction::SaveNew);
    fd.SetFileName("");
    questions = 0;
    PostGuarded(0, [&] {
        ASSERT_TRUE(WaitUntil([&] { return fd.Running() != nullptr; }));
        EXPECT_EQ(fd.Running()->acceptMode(), QFileDialog::AcceptSave);
        EnterName(fd.Running(), QStringLiteral("лог.log"), QMessageBox::Yes, questions);
    });
    ASSERT_TRUE(fd.Execute());
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(Read(old), "keep");
}

// The program file filters keep their positions (the kit type picks one);
// the linker's ELF files come last, and are picked by their position too.
TEST(FileDialog, ProgramFiltersEndWithElfFiles) {
    QWidget parent;
    QtFileDialog fd(&parent);
    fd.SetFilterIndex(6);
    QStringList filters;
    QString selected;
    PostGuarded(0, [&] {
        ASSERT_TRUE(WaitUntil([&] { return fd.Running() != nullptr; }));
        filters = fd.Running()->nameFilters();
        selected = fd.Running()->selectedNameFilter();
        fd.Running()->reject();
    });
    EXPECT_FALSE(fd.Execute());
    EXPECT_EQ(filters, (QStringList{QStringLiteral("8-Bit Tools : Linker output file (*.hex)"),
                                    QStringLiteral("16-Bit Tools : Load module conv (*.cnv *.mhx)"),
                                    QStringLiteral("32-Bit Tools : Load module conv. (*.cnv *.mhx)"),
                                    QStringLiteral("Symbol information (*.sym)"), QStringLiteral("All files (*)"),
                                    QStringLiteral("ELF files (*.elf)")}));
    EXPECT_EQ(selected, QStringLiteral("ELF files (*.elf)"));
}

// "All files" lists files without a dot in their names too.
TEST(FileDialog, AllFilesListsUndottedFiles) {
    QTemporaryDir tmp;
    Write(tmp.path() + QStringLiteral("/README"), "x");
    Write(tmp.path() + QStringLiteral("/demo.mhx"), "x");
    QWidget parent;
    QtFileDialog fd(&parent);
    fd.SetFilterIndex(5);
    fd.SetInitialDir(PathFromQt(tmp.path()));
    QStringList listed;
    PostGuarded(0, [&] {
        ASSERT_TRUE(WaitUntil([&] { return fd.Running() != nullptr; }));
        QFileDialog* d = fd.Running();
        auto* view = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        WaitUntil([&] {
            listed.clear();
            QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r)
                listed << view->model()->index(r, 0, root).data().toString();
            return listed.size() >= 2;
        });
        d->reject();
    });
    EXPECT_FALSE(fd.Execute());
    listed.sort();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("README"), QStringLiteral("demo.mhx")}));
}

}  // namespace
