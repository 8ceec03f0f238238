#pragma once
#include <QDialog>

#include <functional>

#include "core/byte_entry.h"
#include "platform/bytes.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace pilotrix::ui {

// Settings > Send bytes... (and the line monitor's button): bytes entered
// in hex or as text with escapes go to the kit. It stays open for more;
// what could not be sent says why below the field.
class SendBytesDialog final : public QDialog {
public:
    explicit SendBytesDialog(QWidget* parent);
    // Sends and returns why not ("" when sent).
    std::function<Bytes(BytesView entry, ByteEntryForm form)> onSend;
    void Open();
    QLineEdit* Field() const { return field_; }
    QComboBox* Form() const { return form_; }
    QLabel* Message() const { return message_; }

private:
    void send();

    QComboBox* form_;
    QLineEdit* field_;
    QLabel* message_;
};

}  // namespace pilotrix::ui
