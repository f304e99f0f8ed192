#pragma once
// TFrmMain, the link test assistant's window: the serial pane on the left, the network pane on
// the right, their receive displays and send boxes in the middle, the counters in the status
// bar. The window builds and lays out the controls and wires them to the panes; the panes hold
// the behaviour.
#include <QWidget>
#include <memory>

#include "com_port.h"
#include "net_pane.h"
#include "port_pane.h"
#include "qt_socket_notifier.h"
#include "settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class LinkLabel;
class LinkCheckWindow;
class RememberedSettings;
class PaneDataFiles;
class SendBox;
class ReceiveDisplay;
class SidePanelSplitter;
class StateLamp;
class StatusPane;
class TcmSocket;

class TFrmMain : public QWidget, public PortControls, public NetControls {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Duoport V1.11   Talvo-Team";

    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;

    NetPane& netPane() { return *FNetPane; }
    PortPane& portPane() { return *FPortPane; }

    // The serial port of the serial pane.
    platform::TComPort ComPort;

    // Splits the middle area between the serial and the network pane.
    void ArrangePanes();

    // The side panels and the middle between them.
    SidePanelSplitter* sidePanels = nullptr;
    QWidget* RzSizePanel1 = nullptr;
    QWidget* RzSizePanel2 = nullptr;
    QWidget* RzPanel1 = nullptr;
    QGroupBox* GroupBox_Port = nullptr;
    QGroupBox* GroupBox_TCP = nullptr;

    // Serial side (the rest of its controls come with PortControls).
    QGroupBox* RzGroupBox1 = nullptr;
    LinkLabel* Label2 = nullptr;
    LinkLabel* Label3 = nullptr;
    LinkLabel* Label6 = nullptr;
    LinkLabel* Label7 = nullptr;

    // Network side (the rest of its controls come with NetControls).
    LinkLabel* Label4 = nullptr;
    LinkLabel* Label5 = nullptr;
    LinkLabel* Label12 = nullptr;
    LinkLabel* Label13 = nullptr;

    // The maker's name in the status bar, a link to the maker's web page.
    LinkLabel* RzStatusPane2 = nullptr;
    // "链路测试" at the right end of the maker's pane, beside the serial counters: opens the link
    // check's window.
    LinkLabel* linkCheckLink = nullptr;
    void OpenLinkCheck();
    LinkCheckWindow* linkCheckWindow() const { return FLinkCheck.get(); }
    // "恢复默认" at the left end of the maker's pane: after asking, every pane setting goes back to
    // its designed value in place and nothing stays remembered (both sides must be closed).
    LinkLabel* defaultsLink = nullptr;
    void RestoreDefaults();

    // The data files of each pane (save, clear, load, clear input).
    void Label2Click();
    void Label3Click();
    void Label4Click();
    void Label5Click();
    void Label6Click();
    void Label7Click();
    void Label12Click();
    void Label13Click();
    void RzStatusPane2Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct DataPaneParts {
        QGroupBox* pane;
        ReceiveDisplay* display;
        SendBox* sendBox;
        QPushButton* sendButton;
        QPushButton* clearButton;
    };
    struct OptionParts {
        QCheckBox* stopDisplay;
        QCheckBox* hexDisplay;
        LinkLabel* saveLink;
        LinkLabel* clearLink;
        QCheckBox* hexSend;
        QCheckBox* timedSend;
        QLineEdit* interval;
        QComboBox* encoding;
        LinkLabel* loadLink;
        LinkLabel* clearInputLink;
    };

    void BuildSerialSide(QWidget* panel);
    void BuildNetworkSide(QWidget* panel);
    DataPaneParts BuildDataPane(Side side);
    OptionParts BuildOptionGroups(Side side, QVBoxLayout* layout);
    QWidget* BuildStatusBar();
    void FormCreate();
    void CreatePortSelectors();
    void EnableSerialSide(bool enabled);
    void FormClose();
    void PlaceAreas();  // the side panels and middle above the status bar, across the whole width

    platform::MakerInfo FMaker;
    platform::QtSocketNotifier FNotifier;  // outlives the socket
    std::unique_ptr<TcmSocket> FSocket;
    std::unique_ptr<NetPane> FNetPane;
    std::unique_ptr<PortPane> FPortPane;
    std::unique_ptr<PaneDataFiles> FPortFiles;
    std::unique_ptr<PaneDataFiles> FTcpFiles;
    std::unique_ptr<LinkCheckWindow> FLinkCheck;
    QWidget* FStatusBar = nullptr;
    std::unique_ptr<RememberedSettings> FRemembered;
};
