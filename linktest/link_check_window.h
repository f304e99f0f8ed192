#pragma once
// The window "链路测试": the link check's settings and limits, start and stop, the live figures of
// each direction, a chart of throughput and latency over time, the verdict, and the report saved
// as text or JSON. It checks through the main window's two panes, which go on working and counting
// meanwhile; the run itself is a LinkCheckRun.
#include <QWidget>
#include <functional>
#include <memory>

#include "link_check.h"

class DataPane;
class LinkCheckRun;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class LinkCheckChart;

class LinkCheckWindow : public QWidget {
    Q_OBJECT
public:
    struct Sources {
        DataPane& serial;
        DataPane& network;
        std::function<linkcheck::LineFormat()> line;  // the serial pane's settings now
        std::function<QString()> networkMode;         // the network pane's mode now
    };

    explicit LinkCheckWindow(Sources sources, QWidget* parent = nullptr);
    ~LinkCheckWindow() override;

    // The settings as the controls give them.
    linkcheck::Settings settings() const;
    // Starts a run when both panes are open and the settings hold, else says why.
    void start();
    void stop();
    // Saves the report of the last run (JSON when the path ends in .json, else text).
    bool saveReport(const QString& path) const;
    const LinkCheckRun* run() const { return run_.get(); }

    QComboBox* direction;
    QComboBox* pattern;
    QLineEdit* file;
    QSpinBox* size;
    QSpinBox* count;
    QCheckBox* lineRate;  // as fast as the line allows
    QDoubleSpinBox* rate;
    QSpinBox* maxLost;
    QSpinBox* maxCorrupted;
    QDoubleSpinBox* maxLatency;     // 0: no limit
    QDoubleSpinBox* minThroughput;  // 0: no limit
    QPushButton* startButton;
    QPushButton* saveButton;
    QTableWidget* figures;
    QLabel* verdict;
    QLabel* failures;  // each limit broken, one a line
    LinkCheckChart* chart;

signals:
    void finished();

private:
    void showFigures();
    void showVerdict();
    void chooseFile();
    void chooseReportFile();

    Sources sources_;
    std::unique_ptr<LinkCheckRun> run_;
};
