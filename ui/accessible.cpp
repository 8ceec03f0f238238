#include "ui/accessible.h"

#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>
#include <QVariant>

#include <vector>

namespace pilotrix::ui {

namespace {

constexpr char kFrame[] = "pilotrixAccessibleFrame";

class NamedComboBox final : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return box()->accessibleName();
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
    if (className == QLatin1String("QComboBox")) {
        auto* box = qobject_cast<QComboBox*>(w);
        if (box && !box->accessibleName().isEmpty()) return new NamedComboBox(box);
    }
    if (className == QLatin1String("QWidget") && w->isWindow() && w->property(kFrame).toBool())
        return new QAccessibleWidget(w, QAccessible::Window);
    return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(Roles);
        return true;
    }();
    (void)installed;
}

void MarkAsFrame(QWidget* window) { window->setProperty(kFrame, true); }

void NameClearButtons(QLineEdit* edit, const QString& name) {
    for (QToolButton* b : edit->findChildren<QToolButton*>()) b->setAccessibleName(name);
}

}  // namespace pilotrix::ui
