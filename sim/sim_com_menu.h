#pragma once
#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "platform/com_menu_view.h"

namespace pilotrix::sim {

// The COM settings dialog without widgets. It starts with the layout's
// selections and keeps its state between showings, like the window.
class SimComMenuView final : public ComMenuView {
public:
    SimComMenuView();
    void SetItemIndex(ComGroup g, int index) override;
    int ItemIndex(ComGroup g) const override { return items_[static_cast<int>(g)]; }
    bool Checked() const override { return checked_; }
    void SetDeviceChoices(const std::vector<DeviceChoice>& choices) override { choices_ = choices; }
    void SetDevice(BytesView path) override { device_ = Bytes(path); }
    Bytes Device() const override { return device_; }
    void SetDeviceFixed(BytesView why) override { fixed_ = Bytes(why); }
    // Takes the next answer, which acts as the user; it must close the
    // dialog. No answer left is a test failure.
    void ShowModal(ComMenuEvents& events) override;
    void Close() override { open_ = false; }

    // Test side: what the user may do while the dialog is open.
    void Pick(ComGroup g, int index) {
        SetItemIndex(g, index);
        if (g == ComGroup::Port && events_) events_->PortGroupClick();
    }
    // Chooses an offered device, or types a path; a fixed field takes
    // neither, as a disabled one.
    void ChooseDevice(std::size_t choice) {
        if (fixed_.empty()) device_ = choices_.at(choice).path;
    }
    void TypeDevice(BytesView path) {
        if (fixed_.empty()) device_ = Bytes(path);
    }
    const Bytes& DeviceFixed() const { return fixed_; }
    const std::vector<DeviceChoice>& DeviceChoices() const { return choices_; }
    void Check(bool on) { checked_ = on; }
    void PressOk() { events_->Button1Click(); }
    void PressCancel() { events_->Button2Click(); }
    void CloseBox() { Close(); }
    bool IsOpen() const { return open_; }

    std::deque<std::function<void(SimComMenuView&)>> answers;
    // Every group's selection and the check box as each showing began,
    // after FormActivate.
    struct Shown {
        std::array<int, kComGroupCount> items;
        bool checked;
    };
    std::vector<Shown> shown;

private:
    std::array<int, kComGroupCount> items_{};
    bool checked_ = false;
    std::vector<DeviceChoice> choices_;
    Bytes device_;
    Bytes fixed_;
    bool open_ = false;
    ComMenuEvents* events_ = nullptr;
};

}  // namespace pilotrix::sim
