#include "ui/com_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/pictures.h"
#include "ui/text.h"
#include "ui/window_rules.h"

namespace pilotrix::ui {

namespace {

struct Place {
    ComGroup id;
    int left, top, width, height;
};
// Positions in design pixels.
constexpr Place kPlaces[] = {
    {ComGroup::Port, 20, 20, 109, 247},     {ComGroup::Baud, 148, 20, 93, 247},
    {ComGroup::Parity, 255, 20, 90, 247},   {ComGroup::StopBits, 359, 20, 74, 125},
    {ComGroup::DataBits, 444, 20, 77, 125},
};

int Index(ComGroup g) { return static_cast<int>(g); }

}  // namespace

ComDialog::ComDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ComMenu"));
    setWindowTitle(QString::fromLatin1(kComMenuCaption));
    setWindowIcon(WindowIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPixelSize(12);  // as the main window
    setFont(f);
    setFixedSize(D(534), D(285));
    ModalToParent(this);

    for (const Place& p : kPlaces) {
        const ComGroupLayout& def = kComGroups[Index(p.id)];
        auto* box = new QGroupBox(QString::fromLatin1(def.caption), this);
        box->setObjectName(QString::fromLatin1(def.name));
        box->setAccessibleName(box->title());
        box->setGeometry(D(p.left), D(p.top), D(p.width), D(p.height));
        auto* layout = new QVBoxLayout(box);
        auto* group = new QButtonGroup(box);
        for (std::size_t i = 0; i < def.items.size(); ++i) {
            auto* r = new QRadioButton(QString::fromLatin1(def.items[i]), box);
            r->setAccessibleName(r->text());
            group->addButton(r, static_cast<int>(i));
            layout->addWidget(r);
        }
        layout->addStretch(1);
        group->button(def.initial)->setChecked(true);
        boxes_[Index(p.id)] = box;
        groups_[Index(p.id)] = group;
    }
    inverseDtr_ = new QCheckBox(QString::fromLatin1(kInverseDtrCaption), this);
    inverseDtr_->setObjectName(QStringLiteral("InverseDTR"));
    inverseDtr_->setAccessibleName(inverseDtr_->text());
    inverseDtr_->setGeometry(D(406), D(155), D(119), D(21));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Button2"));
    cancel_->setGeometry(D(407), D(182), D(109), D(35));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("Button1"));
    ok_->setGeometry(D(407), D(223), D(109), D(42));
    for (QPushButton* b : {ok_, cancel_}) {
        b->setAccessibleName(b->text());
        // An auto-default button would become the dialog's default when shown.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (events_) events_->Button1Click();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (events_) events_->Button2Click();
    });

    // Tab order: Baud Rate, COM Number, OK, Cancel, Stop Bits, Data Bits,
    // Parity, Inverse DTR; within a group its items in order.
    std::vector<QWidget*> chain;
    auto addGroup = [&](ComGroup g) {
        for (QAbstractButton* b : groups_[Index(g)]->buttons()) chain.push_back(b);
    };
    addGroup(ComGroup::Baud);
    addGroup(ComGroup::Port);
    chain.push_back(ok_);
    chain.push_back(cancel_);
    addGroup(ComGroup::StopBits);
    addGroup(ComGroup::DataBits);
    addGroup(ComGroup::Parity);
    chain.push_back(inverseDtr_);
    for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void ComDialog::SetItemIndex(ComGroup g, int index) {
    QButtonGroup* group = groups_[Index(g)];
    if (QAbstractButton* b = group->button(index)) {
        b->setChecked(true);
        return;
    }
    // Out of range selects nothing, which an exclusive group cannot do.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
}

int ComDialog::ItemIndex(ComGroup g) const { return groups_[Index(g)]->checkedId(); }

bool ComDialog::Checked() const { return inverseDtr_->isChecked(); }

void ComDialog::ShowModal(ComMenuEvents& events) {
    events_ = &events;
    events.FormActivate();
    exec();
    events_ = nullptr;
}

void ComDialog::Close() { done(QDialog::Rejected); }

void ComDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    // Start on the first control of the tab order.
    if (QAbstractButton* b = groups_[Index(ComGroup::Baud)]->checkedButton()) b->setFocus(Qt::TabFocusReason);
}

// Each group is one stop, entered at its selected item, as on the design's
// platform; Qt would stop at every item.
bool ComDialog::focusNextPrevChild(bool next) {
    MoveTabFocus(this, next);
    return true;
}

void ComDialog::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_Escape:
            e->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (auto* b = qobject_cast<QPushButton*>(focusWidget())) b->click();
            e->accept();
            return;
        default:
            QDialog::keyPressEvent(e);
    }
}

}  // namespace pilotrix::ui
