/*
 * Builds the COM settings window at fixed positions and links its controls to the program behind
 * it. The caller fills and reads the controls through the setters and getters, while clicks go to
 * the ComMenuEvents object that ShowModal holds for as long as the dialog runs. The buttons do not
 * close the window themselves; that takes a call of Close or another end of the dialog. Radio
 * items are known throughout by their index within the group.
 */
#include "ui/com_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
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

// MakeGroups creates only the groups that have a row in the table below; one without a row would
// stay null in boxes_ and groups_, which the other methods use directly.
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

// The same number indexes kComGroups, boxes_ and groups_, so the enum and the layout table must
// keep the same order.
int Index(ComGroup g) { return static_cast<int>(g); }

}  // namespace

ComDialog::ComDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ComMenu"));
    setWindowTitle(QString::fromLatin1(kComMenuCaption));
    setWindowIcon(WindowIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPixelSize(12);  // as the main window
    setFont(f);
    setFixedSize(534, 336);
    ModalToParent(this);

    // The groups come first, because MakeButtons connects to the port group, and ChainTabOrder
    // comes last, because it walks the finished controls.
    MakeGroups();
    inverseDtr_ = new QCheckBox(QString::fromLatin1(kInverseDtrCaption), this);
    inverseDtr_->setObjectName(QStringLiteral("InverseDTR"));
    inverseDtr_->setAccessibleName(inverseDtr_->text());
    inverseDtr_->setGeometry(406, 155, 119, 21);
    MakeDevice();
    MakeButtons();
    ChainTabOrder();
}

void ComDialog::MakeGroups() {
    for (const Place& p : kPlaces) {
        const ComGroupLayout& def = kComGroups[Index(p.id)];
        auto* box = new QGroupBox(QString::fromLatin1(def.caption), this);
        box->setObjectName(QString::fromLatin1(def.name));
        box->setAccessibleName(box->title());
        box->setGeometry(p.left, p.top, p.width, p.height);
        auto* layout = new QVBoxLayout(box);
        auto* group = new QButtonGroup(box);
        for (std::size_t i = 0; i < def.items.size(); ++i) {
            auto* r = new QRadioButton(QString::fromLatin1(def.items[i]), box);
            r->setAccessibleName(r->text());
            // The item's index becomes its button id, which is what lets SetItemIndex and
            // ItemIndex work with plain indexes.
            group->addButton(r, static_cast<int>(i));
            layout->addWidget(r);
        }
        layout->addStretch(1);
        group->button(def.initial)->setChecked(true);
        boxes_[Index(p.id)] = box;
        groups_[Index(p.id)] = group;
    }
}

void ComDialog::MakeDevice() {
    // The device behind the selected COM number: one of those present, or a
    // path typed in. Paths are file-system bytes, not Windows-1252 text.
    auto* deviceLabel = new QLabel(QString::fromLatin1(kDeviceCaption), this);
    deviceLabel->setGeometry(20, 284, 50, 24);
    device_ = new QComboBox(this);
    device_->setObjectName(QStringLiteral("DeviceBox"));
    device_->setAccessibleName(QString::fromLatin1(kDeviceCaption));
    device_->setEditable(true);
    // Typed text must not become a list item: it would carry no path as its data, and Device would
    // then find it and return an empty path.
    device_->setInsertPolicy(QComboBox::NoInsert);
    device_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    device_->setGeometry(72, 284, 444, 24);
    deviceLabel->setBuddy(device_);
    deviceNote_ = new QLabel(this);
    deviceNote_->setObjectName(QStringLiteral("DeviceNote"));
    deviceNote_->setGeometry(72, 310, 444, 20);
}

void ComDialog::MakeButtons() {
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Button2"));
    cancel_->setGeometry(407, 182, 109, 35);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("Button1"));
    ok_->setGeometry(407, 223, 109, 42);
    for (QPushButton* b : {ok_, cancel_}) {
        b->setAccessibleName(b->text());
        // An auto-default button would become the dialog's default when shown.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // Outside ShowModal events_ is null and a click does nothing.
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (events_) events_->Button1Click();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (events_) events_->Button2Click();
    });
    // A change of selection toggles two items, one off and one on; the test of checked makes that
    // one call. A selection set by SetItemIndex while the dialog runs is reported as well.
    connect(groups_[Index(ComGroup::Port)], &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked && events_) events_->PortGroupClick();
    });
}

void ComDialog::ChainTabOrder() {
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
    chain.push_back(device_);
    // Each call places one control after its predecessor, so the pairs must be linked from front
    // to back. The device field closes the chain, after Inverse DTR.
    for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

// An index without a button, such as -1, clears the selection; ItemIndex then returns -1.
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

void ComDialog::SetDeviceChoices(const std::vector<DeviceChoice>& choices) {
    // Clearing the list empties the field, and the first item added to an empty list becomes
    // current, so the text is kept here and put back at the end.
    const QString typed = device_->currentText();
    device_->clear();
    for (const DeviceChoice& c : choices) {
        // For the path /dev/ttyUSB0, the label ttyUSB0 gives the path alone, while the label Kit
        // gives "Kit: /dev/ttyUSB0". The bare path is stored as the item's data in both cases.
        const QString path = PathToQt(c.path);
        const QString label = PathToQt(c.label);
        // A named adapter shows its name before the path.
        device_->addItem(path.endsWith(QLatin1Char('/') + label) ? path : label + QStringLiteral(": ") + path, path);
    }
    device_->setEditText(typed);
}

void ComDialog::SetDevice(BytesView path) {
    const QString p = PathToQt(path);
    const int i = device_->findData(p);
    if (i >= 0) {
        device_->setCurrentIndex(i);
    } else {
        // The selection is dropped before the text is set, since dropping it can empty the field.
        device_->setCurrentIndex(-1);
        device_->setEditText(p);
    }
}

// The lookup goes by the text shown and not by the current index, which can still point at a list
// item after other text was typed or restored. Text that matches no item is taken as a path,
// without the blanks around it.
Bytes ComDialog::Device() const {
    const QString text = device_->currentText();
    // A listed device's text carries its name; what is opened is its path.
    const int i = device_->findText(text, Qt::MatchExactly);
    const QString path = i >= 0 ? device_->itemData(i).toString() : text.trimmed();
    return PathFromQt(path);
}

// An empty reason unlocks the field and clears the note; any other text locks the field and is
// shown below it.
void ComDialog::SetDeviceFixed(BytesView why) {
    device_->setEnabled(why.empty());
    deviceNote_->setText(ToQt(why));
    // Read with the field, by a screen reader too.
    device_->setAccessibleDescription(deviceNote_->text());
}

void ComDialog::ShowModal(ComMenuEvents& events) {
    // Set before FormActivate, so that a port selected there already reaches the handler. The
    // reference is used only until exec returns, so the object need only outlive this call.
    events_ = &events;
    events.FormActivate();
    exec();
    events_ = nullptr;
}

// Ends the exec in ShowModal, which ignores the result code, so Rejected does not tell Cancel from
// OK.
void ComDialog::Close() { done(QDialog::Rejected); }

void ComDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // On a screen area of 1920 by 1080 at the origin, the centres (959, 539) and (266, 167) put
    // the window's corner at (693, 372).
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    // Start on the first control of the tab order.
    if (QAbstractButton* b = groups_[Index(ComGroup::Baud)]->checkedButton()) b->setFocus(Qt::TabFocusReason);
}

// Each group is one stop, entered at its selected item, as on the design's
// platform; Qt would stop at every item.
bool ComDialog::focusNextPrevChild(bool next) {
    // Returning true tells Qt that the move is done, so its own item-by-item step does not follow.
    MoveTabFocus(this, next);
    return true;
}

void ComDialog::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        // Passed on to QDialog, Escape would close the dialog.
        case Qt::Key_Escape: e->accept(); return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // With the focus in the device field or on a radio item the cast gives null, and the
            // key is used up without effect.
            if (auto* b = qobject_cast<QPushButton*>(focusWidget())) b->click();
            e->accept();
            return;
        default: QDialog::keyPressEvent(e);
    }
}

}  // namespace pilotrix::ui
