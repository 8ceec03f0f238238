/*
 * Declares the window through which the COM settings are shown and changed. The program drives it
 * through ComMenuView, and ShowModal ties it to a ComMenuEvents object for one run of the dialog.
 */
#pragma once
#include <QDialog>

#include <array>

#include "platform/com_menu_view.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace pilotrix::ui {

// The COM settings dialog's window. Neither button is a default or an
// escape button: Escape does nothing, Enter presses only a focused button.
class ComDialog final : public QDialog, public ComMenuView {
public:
    explicit ComDialog(QWidget* parent);

    void SetItemIndex(ComGroup g, int index) override;
    int ItemIndex(ComGroup g) const override;
    bool Checked() const override;
    void SetDeviceChoices(const std::vector<DeviceChoice>& choices) override;
    void SetDevice(BytesView path) override;
    Bytes Device() const override;
    void SetDeviceFixed(BytesView why) override;
    void ShowModal(ComMenuEvents& events) override;
    void Close() override;

    // These accessors hand out child widgets that the dialog owns; the pointers must not be
    // deleted or kept beyond its life.
    QGroupBox* Group(ComGroup g) const { return boxes_[static_cast<int>(g)]; }
    QCheckBox* InverseDTR() const { return inverseDtr_; }
    QPushButton* Button1() const { return ok_; }
    QPushButton* Button2() const { return cancel_; }
    QComboBox* DeviceBox() const { return device_; }
    QLabel* DeviceNote() const { return deviceNote_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:
    void MakeGroups();
    void MakeDevice();
    void MakeButtons();
    void ChainTabOrder();

    // Both arrays are indexed by the value of ComGroup and filled by MakeGroups.
    std::array<QGroupBox*, kComGroupCount> boxes_{};
    std::array<QButtonGroup*, kComGroupCount> groups_{};
    // These pointers have no value until the constructor and its Make methods set them, so nothing
    // may read them earlier.
    QCheckBox* inverseDtr_;
    QComboBox* device_;
    QLabel* deviceNote_;
    QPushButton* ok_;
    QPushButton* cancel_;
    // Not owned, and null except while ShowModal runs, so handlers test it before each call.
    ComMenuEvents* events_ = nullptr;
};

}  // namespace pilotrix::ui
