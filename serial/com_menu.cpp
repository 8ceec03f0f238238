#include "serial/com_menu.h"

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
    view_->SetItemIndex(ComGroup::Baud, st_.BaudIndex);
    view_->SetItemIndex(ComGroup::Port, st_.PortIndex);
    view_->SetItemIndex(ComGroup::StopBits, st_.StopBitsIndex);
}

void TComMenu::Button1Click() {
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
