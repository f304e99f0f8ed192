#pragma once
// A stand-in for the upgrade assistant's main window, as the skin and the dialog see it: 624 × 273,
// its caption, a system menu and a minimise box but no maximise box, a panel of controls below the
// title band, skinned and sizeable, and the exit confirmation when it is closed.
#include <QWidget>

class TcmForm;

class StandInMainWindow : public QWidget {
public:
    static const char* const kCaption;

    StandInMainWindow();
    TcmForm* Skin() const { return FSkin; }
    // Answers of the exit confirmation so far.
    QList<int> Confirmations;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TcmForm* FSkin;
};
