#include "settings.h"

#include <QSettings>

namespace platform {

namespace {

// Runs use on the kit's settings file.
template <class Use>
auto withKitSettings(Use use) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Talvo", "kit");
    return use(settings);
}

}  // namespace

MakerInfo makerInfo() {
    return withKitSettings([](QSettings& settings) {
        return MakerInfo{
            settings.value("maker/name", QStringLiteral("Talvo电子")).toString(),
            settings.value("maker/web", QStringLiteral("https://www.talvoelec.example/")).toString()};
    });
}

QString choice(const QString& key, const QString& fallback) {
    return withKitSettings([&](QSettings& settings) { return settings.value(key, fallback).toString(); });
}

void rememberChoice(const QString& key, const QString& value) {
    withKitSettings([&](QSettings& settings) { settings.setValue(key, value); });
}

void forgetChoices(const QString& keyOrGroup) {
    withKitSettings([&](QSettings& settings) { settings.remove(keyOrGroup); });
}

}  // namespace platform
