#include "serial/com_menu.h"

#include "platform/serial_port.h"

namespace pilotrix {

void TComMenu::ShowModal() {
    if (view_) {
        view_->ShowModal(*this);
    } else {
        st_.ComDialogAccepted = false;
    }
}

// Parity, data bits and Inverse DTR are left as the dialog last showed them.
void TComMenu::FormActivate() {
    st_.ComDialogAccepted = false;
    shownPort_ = -1;
    for (int i = 0; i < 4; ++i)
        devices_[i] = DeviceForPort(static_cast<ComPortNumber>(i), choice_.devices[static_cast<std::size_t>(i)]);
    devicesAtOpen_ = devices_;
    std::vector<DeviceChoice> choices;
    for (const SerialDeviceEntry& d : ListSerialDevices(roots_)) choices.push_back({d.label, d.path});
    view_->SetDeviceChoices(choices);
    view_->SetItemIndex(ComGroup::Baud, st_.BaudIndex);
    view_->SetItemIndex(ComGroup::Port, st_.PortIndex);
    view_->SetItemIndex(ComGroup::StopBits, st_.StopBitsIndex);
    shownPort_ = view_->ItemIndex(ComGroup::Port);
    showDevice();
}

// A device PILOTRIX_COMn names is the one used whatever the dialog says, so
// the field shows it and cannot be changed.
void TComMenu::showDevice() {
    if (shownPort_ < 0) {
        view_->SetDeviceFixed({});
        view_->SetDevice({});
        return;
    }
    const auto port = static_cast<ComPortNumber>(shownPort_);
    view_->SetDeviceFixed(DeviceFromEnvironment(port).empty() ? Bytes() : "set by " + EnvironmentNameOf(port));
    view_->SetDevice(devices_[static_cast<std::size_t>(shownPort_)]);
}

// The device field follows the selected COM number.
void TComMenu::PortGroupClick() {
    if (shownPort_ >= 0) devices_[static_cast<std::size_t>(shownPort_)] = view_->Device();
    shownPort_ = view_->ItemIndex(ComGroup::Port);
    showDevice();
}

void TComMenu::Button1Click() {
    if (shownPort_ >= 0) devices_[static_cast<std::size_t>(shownPort_)] = view_->Device();
    // Only what the user changed becomes a choice, and never over a device
    // the environment names: written, it would be silently unused.
    for (std::size_t i = 0; i < 4; ++i)
        if (devices_[i] != devicesAtOpen_[i] && DeviceFromEnvironment(static_cast<ComPortNumber>(i)).empty()) {
            choice_.devices[i] = devices_[i];
            choice_.changed = true;
        }
    st_.BaudIndex = view_->ItemIndex(ComGroup::Baud);
    st_.PortIndex = view_->ItemIndex(ComGroup::Port);
    st_.DataBitsIndex = view_->ItemIndex(ComGroup::DataBits);
    st_.StopBitsIndex = view_->ItemIndex(ComGroup::StopBits);
    st_.ParityIndex = view_->ItemIndex(ComGroup::Parity);
    st_.InverseDtr = view_->Checked() ? 1 : 0;
    st_.ComDialogAccepted = true;
    view_->Close();
}

void TComMenu::Button2Click() { view_->Close(); }

}  // namespace pilotrix
