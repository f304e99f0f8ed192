#include "cmInfoDlg.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <functional>

#include "cmBitmaps.h"
#include "cmButton.h"
#include "cmForm.h"
#include "cmLocale.h"
#include "message_box.h"

namespace {

constexpr QRgb kDialogColor = 0xDFDFDF;
constexpr int kSkinBand = 30;
constexpr int kUserCaptionLength = 32;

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

// The dialog window; it lays its content out again whenever its size changes.
class InfoDlgWindow : public QDialog {
public:
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        if (onResize) onResize();
    }
};

QPixmap iconGraphic(unsigned number) {
    if (number >= 1 && number <= 4)
        return QPixmap::fromImage(cmLoadBitmap(QStringLiteral("cmInfoDlgIcon%1").arg(number)));
    return QApplication::windowIcon().pixmap(32, 32);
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
    int result = 0;  // what closing the dialog without a button answers
    const unsigned set = request.flags & 0xF;

    InfoDlgWindow window;
    window.setObjectName(QStringLiteral("cmInfoDlg"));
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window.resize(FWidth, FHeight);
    window.setWindowTitle(request.caption);
    window.setFont(cmSongFont(12));

    // The skin shows the caption and only its close button, which answers 0.
    int band = 0;
    QColor colour = window.palette().color(QPalette::Button);
    if (FSkinned == 1) {
        band = kSkinBand;
        colour = QColor(kDialogColor);
        TcmForm* skin = new TcmForm(&window);
        skin->OnClickSysBtn = [&](QAbstractButton* button) {
            if (button->property("tag").toInt() == TcmForm::TagClose) {
                result = 0;
                window.reject();
            }
        };
        skin->setSizeable(false);
        skin->Loaded();
        skin->lower();
    }
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, colour);
    window.setPalette(palette);

    auto* image = new QLabel(&window);
    image->setObjectName(QStringLiteral("cmInfoDlgImage"));
    image->setAlignment(Qt::AlignCenter);
    image->move(10, band + 8);
    const unsigned icon = (request.flags >> 4) & 0xF;
    if (icon == 0) {
        image->resize(0, 0);
    } else {
        const QPixmap graphic = iconGraphic(icon);
        image->setPixmap(graphic);
        image->resize(graphic.width() + 30, graphic.height() + 30);
    }

    auto* label = new QLabel(request.text, &window);
    label->setObjectName(QStringLiteral("cmInfoDlgText"));
    label->adjustSize();

    // Buttons, created so that the default button comes first in keyboard order and the others follow
    // with descending numbers.
    std::array<TcmButton*, 4> buttons{};
    std::array<int, 4> codes{};
    const unsigned first = (request.flags >> 8) & 3;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned k = (first - i) & 3;
        auto* button = new TcmButton(&window);
        button->setObjectName(QStringLiteral("cmButton%1").arg(k));
        button->SetConstraints({.minWidth = 60});
        button->resize(60, 25);
        button->EnableAutoSize(true);
        button->SetColor(colour);
        buttons[k] = button;
    }
    for (unsigned k = 0; k < 4; ++k) {
        QString caption;
        if (set < 6) {
            const Caption c = kButtonSets[set][k];
            if (c != cHidden) caption = QString::fromUtf8(kCaptions[FLanguage == 1 ? 1 : 0][c]);
            codes[k] = c + 1;
        } else {
            caption = FUserCaptions[k];
            codes[k] = static_cast<int>(k);
        }
        buttons[k]->SetCaption(caption);
        buttons[k]->setVisible(!caption.isEmpty());
        QObject::connect(buttons[k], &QPushButton::clicked, &window, [&, k, set] {
            result = codes[k];
            if (set == 1 && codes[k] == platform::id::Cancel) {
                window.reject();
            } else {
                window.accept();
            }
        });
    }

    // Buttons sit from the right edge leftwards, anchored to the bottom-right corner. Button 0 takes
    // its place even when hidden. Returns the width they need.
    const auto placeButtons = [&](int right, int bottom) {
        int sum = 35, x = right;
        for (unsigned k = 0; k < 4; ++k) {
            TcmButton* b = buttons[k];
            if (b->isHidden() && k != 0) continue;
            sum += b->width() + 5;
            x -= b->width();
            b->move(x, bottom - b->height());
            x -= 5;
        }
        return sum;
    };
    const int needed = placeButtons(window.width() - 10, window.height() - 15);
    if (window.minimumWidth() < needed) window.setMinimumWidth(needed);

    window.onResize = [&] {
        placeButtons(window.width() - 10, window.height() - 15);
        const int imageRight = image->x() + image->width();
        label->move(std::max((window.width() - label->width()) / 2, imageRight),
                    (band + buttons[0]->y() - label->height() + 8) / 2);
    };
    // The client area is sized here; a system frame, where kept, lies outside it.
    const int width = std::max(label->width() + image->width() + 20, window.minimumWidth());
    const int height = std::max(std::max(label->height() + 53, image->height()) + 65, window.minimumHeight());
    window.resize(width, height);
    window.onResize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->geometry().center() - window.rect().center());
    }
    for (unsigned i = 0; i < 4; ++i) {
        TcmButton* b = buttons[(first - i) & 3];
        if (!b->isHidden()) {
            b->setFocus();
            break;
        }
    }

    window.exec();
    window.onResize = nullptr;
    FBusy = false;
    return result;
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
