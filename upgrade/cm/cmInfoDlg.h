#pragma once
// TcmInfoDlg: the program's own message dialog, drawn with the window skin: an icon, the message text
// and up to four TcmButton buttons with English or Chinese captions. One instance, cmInfo(), serves
// the whole program.
//
// The flag word of a message: bits 0 to 3 the button set, bits 4 to 7 the icon (0 none, 1 error,
// 2 question, 3 warning, 4 information, any other the application's icon), bits 8 and 9 the button
// that comes first in keyboard order. Buttons are numbered from the right. The answer is the code of
// the pressed button (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No), or 0 when the dialog
// was closed with the skin's close button (or Escape).
#include <QString>
#include <array>
#include <deque>

class TcmInfoDlg {
public:
    TcmInfoDlg();
    TcmInfoDlg(const TcmInfoDlg&) = delete;
    TcmInfoDlg& operator=(const TcmInfoDlg&) = delete;

    // Shows the message modally and returns the code of the answer. While a dialog of this instance
    // shows, a further message is queued, shown after the current one closes (its answer discarded),
    // and 0 is returned at once.
    int MessageDlg(const QString& text, const QString& caption, unsigned flags);

    // 0: English captions, 1: Chinese captions. Chinese by default on a Chinese (China) system.
    int Language() const { return FLanguage; }
    void SetLanguage(int language) { FLanguage = language; }
    // 1: drawn with the window skin (no system frame); otherwise a plain window with the system frame.
    int Skinned() const { return FSkinned; }
    void SetSkinned(int skinned) { FSkinned = skinned; }
    // Captions of the user-defined button sets (6 to 15), button 0 first; at most 32 characters each.
    // A button with an empty caption is hidden.
    void SetUserCaption(int button, const QString& caption);

    bool Busy() const { return FBusy; }

private:
    struct Request {
        QString text;
        QString caption;
        unsigned flags;
    };
    int Show(const Request& request);
    void ShowNextPending();

    bool FBusy = false;
    int FLanguage;
    int FSkinned = 1;
    std::array<QString, 4> FUserCaptions;
    std::deque<Request> FPending;
};

// The program's one message dialog.
TcmInfoDlg& cmInfo();

// cmInfo().MessageDlg(text, caption, flags).
int cmMessageDlg(const QString& text, const QString& caption, unsigned flags);
// Sets cmInfo()'s language and skinned style.
void cmSetDlgStyle(int language, int skinned);
// Routes every message of the program (platform::messageBox) through cmMessageDlg.
void cmInstallMessagePresenter();
