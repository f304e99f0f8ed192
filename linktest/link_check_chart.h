#pragma once
// The link check's chart: throughput (bytes a second, left axis) and latency (milliseconds, right
// axis) of each direction over the run's time. It shows the run's points anew each time (a bounded
// number of them, however long the run), so drawing costs the same after a day as after a minute.
#include <QtCharts/QChartView>

#include "link_check_run.h"

class QLineSeries;
class QValueAxis;

class LinkCheckChart : public QChartView {
    Q_OBJECT
public:
    explicit LinkCheckChart(QWidget* parent = nullptr);

    void clear();
    void show(const std::vector<linkcheck::Sample>& samples);
    // Points shown of a series: throughput (latency false) or latency of direction 0 or 1.
    qsizetype points(int direction, bool latency) const;

private:
    QLineSeries* throughput_[2];
    QLineSeries* latency_[2];
    QValueAxis* time_;
    QValueAxis* rate_;
    QValueAxis* delay_;
};
