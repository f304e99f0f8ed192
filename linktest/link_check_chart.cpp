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
    chart->addAxis(time_, Qt::AlignBottom);
    chart->addAxis(rate_, Qt::AlignLeft);
    chart->addAxis(delay_, Qt::AlignRight);
    const QString names[2] = {QStringLiteral("串口→网络"), QStringLiteral("网络→串口")};
    const QColor colors[2] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28)};
    for (int d = 0; d < 2; ++d) {
        throughput_[d] = new QLineSeries;
        throughput_[d]->setName(names[d] + QStringLiteral(" 吞吐量"));
        throughput_[d]->setPen(QPen(colors[d], 2));
        latency_[d] = new QLineSeries;
        latency_[d]->setName(names[d] + QStringLiteral(" 时延"));
        latency_[d]->setPen(QPen(colors[d], 1, Qt::DashLine));
        for (QLineSeries* s : {throughput_[d], latency_[d]}) {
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

void LinkCheckChart::add(const LinkCheckRun::Sample& sample) {
    for (int d = 0; d < 2; ++d) {
        throughput_[d]->append(sample.seconds, sample.bytesPerSecond[d]);
        rate_->setMax(std::max(rate_->max(), sample.bytesPerSecond[d] * 1.1));
        if (sample.latencyMs[d] < 0) continue;  // nothing arrived in this interval
        latency_[d]->append(sample.seconds, sample.latencyMs[d]);
        delay_->setMax(std::max(delay_->max(), sample.latencyMs[d] * 1.1));
    }
    time_->setMax(std::max(time_->max(), sample.seconds));
}

qsizetype LinkCheckChart::points(int direction, bool latency) const {
    return (latency ? latency_ : throughput_)[direction]->count();
}
