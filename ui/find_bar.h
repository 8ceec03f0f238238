#pragma once
#include <QWidget>

#include "core/receive_find.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace pilotrix::ui {

class RxView;

// The find bar below the receive view: Ctrl+F in the view opens it; Enter
// and F3 find the next match, Shift+Enter and Shift+F3 the one before; Esc
// closes it and the view follows the last line again. Hidden until asked.
class FindBar final : public QWidget {
public:
    FindBar(RxView& rx, QWidget* parent);
    void Open();
    void Close();
    QLineEdit* Field() const { return field_; }
    QLabel* CountLabel() const { return count_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void showCount();

    RxView& rx_;
    ReceiveFind find_;
    QLineEdit* field_;
    QLabel* count_;
    QPushButton* previous_;
    QPushButton* next_;
    QPushButton* close_;
};

}  // namespace pilotrix::ui
