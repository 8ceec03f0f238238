#pragma once
#include <QDialog>

#include <array>

#include "platform/upload_settings_view.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace pilotrix::ui {

// The upload settings dialog's window: a mode group whose clicks take
// effect at once, the start and stop texts, the terminal output box, Help
// and OK. No Cancel: the close box only closes it.
class UploadDialog final : public QDialog, public UploadSettingsView {
public:
    explicit UploadDialog(QWidget* parent);

    void SetModeIndex(int index) override;
    int ModeIndex() const override;
    void SetEditsEnabled(bool on) override;
    Bytes StartText() const override;
    Bytes StopText() const override;
    bool NoTerminalOutput() const override;
    void ShowModal(UploadSettingsEvents& events) override;
    void Close() override { done(QDialog::Accepted); }

    QGroupBox* ModeGroup() const { return modeBox_; }
    QLineEdit* StartEdit() const { return start_; }
    QLineEdit* StopEdit() const { return stop_; }
    QCheckBox* TermOutput() const { return termOutput_; }
    QPushButton* HelpButton() const { return help_; }
    QPushButton* OkButton() const { return ok_; }

protected:
    void showEvent(QShowEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void MakeModeGroup();
    void MakeSequenceEdits();
    void MakeButtons();

    QGroupBox* modeBox_;
    QButtonGroup* mode_;
    QLineEdit* start_;
    QLineEdit* stop_;
    QCheckBox* termOutput_;
    QPushButton* help_;
    QPushButton* ok_;
    UploadSettingsEvents* events_ = nullptr;
};

}  // namespace pilotrix::ui
