#include "ui/accessible.h"

#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QVariant>

#include <cstdio>

#include <vector>

namespace pilotrix::ui {

namespace {

constexpr char kFrame[] = "pilotrixAccessibleFrame";

// Its current item is also its text: Qt's AT-SPI bridge passes no value
// text on, so without it a reader heard the name and not the item.
class NamedComboBox final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The read-only text of the current item.
    QString text(int start, int end) const override { return box()->currentText().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(box()->currentText().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

    // The name is looked up when read: with a screen reader running, Qt
    // makes the interface as the first item is added, before the window
    // names the box. Unnamed, a box is read by its item, as Qt reads it.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? box()->currentText() : name;
        }
        if (t == QAccessible::Value) return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The list of items and an editable box's field, as Qt's own combo box
    // gives them.
    int childCount() const override { return static_cast<int>(parts().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<QWidget*> p = parts();
        return index >= 0 && index < static_cast<int>(p.size()) ? QAccessible::queryAccessibleInterface(p[index])
                                                                : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const std::vector<QWidget*> p = parts();
        for (std::size_t i = 0; child && i < p.size(); ++i)
            if (child->object() == p[i]) return static_cast<int>(i);
        return -1;
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) box()->showPopup();
        else QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    std::vector<QWidget*> parts() const {
        std::vector<QWidget*> p;
        if (box()->view()) p.push_back(box()->view());
        if (box()->lineEdit()) p.push_back(box()->lineEdit());
        return p;
    }
};

QAccessibleInterface* Roles(const QString& className, QObject* o) {
    if (!o || !o->isWidgetType()) return nullptr;
    auto* w = static_cast<QWidget*>(o);
    if (className == QLatin1String("QComboBox"))
        if (auto* box = qobject_cast<QComboBox*>(w)) return new NamedComboBox(box);
    if (className == QLatin1String("QWidget") && w->isWindow() && w->property(kFrame).toBool())
        return new QAccessibleWidget(w, QAccessible::Window);
    return nullptr;
}

// A screen reader asks across processes: its count of a table's children
// can predate a change of the rows (Clear, the Show filter, rows the ring
// let go), so part of its walk asks for children that are gone. Qt answers
// "none", which is right, and prints a warning for each on stderr.
QtMessageHandler gOuterHandler = nullptr;

void QuietGoneChildren(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QAccessibleTable::child: Invalid index"))) return;
    if (gOuterHandler) gOuterHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void InstallAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(Roles);
        gOuterHandler = qInstallMessageHandler(QuietGoneChildren);
        return true;
    }();
    (void)installed;
}

void MarkAsFrame(QWidget* window) { window->setProperty(kFrame, true); }

void NameClearButtons(QLineEdit* edit, const QString& name) {
    for (QToolButton* b : edit->findChildren<QToolButton*>()) b->setAccessibleName(name);
}

}  // namespace pilotrix::ui
