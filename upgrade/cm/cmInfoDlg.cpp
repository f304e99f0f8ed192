#include "cmInfoDlg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "cmBitmaps.h"
#include "cmButton.h"
#include "cmForm.h"
#include "cmLocale.h"
#include "message_box.h"

namespace {

constexpr QRgb kDialogColor = 0xDFDFDF;
constexpr int kSkinBand = 30;
constexpr int kUserCaptionLength = 32;
constexpr int kInitialWidth = 500;
constexpr int kInitialHeight = 250;

// Captions by language, and the code each button answers with.
const char* const kCaptions[2][7] = {
    {"OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"},
    {"确定", "取消", "终止", "重试", "忽略", "是", "否"},
};
enum Caption { cOk, cCancel, cAbort, cRetry, cIgnore, cYes, cNo, cHidden = -1 };

// The designed button sets 0 to 5, button 0 (the rightmost) first. A caption's code is its index + 1.
const Caption kButtonSets[6][4] = {
    {cOk, cHidden, cHidden, cHidden}, {cCancel, cOk, cHidden, cHidden}, {cIgnore, cRetry, cAbort, cHidden},
    {cCancel, cNo, cYes, cHidden},    {cNo, cYes, cHidden, cHidden},    {cCancel, cRetry, cHidden, cHidden},
};

QPixmap iconGraphic(unsigned number) {
    if (number >= 1 && number <= 4)
        return QPixmap::fromImage(cmLoadBitmap(QStringLiteral("cmInfoDlgIcon%1").arg(number)));
    return QApplication::windowIcon().pixmap(32, 32);
}

// The window of one message: skin, icon, text and buttons, laid out again whenever its size changes.
class InfoDlgWindow : public QDialog {
public:
    InfoDlgWindow(const QString& text, const QString& caption, unsigned flags, int language, int skinned,
                  const std::array<QString, 4>& userCaptions);
    // The code of the pressed button; 0 when closed otherwise.
    int Answer() const { return FAnswer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddSkin();
    void AddImage(unsigned icon);
    void AddButtons(unsigned set, unsigned first, int language, const std::array<QString, 4>& userCaptions);
    void ButtonClicked(int code);
    int PlaceButtons();
    void Layout();
    void FitToContent();
    void FocusFirstButton(unsigned first);

    unsigned FSet;
    int FBand = 0;
    QColor FColour;
    int FAnswer = 0;
    QLabel* FImage = nullptr;
    QLabel* FLabel = nullptr;
    std::array<TcmButton*, 4> FButtons{};
};

InfoDlgWindow::InfoDlgWindow(const QString& text, const QString& caption, unsigned flags, int language,
                             int skinned, const std::array<QString, 4>& userCaptions)
    : FSet(flags & 0xF), FColour(palette().color(QPalette::Button)) {
    setObjectName(QStringLiteral("cmInfoDlg"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    resize(kInitialWidth, kInitialHeight);
    setWindowTitle(caption);
    setFont(cmSongFont(12));
    if (skinned == 1) AddSkin();
    QPalette colours = palette();
    colours.setColor(QPalette::Window, FColour);
    setPalette(colours);

    AddImage((flags >> 4) & 0xF);
    FLabel = new QLabel(text, this);
    FLabel->setObjectName(QStringLiteral("cmInfoDlgText"));
    FLabel->adjustSize();
    const unsigned first = (flags >> 8) & 3;
    AddButtons(FSet, first, language, userCaptions);
    FitToContent();
    FocusFirstButton(first);
}

// The skin shows the caption and only its close button, which answers 0.
void InfoDlgWindow::AddSkin() {
    FBand = kSkinBand;
    FColour = QColor(kDialogColor);
    auto* skin = new TcmForm(this);
    skin->OnClickSysBtn = [this](QAbstractButton* button) {
        if (button->property("tag").toInt() == TcmForm::TagClose) {
            FAnswer = 0;
            reject();
        }
    };
    skin->setSizeable(false);
    skin->Loaded();
    skin->lower();
}

// The icon with 15 pixels of room on every side; no icon takes no room.
void InfoDlgWindow::AddImage(unsigned icon) {
    FImage = new QLabel(this);
    FImage->setObjectName(QStringLiteral("cmInfoDlgImage"));
    FImage->setAlignment(Qt::AlignCenter);
    FImage->move(10, FBand + 8);
    if (icon == 0) {
        FImage->resize(0, 0);
        return;
    }
    const QPixmap graphic = iconGraphic(icon);
    FImage->setPixmap(graphic);
    FImage->resize(graphic.width() + 30, graphic.height() + 30);
}

// Buttons are created so that button `first` comes first in keyboard order and the others follow with
// descending numbers; captions and codes come from the button set.
void InfoDlgWindow::AddButtons(unsigned set, unsigned first, int language,
                               const std::array<QString, 4>& userCaptions) {
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned k = (first - i) & 3;
        auto* button = new TcmButton(this);
        button->setObjectName(QStringLiteral("cmButton%1").arg(k));
        button->SetConstraints({.minWidth = 60});
        button->resize(60, 25);
        button->EnableAutoSize(true);
        button->SetColor(FColour);
        FButtons[k] = button;
    }
    for (unsigned k = 0; k < 4; ++k) {
        QString caption;
        int code = static_cast<int>(k);
        if (set < 6) {
            const Caption c = kButtonSets[set][k];
            if (c != cHidden) caption = QString::fromUtf8(kCaptions[language == 1 ? 1 : 0][c]);
            code = c + 1;
        } else {
            caption = userCaptions[k];
        }
        FButtons[k]->SetCaption(caption);
        FButtons[k]->setVisible(!caption.isEmpty());
        connect(FButtons[k], &QPushButton::clicked, this, [this, code] { ButtonClicked(code); });
    }
}

void InfoDlgWindow::ButtonClicked(int code) {
    FAnswer = code;
    if (FSet == 1 && code == platform::id::Cancel) {
        reject();
    } else {
        accept();
    }
}

// Buttons sit from the right edge leftwards, 10 from the right and 15 from the bottom; button 0 takes
// its place even when hidden. Returns the width they need.
int InfoDlgWindow::PlaceButtons() {
    int sum = 35, x = width() - 10;
    const int bottom = height() - 15;
    for (unsigned k = 0; k < 4; ++k) {
        TcmButton* b = FButtons[k];
        if (b->isHidden() && k != 0) continue;
        sum += b->width() + 5;
        x -= b->width();
        b->move(x, bottom - b->height());
        x -= 5;
    }
    return sum;
}

void InfoDlgWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Layout();
}

void InfoDlgWindow::Layout() {
    PlaceButtons();
    // The text is centred, but never over the icon, and halfway between the band and the buttons.
    const int imageRight = FImage->x() + FImage->width();
    FLabel->move(std::max((width() - FLabel->width()) / 2, imageRight),
                 (FBand + FButtons[0]->y() - FLabel->height() + 8) / 2);
}

// Size from the text and the icon, at least what the skin and the buttons need, centred on the screen.
// The client area is sized; a system frame, where kept, lies outside it.
void InfoDlgWindow::FitToContent() {
    const int needed = PlaceButtons();
    if (minimumWidth() < needed) setMinimumWidth(needed);
    const int w = std::max(FLabel->width() + FImage->width() + 20, minimumWidth());
    const int h = std::max(std::max(FLabel->height() + 53, FImage->height()) + 65, minimumHeight());
    resize(w, h);
    Layout();  // a hidden window receives its resize event only when it shows
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void InfoDlgWindow::FocusFirstButton(unsigned first) {
    for (unsigned i = 0; i < 4; ++i) {
        TcmButton* b = FButtons[(first - i) & 3];
        if (!b->isHidden()) {
            b->setFocus();
            return;
        }
    }
}

}  // namespace

TcmInfoDlg::TcmInfoDlg() : FLanguage(cmSystemLanguage()) {}

void TcmInfoDlg::SetUserCaption(int button, const QString& caption) {
    FUserCaptions.at(button) = caption.left(kUserCaptionLength);
}

int TcmInfoDlg::MessageDlg(const QString& text, const QString& caption, unsigned flags) {
    if (FBusy) {
        FPending.push_back({text, caption, flags});
        return 0;
    }
    const int result = Show({text, caption, flags});
    if (!FPending.empty()) QTimer::singleShot(0, qApp, [this] { ShowNextPending(); });
    return result;
}

void TcmInfoDlg::ShowNextPending() {
    if (FBusy || FPending.empty()) return;
    const Request next = FPending.front();
    FPending.pop_front();
    Show(next);
    if (!FPending.empty()) QTimer::singleShot(0, qApp, [this] { ShowNextPending(); });
}

int TcmInfoDlg::Show(const Request& request) {
    FBusy = true;
    InfoDlgWindow window(request.text, request.caption, request.flags, FLanguage, FSkinned, FUserCaptions);
    window.exec();
    FBusy = false;
    return window.Answer();
}

TcmInfoDlg& cmInfo() {
    static TcmInfoDlg instance;
    return instance;
}

int cmMessageDlg(const QString& text, const QString& caption, unsigned flags) {
    return cmInfo().MessageDlg(text, caption, flags);
}

void cmSetDlgStyle(int language, int skinned) {
    cmInfo().SetLanguage(language);
    cmInfo().SetSkinned(skinned);
}

void cmInstallMessagePresenter() {
    platform::setMessagePresenter(
        [](const platform::Message& m) { return cmMessageDlg(m.text, m.caption, m.flags); });
}
