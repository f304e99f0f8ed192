#pragma once
// TFormNet: the upgrade assistant's main window. It shows the module list, the version, the
// firmware path, the progress and the MAC row, lets the user choose the adapter, and hands every
// action to the upgrade engine, which owns the module link, its state and the upgrade timer. The
// window is the engine's view: the engine enables controls, writes texts and lines and shows
// messages through it. It is drawn with the skin, lives in the notification area when minimised,
// and asks before it closes (saying so when a transfer runs, which closing ends).
//
// Where the design shows nothing, a short note stands in the version label's place: the link
// could not be opened, a search found no module, "设置MAC" sent nothing because the link is
// closed. The next version text or action that can note something replaces it.
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine_view.h"
#include "qt_socket_notifier.h"
#include "upgrade_engine.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class TcmIPEdit;
class TcmTrayIcon;
class TClickListBox;
class TURLLabel;

class TFormNet : public QWidget, public upgrade::EngineView {
    Q_OBJECT
public:
    static const char* const kCaption;

    // Builds the window with its controls, skin, address holders, tray icon and engine, and opens
    // the module link. The engine's settings are the program's own except in tests.
    explicit TFormNet(const upgrade::EngineSettings& settings = {});
    ~TFormNet() override;

    upgrade::UpgradeEngine& Engine() { return *FEngine; }
    TcmTrayIcon* Tray() const { return TrayIcon; }

    // The session is ending: the next close needs no confirmation (the desktop asked whether the
    // program may end, and it may, at once).
    void QueryEndSession();
    // The session ends: the window closes without confirmation, closing the link.
    void EndSession();

    // Handlers, named after their controls.
    void Button2Click();
    void ListBox_IP_PortClick();
    void Button4Click();
    void But_UpDataClick();
    void Button3Click();
    void Edit_Num1Change();
    void Edit_Num2Change();
    void Button1Click();
    void CmbAdaptersClick();
    void RzURLLabel1Click();

    // The upgrade engine's view.
    void setEnabled(upgrade::Control control, bool enabled) override;
    void setText(upgrade::Control control, const std::string& text) override;
    void setProgressMax(std::uint32_t max) override;
    void setProgress(std::uint32_t position) override;
    void clearModuleLines() override;
    // What the engine reports: a found module becomes a line of the list; each end of an upgrade
    // or a MAC assignment its message box.
    void moduleFound(const upgrade::ModuleEntry& module) override;
    void twinFound(int row, const upgrade::ModuleEntry& module, std::uint32_t otherAddress) override;
    void versionRead(const std::string&) override {}  // the engine writes LaVersion itself
    void upgradeEnded(upgrade::UpgradeOutcome outcome) override;
    void macEnded(upgrade::MacOutcome outcome) override;

    // The window's own enabled state keeps its QWidget meaning.
    using QWidget::setEnabled;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void LayOut();
    void CheckPort5000();
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void FormClose();
    void FillAdapterList();
    void ShowNote(const char* text);
    void ClearNote();
    void NoteIfLinkClosed();
    // "找到N个模块" for the modules the last search found, and those its list had no room for.
    void NoteModuleCount();
    void SearchWaitEnded();
    // The engine's message box, held while the close question is open.
    void ShowEngineMessage(const upgrade::Message& message);
    // A control's text as the engine takes it (the path is the file system's name for it).
    std::string TextOf(upgrade::Control control) const;
    upgrade::MacFields MacRow() const;
    // Gives the control its name and makes it known to the engine's view by it.
    void Register(QWidget* widget, const char* name);
    template <class W>
    W* Named(W* widget, const char* name) {
        Register(widget, name);
        return widget;
    }
    QWidget* ControlNamed(std::string_view name) const;

    QWidget* PanelMain = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QComboBox* CmbAdapters = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edt_ComputerIP = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* LaVersion = nullptr;
    QPushButton* Button4 = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* Edt_Path = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* But_UpData = nullptr;
    QLabel* Label2 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit_Year = nullptr;
    QLineEdit* Edit_Month = nullptr;
    QLineEdit* Edit_Day = nullptr;
    QLineEdit* Edit_Num1 = nullptr;
    QLineEdit* Edit_Num2 = nullptr;
    QPushButton* Button3 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    TClickListBox* ListBox_IP_Port = nullptr;
    TURLLabel* RzURLLabel1 = nullptr;
    QLabel* LaNote = nullptr;  // over LaVersion, shown while a note stands

    TcmIPEdit* LocalIPEdit = nullptr;
    TcmIPEdit* TargetIPEdit = nullptr;
    TcmTrayIcon* TrayIcon = nullptr;

    // Controls by name, for the engine.
    std::map<std::string, QWidget*, std::less<>> FControls;
    // The engine's socket and timer run on this notifier, which must outlive it.
    platform::QtSocketNotifier FNotifier;
    std::unique_ptr<upgrade::UpgradeEngine> FEngine;
    bool FShown = false;
    bool FSessionEnding = false;
    bool FClosed = false;

    // Answers to a search come within this time, or not at all.
    QTimer* FSearchWait = nullptr;
    // The list shows the modules by address, then identifier, so that after another search the
    // same line names the same module; the engine's table keeps them as they answered. Each
    // line's module and its row in the engine's table.
    std::vector<upgrade::ModuleEntry> FLineModules;
    std::vector<int> FTableRowOfLine;
    // While the close question is open, the engine's messages wait for its answer: shown after a
    // No, dropped when the window closes.
    struct HeldMessage {
        QString text, caption;
        unsigned flags;
    };
    bool FAskingToClose = false;
    std::vector<HeldMessage> FHeldMessages;
};
