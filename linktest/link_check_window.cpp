/*
 * Turns the controls into a Settings value, runs a LinkCheckRun with it and shows what the run
 * reports. start() checks the panes and the settings, creates the run and connects its two
 * signals: sampled refreshes the chart and the table, finished fills in the table and the verdict.
 * The run object is kept after it ends, because the verdict and the saved report are both made
 * from it. The combo box indexes and the table rows are tied by position to enums and arrays, so
 * their orders must change together.
 */
#include "link_check_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "data_pane.h"
#include "file_dialog.h"
#include "link_check_chart.h"
#include "link_check_run.h"
#include "message_box.h"

using namespace linkcheck;

namespace {

// Used for the window title only; other texts stand where they are shown.
const QString kCaption = QStringLiteral("链路测试");

// The rows of the figures table.
const char* const kRows[] = {
    "已发送",          "已接收",       "丢失",          "损坏",         "重复",          "乱序",
    "时延中位数 (ms)", "时延P99 (ms)", "最大时延 (ms)", "吞吐量 (B/s)", "占线路上限 (%)"};

// The box has no parent yet; the layout it is added to hands it to a widget that owns it.
QSpinBox* spinBox(int low, int high, int value) {
    auto* box = new QSpinBox;
    box->setRange(low, high);
    box->setValue(value);
    return box;
}

// A box from 0 to high with one decimal. Qt shows the special text in place of the number while
// the value is the minimum, so a limit left at 0 reads as no limit; settings() translates that 0
// to -1.
QDoubleSpinBox* doubleBox(double high, double value, const QString& suffix) {
    auto* box = new QDoubleSpinBox;
    box->setRange(0, high);
    box->setDecimals(1);
    box->setValue(value);
    box->setSuffix(suffix);
    box->setSpecialValueText(QStringLiteral("不限"));
    return box;
}

}  // namespace

LinkCheckWindow::LinkCheckWindow(Sources sources, QWidget* parent)
    : QWidget(parent, Qt::Window), sources_(std::move(sources)) {
    setObjectName("LinkCheckWindow");
    setWindowTitle(kCaption);

    direction = new QComboBox;
    // settings() casts the index straight to Direction, so the entries must stand in the order of
    // the enum's values. The echo direction is not offered here.
    for (const Direction d : {Direction::SerialToNetwork, Direction::NetworkToSerial, Direction::Both})
        direction->addItem(QString::fromStdString(directionName(d, Language::Chinese)));
    direction->setCurrentIndex(2);
    pattern = new QComboBox;
    // The index is cast to Pattern in settings(), and chooseFile() selects an entry by the reverse
    // cast, so this order too must match the enum.
    pattern->addItems({QStringLiteral("带序号和校验的帧"), QStringLiteral("随机字节"),
                       QStringLiteral("全部256个字节值"), QStringLiteral("文件")});
    file = new QLineEdit;
    file->setPlaceholderText(QStringLiteral("文件路径"));
    auto* browse = new QPushButton(QStringLiteral("选择…"));
    size = spinBox(1, static_cast<int>(kMaxFrameSize), 32);
    count = spinBox(1, static_cast<int>(kMaxCount), 200);
    lineRate = new QCheckBox(QStringLiteral("按线路上限"));
    lineRate->setChecked(true);
    rate = doubleBox(100000, 10, QStringLiteral(" 次/秒"));
    rate->setMinimum(0.1);
    rate->setEnabled(false);
    // Here -1 is itself the value for no limit and reaches the settings unchanged, while the
    // default 0 tolerates no loss or corruption at all. This differs from the two decimal boxes
    // below, where 0 means no limit.
    maxLost = spinBox(-1, 1000000000, 0);
    maxCorrupted = spinBox(-1, 1000000000, 0);
    for (QSpinBox* box : {maxLost, maxCorrupted}) box->setSpecialValueText(QStringLiteral("不限"));
    maxLatency = doubleBox(600000, 0, QStringLiteral(" ms"));
    minThroughput = doubleBox(1000, 0, QStringLiteral(" %"));

    auto* settingsGroup = new QGroupBox(QStringLiteral("测试设置"));
    auto* form = new QFormLayout(settingsGroup);
    form->addRow(QStringLiteral("方向："), direction);
    form->addRow(QStringLiteral("内容："), pattern);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    form->addRow(QStringLiteral("文件："), fileRow);
    form->addRow(QStringLiteral("帧长/每次字节："), size);
    form->addRow(QStringLiteral("帧数/字节数："), count);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(lineRate);
    rateRow->addWidget(rate, 1);
    form->addRow(QStringLiteral("发送速率："), rateRow);

    auto* limitsGroup = new QGroupBox(QStringLiteral("合格条件"));
    auto* limits = new QFormLayout(limitsGroup);
    limits->addRow(QStringLiteral("最多丢失："), maxLost);
    limits->addRow(QStringLiteral("最多损坏："), maxCorrupted);
    limits->addRow(QStringLiteral("时延P99不超过："), maxLatency);
    limits->addRow(QStringLiteral("吞吐量不低于线路上限的："), minThroughput);

    startButton = new QPushButton(QStringLiteral("开始测试"));
    saveButton = new QPushButton(QStringLiteral("保存报告…"));
    saveButton->setEnabled(false);
    verdict = new QLabel;
    verdict->setObjectName("verdict");
    QFont big = verdict->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    verdict->setFont(big);
    failures = new QLabel;
    failures->setWordWrap(true);

    auto* left = new QVBoxLayout;
    left->addWidget(settingsGroup);
    left->addWidget(limitsGroup);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(startButton);
    buttons->addWidget(saveButton);
    left->addLayout(buttons);
    left->addWidget(verdict);
    left->addWidget(failures);
    left->addStretch(1);

    // The row count comes from kRows, and showFigures() fills the rows by index. A row added to
    // kRows needs a cell at the same place there, or the loop reads past the end of the cells.
    figures = new QTableWidget(static_cast<int>(std::size(kRows)), 2);
    figures->setHorizontalHeaderLabels(
        {QString::fromStdString(directionName(Direction::SerialToNetwork, Language::Chinese)),
         QString::fromStdString(directionName(Direction::NetworkToSerial, Language::Chinese))});
    for (int row = 0; row < figures->rowCount(); ++row) {
        figures->setVerticalHeaderItem(row, new QTableWidgetItem(QString::fromUtf8(kRows[row])));
        for (int column = 0; column < 2; ++column) {
            // Every cell gets its item now, because showFigures() only changes the text of
            // existing items and item() returns null for an empty cell.
            auto* item = new QTableWidgetItem(QStringLiteral("-"));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            figures->setItem(row, column, item);
        }
    }
    figures->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figures->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    figures->resizeRowsToContents();
    // Header, rows and both frame edges together make the table just high enough for all rows,
    // leaving the remaining height to the chart. The row heights must be settled first, hence the
    // resize above.
    figures->setFixedHeight(figures->horizontalHeader()->sizeHint().height() +
                            figures->verticalHeader()->length() + 2 * figures->frameWidth());
    chart = new LinkCheckChart;
    chart->setMinimumHeight(220);

    auto* right = new QVBoxLayout;
    right->addWidget(figures);
    right->addWidget(chart, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(right, 1);
    resize(900, 560);

    // The connection comes after the box was checked, so the rate field's first disabled state had
    // to be set by hand above.
    connect(lineRate, &QCheckBox::toggled, rate, [this](bool on) { rate->setEnabled(!on); });
    connect(browse, &QPushButton::clicked, this, &LinkCheckWindow::chooseFile);
    // One button serves both actions; before the first run run_ is null, which counts as not
    // running.
    connect(startButton, &QPushButton::clicked, this, [this] { run_ && run_->running() ? stop() : start(); });
    connect(saveButton, &QPushButton::clicked, this, &LinkCheckWindow::chooseReportFile);
}

LinkCheckWindow::~LinkCheckWindow() = default;

// Builds the settings afresh on each call, asking the sources for the line format and network mode
// as they are at that moment. The pattern decides whether the file is read.
Settings LinkCheckWindow::settings() const {
    Settings s;
    s.direction = static_cast<Direction>(direction->currentIndex());
    s.pattern = static_cast<Pattern>(pattern->currentIndex());
    s.frameSize = static_cast<std::size_t>(size->value());
    s.count = count->value();
    // Rate 0 stands for the line's own limit; the rate box cannot produce it, as its minimum is
    // 0.1.
    s.rate = lineRate->isChecked() ? 0 : rate->value();
    s.line = sources_.line();
    s.networkMode = sources_.networkMode().toStdString();
    s.limits.maxLost = maxLost->value();
    s.limits.maxCorrupted = maxCorrupted->value();
    // A limit of 0 in the box becomes -1, while 250.0 is passed on as it stands.
    s.limits.maxLatencyMs = maxLatency->value() > 0 ? maxLatency->value() : -1;
    s.limits.minThroughputPercent = minThroughput->value() > 0 ? minThroughput->value() : -1;
    if (s.pattern == Pattern::File) {
        s.fileName = file->text().toStdString();
        QFile f(file->text());
        // At most kMaxCount bytes are read. A file that cannot be opened leaves fileBytes empty,
        // and the name is stored either way.
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.read(kMaxCount);
            s.fileBytes.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        s.count = 0;  // the file once
    }
    return s;
}

// Nothing of the previous run is touched until both checks have passed, so after a refusal its
// figures, verdict and report are still there.
void LinkCheckWindow::start() {
    if (!sources_.serial.linkReady() || !sources_.network.linkReady()) {
        platform::messageBox(this, QStringLiteral("请先打开串口，并建立网络连接！"), QStringLiteral("提示"));
        return;
    }
    const Settings s = settings();
    if (auto wrong = invalidSettings(s)) {
        platform::messageBox(
            this,
            QStringLiteral("测试设置不正确：") + QString::fromStdString(faultText(*wrong, Language::Chinese)),
            QStringLiteral("Warning"), platform::mb::IconError);
        return;
    }
    // Assigning destroys the previous run together with its connections; from here on its report
    // can no longer be saved.
    run_ = std::make_unique<LinkCheckRun>(s, sources_.serial, sources_.network);
    connect(run_.get(), &LinkCheckRun::sampled, this, [this] {
        chart->show(run_->samples());
        showFigures();
    });
    connect(run_.get(), &LinkCheckRun::finished, this, [this] {
        showFigures();
        showVerdict();
        emit finished();
    });
    // The display is reset before the run starts, because start() ticks at once and a run that
    // settles in that tick emits finished() before returning. Resetting afterwards would overwrite
    // its verdict.
    chart->clear();
    verdict->setText(QStringLiteral("测试中…"));
    verdict->setStyleSheet({});
    failures->clear();
    startButton->setText(QStringLiteral("停止测试"));
    saveButton->setEnabled(false);
    run_->start();
}

// Does nothing when no run exists or the last one has ended. Otherwise finished is emitted within
// the call, so the verdict is already shown when it returns.
void LinkCheckWindow::stop() {
    if (run_) run_->stop(StopReason::ByUser);
}

// Writes one column for each direction in the run; the column of a direction not tested is left as
// it was. Needs run_ to exist, which holds because only the run's own signals lead here.
void LinkCheckWindow::showFigures() {
    auto number = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
    for (const DirectionResult& r : run_->results()) {
        const int column = r.direction == Direction::SerialToNetwork ? 0 : 1;
        const Figures& f = r.figures;
        const QString unit = f.frames ? QStringLiteral(" 帧") : QStringLiteral(" 字节");
        // The cells follow the order of kRows. Duplicates and order are given only for frames; for
        // the other patterns both cells show a dash.
        const QString cells[] = {QString::number(f.unitsSent) + unit,
                                 QString::number(f.unitsReceived) + unit,
                                 QString::number(f.lost),
                                 QString::number(f.corrupted),
                                 f.frames ? QString::number(f.duplicated) : QStringLiteral("-"),
                                 f.frames ? QString::number(f.outOfOrder) : QStringLiteral("-"),
                                 number(f.latency.medianMs, 1),
                                 number(f.latency.p99Ms, 1),
                                 number(f.latency.maxMs, 1),
                                 number(f.bytesPerSecond, 0),
                                 number(f.linePercent, 1)};
        for (int row = 0; row < figures->rowCount(); ++row) figures->item(row, column)->setText(cells[row]);
    }
}

// Lists each broken limit on a line of its own, followed by the reason for stopping if there was
// one. The run has stopped by now, so the button can offer a new start and saveReport() will
// accept.
void LinkCheckWindow::showVerdict() {
    const Report report = run_->report();
    const bool passed = report.passed();
    QStringList why;
    for (const Breach& b : report.failures) why << QString::fromStdString(breachText(b, Language::Chinese));
    if (report.stopped != StopReason::None)
        why << QString::fromStdString(stopText(report.stopped, Language::Chinese));
    verdict->setText(passed ? QStringLiteral("合格") : QStringLiteral("不合格"));
    failures->setText(why.join('\n'));
    verdict->setStyleSheet(passed ? QStringLiteral("color: #1a7f37") : QStringLiteral("color: #c62828"));
    startButton->setText(QStringLiteral("开始测试"));
    saveButton->setEnabled(true);
}

void LinkCheckWindow::chooseFile() {
    const QString path = platform::openFileName(this);
    if (!path.isEmpty()) {
        file->setText(path);
        // Picking a file also selects the file pattern, since settings() ignores the path under
        // the others. A cancelled dialog changes neither.
        pattern->setCurrentIndex(static_cast<int>(Pattern::File));
    }
}

void LinkCheckWindow::chooseReportFile() {
    const QString path = platform::saveFileName(this, QStringLiteral("链路测试报告.txt"),
                                                QStringLiteral("文本 (*.txt);;JSON (*.json)"));
    if (path.isEmpty()) return;
    // The format follows the ending of the path, not the filter chosen in the dialog.
    if (!saveReport(path)) {
        platform::messageBox(this, QStringLiteral("报告未能保存：") + path, QStringLiteral("Warning"),
                             platform::mb::IconError);
    }
}

// Refuses before the first run and during a run. The comparison of the ending is case-sensitive,
// so a path ending in .json gives JSON and one ending in .JSON gives text.
bool LinkCheckWindow::saveReport(const QString& path) const {
    if (!run_ || run_->running()) return false;
    const Report report = run_->report();
    const std::string text = path.endsWith(QStringLiteral(".json")) ? reportJson(report) : reportText(report);
    QFile out(path);
    // An existing file is replaced. A write that takes fewer bytes than the text has counts as
    // failure.
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}
