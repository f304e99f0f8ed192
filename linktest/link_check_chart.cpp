/*
 * Draws both directions' throughput and latency as line series over a shared time axis, with one
 * value axis on each side. The constructor builds axes and series once and ends in clear(), so an
 * idle chart already has sensible ranges. Later show() calls swap the points inside those same
 * series and refit the ranges.
 */
#include "link_check_chart.h"

#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>

LinkCheckChart::LinkCheckChart(QWidget* parent) : QChartView(parent) {
    auto* chart = new QChart;  // the view owns it
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(2, 2, 2, 2));
    time_ = new QValueAxis;
    time_->setTitleText(QStringLiteral("时间 (s)"));
    time_->setLabelFormat("%.1f");
    rate_ = new QValueAxis;
    rate_->setTitleText(QStringLiteral("吞吐量 (B/s)"));
    rate_->setLabelFormat("%.0f");
    delay_ = new QValueAxis;
    delay_->setTitleText(QStringLiteral("时延 (ms)"));
    delay_->setLabelFormat("%.0f");
    // The chart takes ownership of the axes here and of the series below; the member pointers only
    // refer to them.
    chart->addAxis(time_, Qt::AlignBottom);
    chart->addAxis(rate_, Qt::AlignLeft);
    chart->addAxis(delay_, Qt::AlignRight);
    const QString names[2] = {QString::fromStdString(directionName(linkcheck::Direction::SerialToNetwork,
                                                                   linkcheck::Language::Chinese)),
                              QString::fromStdString(directionName(linkcheck::Direction::NetworkToSerial,
                                                                   linkcheck::Language::Chinese))};
    const QColor colors[2] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28)};
    for (int d = 0; d < 2; ++d) {
        throughput_[d] = new QLineSeries;
        throughput_[d]->setName(names[d] + QStringLiteral(" 吞吐量"));
        throughput_[d]->setPen(QPen(colors[d], 2));
        latency_[d] = new QLineSeries;
        latency_[d]->setName(names[d] + QStringLiteral(" 时延"));
        latency_[d]->setPen(QPen(colors[d], 1, Qt::DashLine));
        for (QLineSeries* s : {throughput_[d], latency_[d]}) {
            // A series must be in the chart before an axis can be attached to it.
            chart->addSeries(s);
            s->attachAxis(time_);
        }
        throughput_[d]->attachAxis(rate_);
        latency_[d]->attachAxis(delay_);
    }
    setChart(chart);
    setRenderHint(QPainter::Antialiasing);
    clear();
}

void LinkCheckChart::clear() {
    for (int d = 0; d < 2; ++d) {
        throughput_[d]->clear();
        latency_[d]->clear();
    }
    time_->setRange(0, 2);
    rate_->setRange(0, 1000);
    delay_->setRange(0, 10);
}

// This overload hides QWidget::show(), so a call without arguments needs setVisible(true) or the
// base class named.
void LinkCheckChart::show(const std::vector<linkcheck::Sample>& samples) {
    // Floors for the axis tops: a peak of 500 B/s leaves 1000, while 11520 B/s gives 12672, a
    // tenth of headroom.
    double rateMax = 1000, delayMax = 10, timeMax = 2;
    for (int d = 0; d < 2; ++d) {
        QList<QPointF> throughput, latency;
        throughput.reserve(static_cast<qsizetype>(samples.size()));
        for (const linkcheck::Sample& s : samples) {
            throughput.append({s.seconds, s.bytesPerSecond[d]});
            rateMax = std::max(rateMax, s.bytesPerSecond[d] * 1.1);
            // Taken before the skip below, so an interval without latency still widens the time
            // axis.
            timeMax = std::max(timeMax, s.seconds);
            if (s.latencyMs[d] < 0) continue;  // nothing arrived in this interval
            latency.append({s.seconds, s.latencyMs[d]});
            delayMax = std::max(delayMax, s.latencyMs[d] * 1.1);
        }
        throughput_[d]->replace(throughput);
        latency_[d]->replace(latency);
    }
    time_->setRange(0, timeMax);
    rate_->setRange(0, rateMax);
    delay_->setRange(0, delayMax);
}

// After show(), the latency count can be below the throughput count, because intervals without a
// measurement add no latency point.
qsizetype LinkCheckChart::points(int direction, bool latency) const {
    return (latency ? latency_ : throughput_)[direction]->count();
}
