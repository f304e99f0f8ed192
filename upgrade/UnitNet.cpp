// TFormNet: construction, the window's own events, the handlers and the engine's view.
#include "UnitNet.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <limits>

#include "ContextPopupMenu.h"
#include "adapters.h"
#include "clickable_widgets.h"
#include "cmForm.h"
#include "cmIPEdit.h"
#include "cmInfoDlg.h"
#include "cmSocket.h"
#include "cmTrayIcon.h"
#include "message_box.h"
#include "port_table.h"
#include "program_icon.h"
#include "settings.h"

const char* const TFormNet::kCaption = "Talvo-TCP系列模块升级助手 V1.11";

namespace {

// The open dialog's filter as the window was designed with it: name and pattern in turns.
constexpr const char* kFirmwareFilter = "Text files|*.BIN|Data files|*.dat|All files|*.*";

// "name|pattern|name|pattern" as the name filters of a Qt file dialog, "name (pattern)". The
// pattern "*.*" stands for every file, also those without a dot.
QStringList nameFiltersOf(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = parts[i + 1] == QLatin1String("*.*") ? QStringLiteral("*") : parts[i + 1];
        result << parts[i] + " (" + pattern + ")";
    }
    return result;
}

// Notes where the design shows nothing, and the close question while a transfer runs.
constexpr const char* kNoteLinkClosed = "5000端口被占用，网络未打开";
constexpr const char* kNoteNoModule = "没有模块应答搜索";
constexpr const char* kNoteMacNotSent = "网络未打开，MAC未设置";
// The count of modules found, and what the list had no room for.
constexpr const char* kNoteModulesFound = "找到%1个模块";
constexpr const char* kNoteModulesNotListed = "找到%1个模块，列表只显示前%2个";
constexpr const char* kCloseDuringTransfer = "正在升级固件，退出将中断升级。退出确认？";
// A line whose identifier two modules answered to.
constexpr const char* kTwinMark = "  (标识重复)";
constexpr const char* kTwinTip = "有两个模块使用此标识，无法单独升级或设置MAC";
constexpr QRgb kWarningColor = 0x9C2A00;
// Modules answer a search at once; after this long without an answer there is none.
constexpr int kSearchAnswerWaitMs = 3000;

// A label cut by its width (or holding more than one line) shows its whole text as its tip,
// written as text: the tip would take markup for formatting.
void tipWhenCut(QLabel* label) {
    const QString text = label->text();
    const bool cut =
        text.contains('\n') || label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width();
    label->setToolTip(cut ? "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>" : QString());
}

// An address holder carries a value for the protocol; the user never sees or reaches it.
void hideHolder(TcmIPEdit* holder) {
    holder->hide();
    holder->setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < 4; ++i) holder->Field(i)->setFocusPolicy(Qt::NoFocus);
}

QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int progressValue(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

// Connects a control's signal to a handler of the window; an exception that escapes the handler is
// shown by the standard error box and the program goes on.
template <class Sender, class Signal, class Handler>
void on(Sender* sender, Signal signal, TFormNet* window, Handler handler) {
    QObject::connect(sender, signal, window,
                     [window, handler] { platform::runGuarded([&] { (window->*handler)(); }); });
}

}  // namespace

TFormNet::TFormNet(const upgrade::EngineSettings& settings) {
    // The program's icon: the window, its dialogs and the notification icon show it.
    useProgramIcon(QStringLiteral("modkeeper"));
    // The skin reads these flags to choose its caption buttons: close and minimise, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setGeometry(332, 159, 624, 273);
    CreateControls();

    CheckPort5000();
    const QString caption = QString::fromUtf8(kCaption);
    setWindowTitle(caption);
    cmSkinForm(this, caption, true);
    cmSetDlgStyle(1, 1);

    // Address holders, placed below the visible part of the panel and of the window, and hidden:
    // a taller window must not bring them into view or into the tab order.
    LocalIPEdit = Named(new TcmIPEdit(PanelMain), "LocalIPEdit");
    LocalIPEdit->setGeometry(240, 280, 121, 24);
    TargetIPEdit = Named(new TcmIPEdit(this), "TargetIPEdit");
    TargetIPEdit->setGeometry(224, 472, 121, 24);
    hideHolder(LocalIPEdit);
    hideHolder(TargetIPEdit);

    FEngine = std::make_unique<upgrade::UpgradeEngine>(FNotifier, *this, settings);
    platform::setApplicationTitle(caption);

    TrayIcon = new TcmTrayIcon(this);
    TrayIcon->RestoreOnDBCLick = true;
    TrayIcon->SetVisible(true);
    TrayIcon->SetHint(caption);
    new TContextPopupMenu(this);  // attached to nothing, never shown

    FSearchWait = new QTimer(this);
    FSearchWait->setSingleShot(true);
    FSearchWait->setInterval(kSearchAnswerWaitMs);
    connect(FSearchWait, &QTimer::timeout, this, [this] { SearchWaitEnded(); });

    ConnectHandlers();
    FormCreate();
}

TFormNet::~TFormNet() = default;

void TFormNet::ConnectHandlers() {
    on(Button2, &QPushButton::clicked, this, &TFormNet::Button2Click);
    on(ListBox_IP_Port, &TClickListBox::Click, this, &TFormNet::ListBox_IP_PortClick);
    on(Button4, &QPushButton::clicked, this, &TFormNet::Button4Click);
    on(But_UpData, &QPushButton::clicked, this, &TFormNet::But_UpDataClick);
    on(Button3, &QPushButton::clicked, this, &TFormNet::Button3Click);
    on(Edit_Num1, &QLineEdit::textChanged, this, &TFormNet::Edit_Num1Change);
    on(Edit_Num2, &QLineEdit::textChanged, this, &TFormNet::Edit_Num2Change);
    on(Button1, &QPushButton::clicked, this, &TFormNet::Button1Click);
    on(CmbAdapters, &QComboBox::activated, this, &TFormNet::CmbAdaptersClick);
    on(RzURLLabel1, &TURLLabel::Click, this, &TFormNet::RzURLLabel1Click);
    // Asked whether the program may end with the session: yes, at once.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { QueryEndSession(); });
}

// ---- Start-up ----

// Warns when another program holds port 5000 (any line of the connection table with ":5000 ", a
// local or a foreign address). Start-up goes on in every case.
void TFormNet::CheckPort5000() {
    if (platform::connectionTable().find(":5000 ") == std::string::npos) return;
    platform::messageBox(this, QString::fromUtf8("5000端口已被占用，请关闭相应的软件!"),
                         QString::fromUtf8("警告："), platform::mb::Ok);
}

// Opens the module link on the computer's first address, port 5000, and fills the serial, date and
// host values; the address holders then hold that address.
void TFormNet::FormCreate() {
    FEngine->startUp();
    LocalIPEdit->SetIP(FEngine->values().HostIp);
    TargetIPEdit->SetIP(LocalIPEdit->IPdata());
    NoteIfLinkClosed();
}

void TFormNet::FormShow() {
    FillAdapterList();
}

void TFormNet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list is filled once: coming back from the notification area shows the window again.
    if (FShown) return;
    FShown = true;
    platform::runGuarded([this] { FormShow(); });
}

void TFormNet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

// ---- Closing ----

// Closing ends a running transfer: then the question says so, with the warning icon.
void TFormNet::FormCloseQuery(bool& CanClose) {
    const bool transfer = FEngine->transferRunning();
    FAskingToClose = true;
    CanClose = platform::messageBox(this, QString::fromUtf8(transfer ? kCloseDuringTransfer : "退出确认？"),
                                    QStringLiteral("Confirm"),
                                    platform::mb::YesNo | (transfer ? platform::mb::IconWarning
                                                                    : platform::mb::IconQuestion)) ==
               platform::id::Yes;
    FAskingToClose = false;
    // What the engine said meanwhile (a transfer ending) is shown now, unless the window closes.
    const std::vector<HeldMessage> held = std::move(FHeldMessages);
    FHeldMessages.clear();
    if (!CanClose)
        for (const HeldMessage& m : held) platform::messageBox(this, m.text, m.caption, m.flags);
}

void TFormNet::FormClose() {
    FSearchWait->stop();
    // A transfer still running ends here, quietly; then the designed handler closes the link.
    if (FEngine->transferRunning()) FEngine->abandonUpgrade();
    if (FEngine->linkActive()) FEngine->toggleLink();
}

void TFormNet::closeEvent(QCloseEvent* event) {
    // Once closed, or while the session ends, the window closes without asking (again).
    if (!FClosed && !FSessionEnding) {
        bool CanClose = true;
        FormCloseQuery(CanClose);
        if (!CanClose) {
            event->ignore();
            return;
        }
    }
    if (!FClosed) {
        FClosed = true;
        FormClose();
    }
    event->accept();
}

void TFormNet::QueryEndSession() {
    FSessionEnding = true;
}

void TFormNet::EndSession() {
    FSessionEnding = true;
    close();
}

// ---- Adapters ----

void TFormNet::FillAdapterList() {
    const QString shown = Edt_ComputerIP->text();
    for (const platform::Adapter& a : platform::listAdapters()) {
        CmbAdapters->addItem(QString::fromStdString(a.description + ":" + a.address));
        if (QString::fromStdString(a.address) == shown)
            CmbAdapters->setCurrentIndex(CmbAdapters->count() - 1);
    }
}

// Makes the adapter of the chosen row the computer's active address. The row is matched against
// the adapters as they are now, counted in system order.
void TFormNet::CmbAdaptersClick() {
    const int row = CmbAdapters->currentIndex();
    const std::vector<platform::Adapter> adapters = platform::listAdapters();
    if (row < 0 || row >= static_cast<int>(adapters.size())) return;
    const std::string& address = adapters[static_cast<std::size_t>(row)].address;
    LocalIPEdit->SetIP(TcmSocket::get_ip_data(address.c_str(), cmDirect));
    ClearNote();
    FEngine->useAdapter(address);
    NoteIfLinkClosed();
}

// ---- Firmware file ----

// The dialog opens in the folder of the path shown, when there is one.
void TFormNet::Button1Click() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QFileInfo current(Edt_Path->text());
    if (!Edt_Path->text().isEmpty() && current.absoluteDir().exists())
        dialog.setDirectory(current.absolutePath());
    dialog.setNameFilters(nameFiltersOf(QString::fromLatin1(kFirmwareFilter)));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        Edt_Path->setText(dialog.selectedFiles().front());
    }
}

// ---- The engine's handlers ----

void TFormNet::Button2Click() {
    ClearNote();
    FEngine->search();
    FSearchWait->start();
}

void TFormNet::ListBox_IP_PortClick() {
    const int line = ListBox_IP_Port->ItemIndex();
    FEngine->chooseModule(line < 0 ? line : FTableRowOfLine[static_cast<std::size_t>(line)]);
}

void TFormNet::Button4Click() {
    FEngine->readVersion();
}

void TFormNet::But_UpDataClick() {
    FEngine->startUpgrade(TextOf(upgrade::Control::Edt_Path));
}

void TFormNet::Button3Click() {
    ClearNote();
    // With the link closed the engine sends nothing and says nothing (during a transfer it says
    // why itself).
    const bool sendsNothing = !FEngine->linkActive() && !FEngine->transferRunning();
    FEngine->setMac(MacRow());
    if (sendsNothing) ShowNote(kNoteMacNotSent);
}

void TFormNet::Edit_Num1Change() {
    FEngine->serialFieldsChanged(TextOf(upgrade::Control::Edit_Num1), TextOf(upgrade::Control::Edit_Num2));
}

void TFormNet::Edit_Num2Change() {
    FEngine->serialFieldsChanged(TextOf(upgrade::Control::Edit_Num1), TextOf(upgrade::Control::Edit_Num2));
}

void TFormNet::RzURLLabel1Click() {
    QDesktopServices::openUrl(QUrl(platform::makerInfo().webAddress));
}

// ---- Notes ----

void TFormNet::ShowNote(const char* text) {
    LaNote->setText(QString::fromUtf8(text));
    tipWhenCut(LaNote);
    LaNote->show();
    LaNote->raise();
}

void TFormNet::ClearNote() {
    LaNote->hide();
}

void TFormNet::NoteIfLinkClosed() {
    if (!FEngine->linkActive()) ShowNote(kNoteLinkClosed);
}

void TFormNet::SearchWaitEnded() {
    if (ListBox_IP_Port->count() > 0) {
        NoteModuleCount();
        return;
    }
    ShowNote(FEngine->linkActive() ? kNoteNoModule : kNoteLinkClosed);
}

void TFormNet::NoteModuleCount() {
    const std::size_t listed = FLineModules.size();
    const std::size_t more = FEngine->modulesNotListed();
    const QString note = more == 0 ? QString::fromUtf8(kNoteModulesFound).arg(listed)
                                   : QString::fromUtf8(kNoteModulesNotListed).arg(listed + more).arg(listed);
    ShowNote(note.toUtf8().constData());
}

// ---- The engine's view ----

QWidget* TFormNet::ControlNamed(std::string_view name) const {
    const auto it = FControls.find(name);
    return it == FControls.end() ? nullptr : it->second;
}

void TFormNet::setEnabled(upgrade::Control control, bool enabled) {
    QWidget* w = ControlNamed(upgrade::controlName(control));
    if (!w) return;
    // A control disabled with the keyboard on it would hand it on along the tab order, into the
    // MAC serial fields with their text selected, where typing changes the MAC. The window keeps
    // it instead: keys land nowhere until the user chooses a control.
    QWidget* focus = focusWidget();
    if (!enabled && focus && (focus == w || w->isAncestorOf(focus))) setFocus(Qt::OtherFocusReason);
    w->setEnabled(enabled);
}

void TFormNet::setText(upgrade::Control control, const std::string& text) {
    QWidget* w = ControlNamed(upgrade::controlName(control));
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(control == upgrade::Control::Edt_Path ? QFile::decodeName(QByteArray::fromStdString(text))
                                                         : qtText(text));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(qtText(text));
        tipWhenCut(l);
        if (l == LaVersion) ClearNote();
    }
}

std::string TFormNet::TextOf(upgrade::Control control) const {
    QWidget* w = ControlNamed(upgrade::controlName(control));
    QString t;
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        t = e->text();
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        t = l->text();
    }
    // The path is the file system's name for it.
    return (control == upgrade::Control::Edt_Path ? QFile::encodeName(t) : t.toUtf8()).toStdString();
}

void TFormNet::setProgressMax(std::uint32_t max) {
    ProgressBar1->setMaximum(progressValue(max));
}

void TFormNet::setProgress(std::uint32_t position) {
    ProgressBar1->setValue(progressValue(position));
}

void TFormNet::clearModuleLines() {
    ListBox_IP_Port->clear();
    FLineModules.clear();
    FTableRowOfLine.clear();
}

void TFormNet::moduleFound(const upgrade::ModuleEntry& module) {
    const auto order = [](const upgrade::ModuleEntry& a, const upgrade::ModuleEntry& b) {
        return std::pair(ntohl(a.ModuleIP), a.ModuleId) < std::pair(ntohl(b.ModuleIP), b.ModuleId);
    };
    const auto at = std::upper_bound(FLineModules.begin(), FLineModules.end(), module, order);
    const auto line = at - FLineModules.begin();
    FLineModules.insert(at, module);
    // The engine lists a module as the last row of its table.
    FTableRowOfLine.insert(FTableRowOfLine.begin() + line, FEngine->values().ModuleCount - 1);
    ListBox_IP_Port->insertItem(static_cast<int>(line), qtText(upgrade::moduleLineOf(module)));
    NoteModuleCount();
}

// The line stays, marked: two modules answer to its identifier, and neither can be upgraded or
// given a MAC address alone.
void TFormNet::twinFound(int row, const upgrade::ModuleEntry& module, std::uint32_t) {
    if (QListWidgetItem* item = ListBox_IP_Port->item(row)) {
        item->setText(qtText(upgrade::moduleLineOf(module)) + QString::fromUtf8(kTwinMark));
        item->setForeground(QColor(kWarningColor));
        item->setToolTip(QString::fromUtf8(kTwinTip));
    }
}

void TFormNet::upgradeEnded(upgrade::UpgradeOutcome outcome) {
    ShowEngineMessage(upgrade::messageOf(outcome));
}

void TFormNet::macEnded(upgrade::MacOutcome outcome) {
    ShowEngineMessage(upgrade::messageOf(outcome));
}

void TFormNet::ShowEngineMessage(const upgrade::Message& message) {
    // A closed window says nothing more. While the close question is open, a message waits for
    // its answer and the engine goes on meanwhile.
    if (FClosed) return;
    if (FAskingToClose) {
        FHeldMessages.push_back({qtText(message.text), qtText(message.caption), message.flags});
        return;
    }
    platform::messageBox(this, qtText(message.text), qtText(message.caption), message.flags);
}

upgrade::MacFields TFormNet::MacRow() const {
    using upgrade::Control;
    return {TextOf(Control::Edit1),    TextOf(Control::Edit_Year), TextOf(Control::Edit_Month),
            TextOf(Control::Edit_Day), TextOf(Control::Edit_Num1), TextOf(Control::Edit_Num2)};
}
