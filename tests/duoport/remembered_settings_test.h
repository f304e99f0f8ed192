/*
 * Declares the remembered settings case and the fixture its cleanup stops.
 */
#pragma once
#include <QObject>

#include "window_fixture.h"

class RememberedSettingsTest : public QObject {
    Q_OBJECT
    duoporttest::WindowFixture f;
private slots:
    void cleanup();
    void keptAcrossStartsUntilDefaults();
};
