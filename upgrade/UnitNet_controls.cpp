// TFormNet: the controls of the window, their places, texts and first states.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "UnitNet.h"
#include "clickable_widgets.h"
#include "settings.h"

namespace {

// The window's colour (DF DF DF) and its font heights in pixels.
constexpr QRgb kFormColor = 0xDFDFDF;
constexpr int kFontPixels = 13;
constexpr int kSmallFontPixels = 11;
constexpr QRgb kNoteColor = 0x9C2A00;
constexpr int kUnderlineRoom = 4;

// Where the panel sits in the window's client area, below the skin's title band, and how much of
// the client area it leaves free on the right and at the bottom; it keeps these margins when the
// window is resized.
constexpr QRect kPanelMain{4, 32, 608, 240};
constexpr int kPanelRightMargin = 624 - (4 + 608);
constexpr int kPanelBottomMargin = 273 - (32 + 240);
// The module list's group: 263 wide at the right edge of its parent, 18 from its top, 2 from its
// right and bottom edges.
constexpr int kListGroupWidth = 263;
constexpr int kListGroupTop = 18;
constexpr int kListGroupInset = 2;

void setPixelSize(QWidget* w, int pixels) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    w->setFont(f);
}

void setColor(QWidget* w, QPalette::ColorRole role, QColor colour) {
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

QLabel* label(QWidget* parent, const char* text, int x, int y) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

QLabel* label(QWidget* parent, const char* text, QRect bounds) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setGeometry(bounds);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* text, QRect bounds) {
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setGeometry(bounds);
    return e;
}

QPushButton* button(QWidget* parent, const char* text, QRect bounds) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setGeometry(bounds);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

void TFormNet::Register(QWidget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    FControls.emplace(name, widget);
}

void TFormNet::CreateControls() {
    setColor(this, QPalette::Window, QColor(kFormColor));
    setPixelSize(this, kFontPixels);

    PanelMain = Named(new QWidget(this), "PanelMain");
    PanelMain->setGeometry(kPanelMain);
    setColor(PanelMain, QPalette::Window, QColor(kFormColor));
    GroupBox4 = Named(new QGroupBox(PanelMain), "GroupBox4");
    QWidget* g = GroupBox4;

    CmbAdapters = Named(new QComboBox(g), "CmbAdapters");
    CmbAdapters->setGeometry(16, 16, 313, 24);
    CmbAdapters->setPlaceholderText(QString::fromUtf8("使用默认网卡"));
    CmbAdapters->setCurrentIndex(-1);

    Label5 = Named(label(g, "电脑IP：", 10, 45), "Label5");
    Edt_ComputerIP = Named(edit(g, "", {75, 42, 145, 24}), "Edt_ComputerIP");
    Button2 = Named(button(g, "搜索模块", {236, 42, 100, 25}), "Button2");

    Label6 = Named(label(g, "固件版本：", {10, 81, 75, 25}), "Label6");
    LaVersion = Named(label(g, "", {75, 76, 145, 25}), "LaVersion");
    LaVersion->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LaVersion->setTextFormat(Qt::PlainText);  // a module's text, never markup
    setColor(LaVersion, QPalette::Window, Qt::white);
    setPixelSize(LaVersion, kSmallFontPixels);
    // Notes stand in the version's place, in the colour of a remark rather than a value.
    LaNote = Named(label(g, "", {75, 76, 145, 25}), "LaNote");
    LaNote->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LaNote->setTextFormat(Qt::PlainText);
    setColor(LaNote, QPalette::Window, Qt::white);
    setColor(LaNote, QPalette::WindowText, QColor(kNoteColor));
    setPixelSize(LaNote, kSmallFontPixels);
    LaNote->hide();
    Button4 = Named(button(g, "读版本号", {236, 76, 100, 25}), "Button4");
    Button4->setEnabled(false);

    Label9 = Named(label(g, "固件路径：", {10, 114, 75, 25}), "Label9");
    Edt_Path = Named(edit(g, "", {75, 110, 145, 24}), "Edt_Path");
    Button1 = Named(button(g, "选择路经", {237, 111, 100, 25}), "Button1");

    But_UpData = Named(button(g, "固件升级", {75, 145, 145, 25}), "But_UpData");
    But_UpData->setEnabled(false);

    Label2 = Named(label(g, "升级进度：", 10, 184), "Label2");

    Label1 = Named(label(g, "MAC地址：", {10, 211, 79, 16}), "Label1");
    Edit1 = Named(edit(g, "4E", {75, 208, 25, 24}), "Edit1");
    Edit1->setEnabled(false);
    Edit_Year = Named(edit(g, "", {104, 208, 25, 24}), "Edit_Year");
    Edit_Month = Named(edit(g, "", {132, 208, 25, 24}), "Edit_Month");
    Edit_Day = Named(edit(g, "", {161, 208, 25, 24}), "Edit_Day");
    Edit_Num1 = Named(edit(g, "00", {190, 208, 25, 24}), "Edit_Num1");
    Edit_Num2 = Named(edit(g, "00", {219, 208, 25, 24}), "Edit_Num2");
    Button3 = Named(button(g, "设置MAC", {248, 208, 83, 25}), "Button3");

    GroupBox5 = Named(new QGroupBox(QString::fromUtf8("模块列表："), g), "GroupBox5");
    ListBox_IP_Port = Named(new TClickListBox(GroupBox5), "ListBox_IP_Port");
    ListBox_IP_Port->setStyleSheet(QStringLiteral("QListWidget::item { height: 16px; }"));
    auto* listLayout = new QVBoxLayout(GroupBox5);
    listLayout->setContentsMargins(2, 2, 2, 2);
    listLayout->addWidget(ListBox_IP_Port);

    RzURLLabel1 = Named(new TURLLabel(g), "RzURLLabel1");
    RzURLLabel1->setText(platform::makerInfo().companyName + QString::fromUtf8("官网"));
    setPixelSize(RzURLLabel1, kSmallFontPixels);
    // Designed 13 pixels high, which cuts off the underline below the Chinese characters (their
    // line is taller than the font's own): the label gets room for it.
    RzURLLabel1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    RzURLLabel1->setGeometry(8, 240, 217, RzURLLabel1->fontMetrics().height() + kUnderlineRoom);

    // The progress bar lies on the panel, above the group box.
    ProgressBar1 = Named(new QProgressBar(PanelMain), "ProgressBar1");
    ProgressBar1->setGeometry(75, 184, 249, 17);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    LayOut();
}

// The panel follows the window's edges, the group box fills the panel, and the module list's group
// stays at the group box's right edge.
void TFormNet::LayOut() {
    if (!PanelMain) return;
    PanelMain->setGeometry(kPanelMain.x(), kPanelMain.y(),
                           std::max(0, width() - kPanelMain.x() - kPanelRightMargin),
                           std::max(0, height() - kPanelMain.y() - kPanelBottomMargin));
    GroupBox4->setGeometry(PanelMain->rect());
    GroupBox5->setGeometry(GroupBox4->width() - kListGroupWidth - kListGroupInset, kListGroupTop,
                           kListGroupWidth,
                           std::max(0, GroupBox4->height() - kListGroupTop - kListGroupInset));
}
