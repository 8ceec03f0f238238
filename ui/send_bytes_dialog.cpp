#include "ui/send_bytes_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/text.h"

namespace pilotrix::ui {

SendBytesDialog::SendBytesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SendBytes"));
    setWindowTitle(QStringLiteral("Send bytes"));
    setModal(false);
    auto* g = new QGridLayout(this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("SendBytesText"));
    field_->setAccessibleName(QStringLiteral("Bytes to send"));
    field_->setPlaceholderText(QStringLiteral("1B 5B 41"));
    // After the field, so the field is first in the focus chain.
    form_ = new QComboBox(this);
    form_->addItem(QStringLiteral("Hex"));
    form_->addItem(QStringLiteral("Text with \\r \\n \\t \\e \\xNN"));
    form_->setAccessibleName(QStringLiteral("Form of the bytes"));
    auto* sendBtn = new QPushButton(QStringLiteral("&Send"), this);
    sendBtn->setDefault(true);
    auto* closeBtn = new QPushButton(QStringLiteral("Close"), this);
    closeBtn->setAutoDefault(false);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("SendBytesMessage"));
    message_->setTextFormat(Qt::PlainText);
    g->addWidget(form_, 0, 0);
    g->addWidget(field_, 0, 1);
    g->addWidget(sendBtn, 0, 2);
    g->addWidget(message_, 1, 0, 1, 2);
    g->addWidget(closeBtn, 1, 2);
    resize(460, sizeHint().height());
    connect(sendBtn, &QPushButton::clicked, this, [this] { send(); });
    connect(closeBtn, &QPushButton::clicked, this, &QDialog::hide);
}

void SendBytesDialog::Open() {
    show();
    raise();
    activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
}

void SendBytesDialog::send() {
    if (!onSend) return;
    const Bytes entry = FromQt(field_->text());
    const Bytes why = onSend(entry, form_->currentIndex() == 0 ? ByteEntryForm::Hex : ByteEntryForm::Text);
    message_->setText(why.empty() ? QStringLiteral("Sent") : ToQt(why));
}

}  // namespace pilotrix::ui
