#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

namespace pilotrix::ui {

// The info sheet: the program's name, what it is, its version. No title-bar
// buttons and no Escape: its Close button is the only way out.
class InfoSheet final : public QDialog {
public:
    explicit InfoSheet(QWidget* parent);
    void ShowModal() { exec(); }

    QLabel* Image1() const { return image1_; }
    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QLabel* Label3() const { return label3_; }
    QPushButton* Button1() const { return button1_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Button1Click();
    void MakeTexts(const QPalette& pal);

    QLabel* image1_;
    QLabel* label1_;
    QLabel* label2_;
    QLabel* label3_;
    QPushButton* button1_;
};

// "Version <number> (<date of the last change>)", both from the build.
QString VersionLine();

}  // namespace pilotrix::ui
