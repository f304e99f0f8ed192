#pragma once
// The few values of the kit that are settings rather than design values: the maker's name and web
// address shown by both windows. Stored with QSettings in ~/.config/Talvo/kit.ini.
#include <QString>

namespace platform {

struct MakerInfo {
    QString companyName;
    QString webAddress;
};

// The maker's name and web address; the defaults when nothing is set.
MakerInfo makerInfo();

}  // namespace platform
