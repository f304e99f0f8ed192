#include "Umain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Umylib.h"
#include "cmSocket.h"
#include "com_combo_box.h"
#include "data_files.h"
#include "link_check_window.h"
#include "local_address_menu.h"
#include "message_box.h"
#include "receive_display.h"
#include "remembered_settings.h"
#include "send_box.h"
#include "widgets.h"

namespace {

constexpr int kClientWidth = 847;
constexpr int kClientHeight = 465;
constexpr int kStatusBarHeight = 19;
constexpr int kLeftPanelWidth = 159;
constexpr int kRightPanelWidth = 188;
const QString kSendBoxText = QStringLiteral("Duoport V1.00   Talvo-Team");

// A control with its designed name, placed at a fixed position in its group.
template <class W, class... Args>
W* place(QWidget* parent, const char* name, QRect geometry, Args&&... args) {
    W* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

template <class W, class... Args>
W* named(const char* name, Args&&... args) {
    W* w = new W(std::forward<Args>(args)...);
    w->setObjectName(QLatin1String(name));
    return w;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, QRect geometry,
                    bool enabled = true) {
    QCheckBox* box = place<QCheckBox>(parent, name, geometry, text);
    box->setEnabled(enabled);
    return box;
}

QComboBox* pickList(QWidget* parent, const char* name, QRect geometry, const QStringList& items) {
    QComboBox* box = place<QComboBox>(parent, name, geometry);
    box->addItems(items);
    return box;
}

QStringList namesOf(const auto& table) {
    QStringList list;
    for (const std::string& s : table) list << QString::fromStdString(s);
    return list;
}

// The designed names and captions of each side's controls: its pane in the middle and its two
// option groups in the side panel.
struct SideNames {
    const char* pane;
    const char* title;
    const char* receiveGroup;
    const char* display;
    const char* sendGroup;
    const char* sendTitle;
    const char* sendBox;
    const char* sendButton;
    const char* clearButton;
    const char* receiveOptions;
    const char* stopDisplay;
    const char* hexDisplay;
    const char* saveLink;
    const char* clearLink;
    const char* sendOptions;
    const char* hexSend;
    const char* timedSend;
    const char* intervalCaption;
    const char* interval;
    const char* unitCaption;
    const char* encodingCaption;
    const char* encoding;
    const char* loadLink;
    const char* clearInputLink;
};

constexpr SideNames kSerialNames{.pane = "GroupBox_Port",
                                 .title = "串口：",
                                 .receiveGroup = "GroupBox3",
                                 .display = "MemoPortRec",
                                 .sendGroup = "GroupBox5",
                                 .sendTitle = "发送：",
                                 .sendBox = "MemoPortSend",
                                 .sendButton = "But_PortSend",
                                 .clearButton = "But_ClearCntPort",
                                 .receiveOptions = "GroupBox7",
                                 .stopDisplay = "CB_PortStopDis",
                                 .hexDisplay = "CB_PortHexDis",
                                 .saveLink = "Label2",
                                 .clearLink = "Label3",
                                 .sendOptions = "GroupBox9",
                                 .hexSend = "CB_PortHexSend",
                                 .timedSend = "CB_PortTimeSend",
                                 .intervalCaption = "Label8",
                                 .interval = "Edt_PortTime",
                                 .unitCaption = "Label9",
                                 .encodingCaption = "Label_PortEncoding",
                                 .encoding = "Cmb_PortEncoding",
                                 .loadLink = "Label6",
                                 .clearInputLink = "Label7"};
constexpr SideNames kNetworkNames{.pane = "GroupBox_TCP",
                                  .title = "TCP/IP接收：",
                                  .receiveGroup = "GroupBox4",
                                  .display = "MemoTCPRec",
                                  .sendGroup = "GroupBox6",
                                  .sendTitle = "发送",
                                  .sendBox = "MemoTCPSend",
                                  .sendButton = "But_TCPSend",
                                  .clearButton = "But_ClearCntTCP",
                                  .receiveOptions = "GroupBox8",
                                  .stopDisplay = "CB_TCPStopDis",
                                  .hexDisplay = "CB_TCPHexDis",
                                  .saveLink = "Label4",
                                  .clearLink = "Label5",
                                  .sendOptions = "GroupBox10",
                                  .hexSend = "CB_TCPHexSend",
                                  .timedSend = "CB_TCPTimeSend",
                                  .intervalCaption = "Label10",
                                  .interval = "Edt_TCPTime",
                                  .unitCaption = "Label11",
                                  .encodingCaption = "Label_TCPEncoding",
                                  .encoding = "Cmb_TCPEncoding",
                                  .loadLink = "Label12",
                                  .clearInputLink = "Label13"};

const SideNames& sideNames(Side side) {
    return side == Side::Serial ? kSerialNames : kNetworkNames;
}

// Where the option groups of each side place their controls (the network side is wider).
struct OptionGeometry {
    int receiveHeight;
    int stopTop, hexTop, checkWidth;
    int receiveLinkTop, secondLinkLeft;
    int timedTop, intervalTop, intervalLeft, intervalWidth, unitLeft;
    int encodingTop;
    int sendLinkTop;
};

constexpr OptionGeometry kSerialGeometry{.receiveHeight = 96,
                                         .stopTop = 20,
                                         .hexTop = 42,
                                         .checkWidth = 130,
                                         .receiveLinkTop = 68,
                                         .secondLinkLeft = 80,
                                         .timedTop = 42,
                                         .intervalTop = 68,
                                         .intervalLeft = 72,
                                         .intervalWidth = 48,
                                         .unitLeft = 124,
                                         .encodingTop = 94,
                                         .sendLinkTop = 124};
constexpr OptionGeometry kNetworkGeometry{.receiveHeight = 120,
                                          .stopTop = 24,
                                          .hexTop = 52,
                                          .checkWidth = 140,
                                          .receiveLinkTop = 86,
                                          .secondLinkLeft = 96,
                                          .timedTop = 44,
                                          .intervalTop = 72,
                                          .intervalLeft = 74,
                                          .intervalWidth = 56,
                                          .unitLeft = 136,
                                          .encodingTop = 98,
                                          .sendLinkTop = 128};

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

TFrmMain::TFrmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      FMaker(platform::makerInfo()) {
    setObjectName(QStringLiteral("FrmMain"));
    // One CJK sans font for the whole window, 12 pixels high: Chinese and Latin captions both fit
    // the designed control sizes.
    QFont windowFont(QStringLiteral("Noto Sans CJK SC"));
    windowFont.setPixelSize(12);
    setFont(windowFont);
    setWindowTitle(QString::fromUtf8(kCaption));
    // The designed size is where the window starts and the least it takes; the user may enlarge
    // or maximise it, and the middle area takes the room.
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kClientWidth, kClientHeight);
    move(360, 182);

    sidePanels = new SidePanelSplitter(this);
    sidePanels->setGeometry(0, 0, kClientWidth, kClientHeight - kStatusBarHeight);
    RzSizePanel1 = named<QWidget>("RzSizePanel1");
    RzPanel1 = named<QWidget>("RzPanel1");
    RzSizePanel2 = named<QWidget>("RzSizePanel2");
    sidePanels->addWidget(RzSizePanel1);
    sidePanels->addWidget(RzPanel1);
    sidePanels->addWidget(RzSizePanel2);
    sidePanels->setCollapsible(1, false);
    sidePanels->setStretchFactor(1, 1);
    const int bar = SidePanelSplitter::kBarWidth;
    sidePanels->setSizes(
        {kLeftPanelWidth - bar, kClientWidth - kLeftPanelWidth - kRightPanelWidth, kRightPanelWidth - bar});

    const DataPaneParts port = BuildDataPane(Side::Serial);
    GroupBox_Port = port.pane;
    MemoPortRec = port.display;
    MemoPortSend = port.sendBox;
    But_PortSend = port.sendButton;
    But_ClearCntPort = port.clearButton;
    const DataPaneParts tcp = BuildDataPane(Side::Network);
    GroupBox_TCP = tcp.pane;
    MemoTCPRec = tcp.display;
    MemoTCPSend = tcp.sendBox;
    But_TCPSend = tcp.sendButton;
    But_ClearCntTCP = tcp.clearButton;
    RzPanel1->installEventFilter(this);

    BuildSerialSide(RzSizePanel1);
    BuildNetworkSide(RzSizePanel2);
    FStatusBar = BuildStatusBar();
    PlaceAreas();

    platform::setApplicationTitle(QString::fromUtf8(kCaption));

    FSocket = std::make_unique<TcmSocket>(FNotifier);
    MyLib.NetSocket = FSocket.get();
    FNetPane = std::make_unique<NetPane>(*this, MyLib, this);
    FSocket->SetBufferSize(65535);
    ArrangePanes();

    FPortFiles = std::make_unique<PaneDataFiles>(this, *MemoPortRec, *MemoPortSend,
                                                 QStringLiteral("串口接收数据.txt"));
    FTcpFiles = std::make_unique<PaneDataFiles>(this, *MemoTCPRec, *MemoTCPSend,
                                                QStringLiteral("TCP_IP接收数据.txt"));
    connect(MemoPortRec, &ReceiveDisplay::saveAsAsked, this,
            [this] { FPortFiles->saveAs(FPortPane->encoding()); });
    connect(MemoTCPRec, &ReceiveDisplay::saveAsAsked, this,
            [this] { FTcpFiles->saveAs(FNetPane->encoding()); });
    using platform::runGuarded;
    connect(Label2, &LinkLabel::clicked, this, &TFrmMain::Label2Click);
    connect(Label3, &LinkLabel::clicked, this, &TFrmMain::Label3Click);
    connect(Label4, &LinkLabel::clicked, this, &TFrmMain::Label4Click);
    connect(Label5, &LinkLabel::clicked, this, &TFrmMain::Label5Click);
    connect(Label6, &LinkLabel::clicked, this, [this] { runGuarded([this] { Label6Click(); }); });
    connect(Label7, &LinkLabel::clicked, this, &TFrmMain::Label7Click);
    connect(Label12, &LinkLabel::clicked, this, [this] { runGuarded([this] { Label12Click(); }); });
    connect(Label13, &LinkLabel::clicked, this, &TFrmMain::Label13Click);
    connect(RzStatusPane2, &LinkLabel::clicked, this, &TFrmMain::RzStatusPane2Click);
    connect(linkCheckLink, &LinkLabel::clicked, this, &TFrmMain::OpenLinkCheck);
    connect(defaultsLink, &LinkLabel::clicked, this, &TFrmMain::RestoreDefaults);

    FormCreate();
    FRemembered = std::make_unique<RememberedSettings>(*this);
}

TFrmMain::~TFrmMain() {
    FLinkCheck.reset();  // its run uses the panes
    FNetPane.reset();
    FSocket.reset();
    MyLib.NetSocket = nullptr;
}

// A pane of the middle area: a receive group that fills it and a send group of 115 pixels at
// its bottom with the send box and two buttons.
TFrmMain::DataPaneParts TFrmMain::BuildDataPane(Side side) {
    const SideNames& n = sideNames(side);
    DataPaneParts parts;
    parts.pane = named<QGroupBox>(n.pane, text(n.title));
    parts.pane->setParent(RzPanel1);
    auto* paneLayout = new QVBoxLayout(parts.pane);
    paneLayout->setContentsMargins(3, 3, 3, 3);
    paneLayout->setSpacing(2);

    auto* receive = named<QGroupBox>(n.receiveGroup, QStringLiteral("接收："));
    auto* receiveLayout = new QVBoxLayout(receive);
    receiveLayout->setContentsMargins(3, 3, 3, 3);
    parts.display = named<ReceiveDisplay>(n.display);
    receiveLayout->addWidget(parts.display);
    paneLayout->addWidget(receive, 1);

    auto* send = named<QGroupBox>(n.sendGroup, text(n.sendTitle));
    send->setFixedHeight(115);
    auto* sendLayout = new QVBoxLayout(send);
    sendLayout->setContentsMargins(3, 2, 3, 3);
    sendLayout->setSpacing(4);
    parts.sendBox = named<SendBox>(n.sendBox);
    parts.sendBox->setFixedHeight(66);
    parts.sendBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    parts.sendBox->setLineWrapMode(
        QPlainTextEdit::NoWrap);  // wrapping a long line costs time quadratic in its length
    parts.sendBox->setPlainText(kSendBoxText);
    sendLayout->addWidget(parts.sendBox);
    auto* buttons = new QHBoxLayout;
    parts.sendButton = named<QPushButton>(n.sendButton, QStringLiteral("发送"));
    parts.sendButton->setEnabled(false);
    parts.clearButton = named<QPushButton>(n.clearButton, QStringLiteral("清除计数"));
    buttons->addStretch(1);
    buttons->addWidget(parts.sendButton);
    buttons->addStretch(1);
    buttons->addWidget(parts.clearButton);
    buttons->addStretch(1);
    sendLayout->addLayout(buttons);
    paneLayout->addWidget(send);
    // Enter in the box, when it sends, does what the button does (nothing while it is disabled).
    connect(parts.sendBox, &SendBox::sendAsked, parts.sendButton, &QPushButton::click);
    return parts;
}

// The receive and send option groups of a side panel, below its first group.
TFrmMain::OptionParts TFrmMain::BuildOptionGroups(Side side, QVBoxLayout* layout) {
    const SideNames& n = sideNames(side);
    const OptionGeometry& g = side == Side::Serial ? kSerialGeometry : kNetworkGeometry;
    OptionParts parts;
    auto* receive = named<QGroupBox>(n.receiveOptions, QStringLiteral("接收操作："));
    receive->setFixedHeight(g.receiveHeight);
    parts.stopDisplay =
        checkBox(receive, n.stopDisplay, QStringLiteral("暂停显示"), {10, g.stopTop, g.checkWidth, 22});
    parts.hexDisplay =
        checkBox(receive, n.hexDisplay, QStringLiteral("十六进制显示"), {10, g.hexTop, g.checkWidth, 22});
    parts.saveLink =
        place<LinkLabel>(receive, n.saveLink, {12, g.receiveLinkTop, 60, 18}, QStringLiteral("保存数据"));
    parts.clearLink = place<LinkLabel>(receive, n.clearLink, {g.secondLinkLeft, g.receiveLinkTop, 60, 18},
                                       QStringLiteral("清除显示"));
    layout->addWidget(receive);

    auto* send = named<QGroupBox>(n.sendOptions, QStringLiteral("发送操作："));
    parts.hexSend = checkBox(send, n.hexSend, QStringLiteral("十六进制发送"), {10, 20, g.checkWidth, 22});
    parts.timedSend = checkBox(send, n.timedSend, QStringLiteral("定时循环发送"),
                               {10, g.timedTop, g.checkWidth, 22}, false);
    place<QLabel>(send, n.intervalCaption, {10, g.intervalTop + 2, 62, 18}, QStringLiteral("间隔时间："));
    parts.interval = place<QLineEdit>(send, n.interval, {g.intervalLeft, g.intervalTop, g.intervalWidth, 21},
                                      QStringLiteral("1000"));
    place<QLabel>(send, n.unitCaption, {g.unitLeft, g.intervalTop + 2, 24, 18}, QStringLiteral("mS"));
    place<QLabel>(send, n.encodingCaption, {10, g.encodingTop + 2, 62, 18}, QStringLiteral("文本编码："));
    parts.encoding = place<QComboBox>(send, n.encoding, {g.intervalLeft, g.encodingTop, 72, 21});
    parts.loadLink =
        place<LinkLabel>(send, n.loadLink, {12, g.sendLinkTop, 60, 18}, QStringLiteral("装载文件"));
    parts.clearInputLink = place<LinkLabel>(send, n.clearInputLink, {g.secondLinkLeft, g.sendLinkTop, 60, 18},
                                            QStringLiteral("清空输入"));
    layout->addWidget(send, 1);
    return parts;
}

void TFrmMain::BuildSerialSide(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 0, 0, 2);
    layout->setSpacing(0);

    RzGroupBox1 = named<QGroupBox>("RzGroupBox1", QStringLiteral("串口操作："));
    RzGroupBox1->setFixedHeight(201);
    Label16 = place<QLabel>(RzGroupBox1, "Label16", {8, 24, 56, 16}, QStringLiteral("串口号："));
    Label17 = place<QLabel>(RzGroupBox1, "Label17", {8, 48, 56, 16}, QStringLiteral("波特率："));
    Label18 = place<QLabel>(RzGroupBox1, "Label18", {8, 72, 56, 16}, QStringLiteral("数据位："));
    Label19 = place<QLabel>(RzGroupBox1, "Label19", {8, 96, 56, 16}, QStringLiteral("停止位："));
    Label24 = place<QLabel>(RzGroupBox1, "Label24", {8, 120, 56, 16}, QStringLiteral("校验位："));
    CB_CTS = checkBox(RzGroupBox1, "CB_CTS", QStringLiteral("CTS"), {10, 142, 56, 22}, false);
    CB_RTS = checkBox(RzGroupBox1, "CB_RTS", QStringLiteral("RTS"), {78, 142, 56, 22}, false);
    But_PortCtl =
        place<QPushButton>(RzGroupBox1, "But_PortCtl", {8, 168, 90, 26}, QStringLiteral("打开串口"));
    PortStateDisplay = place<StateLamp>(RzGroupBox1, "PortStateDisplay", {112, 168, 25, 25});
    layout->addWidget(RzGroupBox1);

    const OptionParts options = BuildOptionGroups(Side::Serial, layout);
    CB_PortStopDis = options.stopDisplay;
    CB_PortHexDis = options.hexDisplay;
    Label2 = options.saveLink;
    Label3 = options.clearLink;
    CB_PortHexSend = options.hexSend;
    CB_PortTimeSend = options.timedSend;
    Edt_PortTime = options.interval;
    Cmb_PortEncoding = options.encoding;
    Label6 = options.loadLink;
    Label7 = options.clearInputLink;
}

void TFrmMain::BuildNetworkSide(QWidget* panel) {
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 2, 2);
    layout->setSpacing(0);

    auto* tcp = RzGroupBox2 = named<QGroupBox>("RzGroupBox2", QStringLiteral("TCP/IP："));
    tcp->setFixedHeight(169);
    const QRect field(70, 0, 105, 21);
    auto row = [&](int top) { return field.translated(0, top); };
    auto caption = [&](const char* name, const QString& text, int top) {
        return place<QLabel>(tcp, name, {6, top + 3, 64, 16}, text);
    };
    caption("Label1", QStringLiteral("模式："), 18);
    Cmb_TCPMode = pickList(tcp, "Cmb_TCPMode", row(18),
                           {QStringLiteral("TCP服务端"), QStringLiteral("TCP客户端"), QStringLiteral("UDP")});
    Label14 = caption("Label14", QStringLiteral("电脑IP："), 42);
    Edt_LocalIP = place<QLineEdit>(tcp, "Edt_LocalIP", row(42), QStringLiteral("255.255.255.255"));
    localaddress::addMenuTo(Edt_LocalIP);
    Label15 = caption("Label15", QStringLiteral("电脑端口："), 66);
    Edt_LocalPort = place<QLineEdit>(tcp, "Edt_LocalPort", row(66), QStringLiteral("6000"));
    Label_IP = caption("Label_IP", QStringLiteral("目的IP："), 90);
    Edt_RemoteIP = place<QLineEdit>(tcp, "Edt_RemoteIP", row(90), QStringLiteral("192.168.1.199"));
    Label_Port = caption("Label_Port", QStringLiteral("目的端口："), 114);
    Edt_RemotePort = place<QLineEdit>(tcp, "Edt_RemotePort", row(114), QStringLiteral("12345"));
    TCPStateDisplay = place<StateLamp>(tcp, "TCPStateDisplay", {20, 139, 25, 25});
    But_TCPCtl = place<QPushButton>(tcp, "But_TCPCtl", {70, 138, 90, 26}, QStringLiteral("监听"));
    Cmb_RemoteIP = pickList(tcp, "Cmb_RemoteIP", row(0), {QStringLiteral("NoConnect")});
    Cmb_RemotePort = pickList(tcp, "Cmb_RemotePort", row(0), {QStringLiteral("NoConnect")});
    Cmb_RemoteIP->hide();
    Cmb_RemotePort->hide();
    layout->addWidget(tcp);

    const OptionParts options = BuildOptionGroups(Side::Network, layout);
    CB_TCPStopDis = options.stopDisplay;
    CB_TCPHexDis = options.hexDisplay;
    Label4 = options.saveLink;
    Label5 = options.clearLink;
    CB_TCPHexSend = options.hexSend;
    CB_TCPTimeSend = options.timedSend;
    Edt_TCPTime = options.interval;
    Cmb_TCPEncoding = options.encoding;
    Label12 = options.loadLink;
    Label13 = options.clearInputLink;
}

QWidget* TFrmMain::BuildStatusBar() {
    auto* bar = named<QWidget>("RzStatusBar1");
    bar->setParent(this);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Qt::Alignment left = Qt::AlignLeft, centre = Qt::AlignHCenter;
    auto pane = [&](const char* name, const QString& text, int width, Qt::Alignment alignment) {
        auto* p = named<StatusPane>(name, text, width, alignment);
        layout->addWidget(p);
        return p;
    };
    pane("RzStatusPane1", QStringLiteral("接收："), 45, left);
    RzStatusPane_PortRev = pane("RzStatusPane_PortRev", QStringLiteral("0Byte"), 115, centre);
    pane("RzStatusPane3", QStringLiteral("发送："), 45, left);
    RzStatusPane_PortSend = pane("RzStatusPane_PortSend", QStringLiteral("0Byte"), 115, centre);
    RzStatusPane2 = named<LinkLabel>("RzStatusPane2", FMaker.companyName);
    RzStatusPane2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    RzStatusPane2->setAlignment(Qt::AlignCenter);
    RzStatusPane2->setMaximumWidth(209);
    QFont bold = RzStatusPane2->font();
    bold.setBold(true);
    RzStatusPane2->setFont(bold);
    layout->addWidget(RzStatusPane2, 1);
    linkCheckLink = named<LinkLabel>("linkCheckLink", QStringLiteral("链路测试"));
    defaultsLink = named<LinkLabel>("defaultsLink", QStringLiteral("恢复默认"));
    auto* inPane = new QHBoxLayout(RzStatusPane2);
    inPane->setContentsMargins(4, 0, 4, 0);
    inPane->addWidget(defaultsLink);
    inPane->addStretch(1);
    inPane->addWidget(linkCheckLink);
    layout->addStretch(0);
    pane("RzStatusPane8", QStringLiteral("接收："), 45, left);
    RzStatusPane_TcpRev = pane("RzStatusPane_TcpRev", QStringLiteral("0Byte"), 115, centre);
    pane("RzStatusPane6", QStringLiteral("发送："), 45, left);
    RzStatusPane_TcpSend = pane("RzStatusPane_TcpSend", QStringLiteral("0Byte"), 115, centre);
    return bar;
}

void TFrmMain::FormCreate() {
    CreatePortSelectors();
    FPortPane = std::make_unique<PortPane>(*this, MyLib, ComPort, this);
    Edt_LocalIP->setText(
        QString::fromStdString(TMYCLASS::IPToStr(TcmSocket::get_ip_data(nullptr, cmUnicast))));
}

// The five serial parameter selectors, bound to the port: its settings are the designed ones,
// with the first port present chosen. Without any serial port the serial side is disabled until
// the user adds a device path.
void TFrmMain::CreatePortSelectors() {
    const QStringList ports = platform::TComPort::EnumComPorts();
    if (!ports.isEmpty()) ComPort.Port = ports.front();
    auto selector = [&](const char* name, int top, TComComboBox::TComProperty property,
                        const QStringList& names) {
        auto* box = new TComComboBox(property, names, RzGroupBox1);
        box->setObjectName(QLatin1String(name));
        box->setGeometry(64, top, 80, 21);
        box->SetComPort(&ComPort);
        box->show();
        return box;
    };
    Cmb_PortNo = selector("Cmb_PortNo", 16, TComComboBox::cpPort, {});
    Cmb_BaudRate = selector("Cmb_BaudRate", 40, TComComboBox::cpBaudRate, namesOf(MyLib.BaudRateNames));
    Cmb_DataBits = selector("Cmb_DataBits", 64, TComComboBox::cpDataBits, namesOf(MyLib.DataBitsNames));
    Cmb_StopBits = selector("Cmb_StopBits", 88, TComComboBox::cpStopBits, namesOf(MyLib.StopBitsNames));
    Cmb_Parity = selector("Cmb_Parity", 112, TComComboBox::cpParity, namesOf(MyLib.ParityNames));
    connect(Cmb_PortNo, &TComComboBox::portAdded, this, [this] { EnableSerialSide(true); });
    if (!ports.isEmpty()) return;
    EnableSerialSide(false);
    platform::messageBox(this, QStringLiteral("该计算机上不存在串口！"), QStringLiteral("提示"));
}

void TFrmMain::EnableSerialSide(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{Label16, Label17, Label18, Label19, Label24,
                                                      But_PortCtl, PortStateDisplay}) {
        w->setEnabled(enabled);
    }
}

void TFrmMain::ArrangePanes() {
    const int half = RzPanel1->width() / 2;
    const int height = RzPanel1->height();
    GroupBox_Port->setGeometry(0, 0, half - 1, height);
    GroupBox_TCP->setGeometry(half + 1, 0, half - 3, height);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == RzPanel1 && event->type() == QEvent::Resize) ArrangePanes();
    return QWidget::eventFilter(watched, event);
}

void TFrmMain::Label2Click() {
    FPortFiles->save();
}
void TFrmMain::Label3Click() {
    FPortFiles->clearDisplay();
}
void TFrmMain::Label4Click() {
    FTcpFiles->save();
}
void TFrmMain::Label5Click() {
    FTcpFiles->clearDisplay();
}
void TFrmMain::Label6Click() {
    FPortFiles->load();
}
void TFrmMain::Label7Click() {
    FPortFiles->clearInput();
}
void TFrmMain::Label12Click() {
    FTcpFiles->load();
}
void TFrmMain::Label13Click() {
    FTcpFiles->clearInput();
}

void TFrmMain::RzStatusPane2Click() {
    QDesktopServices::openUrl(QUrl(FMaker.webAddress));
}

void TFrmMain::FormClose() {
    if (FSocket->Active()) FSocket->SetActive(false);
}

void TFrmMain::PlaceAreas() {
    sidePanels->setGeometry(0, 0, width(), height() - kStatusBarHeight);
    FStatusBar->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
}

void TFrmMain::resizeEvent(QResizeEvent* event) {
    PlaceAreas();
    QWidget::resizeEvent(event);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    if (FLinkCheck) FLinkCheck->close();  // the program ends with its main window
    FRemembered->save();
    FormClose();
    QWidget::closeEvent(event);
}

void TFrmMain::RestoreDefaults() {
    if (FPortPane->linkReady() || FNetPane->isOpen()) {
        platform::messageBox(this, QStringLiteral("请先关闭串口和网络连接，再恢复默认设置。"),
                             QStringLiteral("提示"));
        return;
    }
    const int answer =
        platform::messageBox(this, QStringLiteral("所有设置都将恢复为默认值，确定吗？"),
                             QStringLiteral("Confirm"), platform::mb::YesNo | platform::mb::IconQuestion);
    if (answer == platform::id::Yes) FRemembered->restoreDefaults();
}

void TFrmMain::OpenLinkCheck() {
    if (!FLinkCheck) {
        LinkCheckWindow::Sources sources{*FPortPane, *FNetPane,
                                         [this] {
                                             linkcheck::LineFormat line;
                                             line.baud = ComPort.baudRateValue();
                                             line.dataBits = 5 + ComPort.DataBits;
                                             line.parity = "NOEMS"[ComPort.Parity];
                                             line.stopBits = ComPort.StopBits == platform::sbOneStopBit ? 1
                                                             : ComPort.StopBits == platform::sbTwoStopBits
                                                                 ? 2
                                                                 : 1.5;
                                             return line;
                                         },
                                         [this] { return Cmb_TCPMode->currentText(); }};
        FLinkCheck = std::make_unique<LinkCheckWindow>(std::move(sources));
    }
    FLinkCheck->show();
    FLinkCheck->raise();
    FLinkCheck->activateWindow();
}
