#pragma once
// The few values of the kit that are settings rather than design values: the maker's name and web
// address shown by both windows, and what a program remembers of the user's choices (duoport's
// text encodings). Stored with QSettings in ~/.config/Talvo/kit.ini.
#include <QString>

namespace platform {

struct MakerInfo {
    QString companyName;
    QString webAddress;
};

// The maker's name and web address; the defaults when nothing is set.
MakerInfo makerInfo();

// A remembered choice, or fallback when there is none; and remembering one.
QString choice(const QString& key, const QString& fallback);
void rememberChoice(const QString& key, const QString& value);
// Forgets a remembered choice, or every choice under a group ("duoport").
void forgetChoices(const QString& keyOrGroup);

}  // namespace platform
