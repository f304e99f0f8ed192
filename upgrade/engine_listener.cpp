#include "engine_listener.h"

namespace upgrade {

Message messageOf(UpgradeOutcome outcome) {
    constexpr unsigned kError = mb::Ok | mb::IconError;
    switch (outcome) {
        case UpgradeOutcome::Done:
            return {msg::UpgradeDone, msg::Notice, mb::Ok};
        case UpgradeOutcome::NoPath:
            return {msg::ChoosePath, msg::Notice, mb::OkCancel};
        case UpgradeOutcome::BadFile:
            return {msg::BadPath, msg::Notice, mb::OkCancel};
        case UpgradeOutcome::IdTooLong:
            return {msg::IdTooLong, msg::Warning, kError};
        case UpgradeOutcome::LogUnwritable:
            return {msg::UpgradeLogUnwritable, msg::Warning, kError};
        case UpgradeOutcome::NoBootloader:
            return {msg::NoBootloader, msg::Warning, kError};
        case UpgradeOutcome::ReplyTimeout:
            return {msg::ReplyTimeout, msg::Warning, kError};
        case UpgradeOutcome::Refused:
            return {msg::UpgradeFailed, msg::Warning, kError};
        case UpgradeOutcome::NoNewFirmware:
            return {msg::NoNewFirmware, msg::Warning, kError};
        case UpgradeOutcome::TwinIdentifier:
            return {msg::TwinNoUpgrade, msg::Warning, kError};
    }
    return {};
}

Message messageOf(MacOutcome outcome) {
    constexpr unsigned kError = mb::Ok | mb::IconError;
    switch (outcome) {
        case MacOutcome::Taken:
            return {msg::MacSet, msg::Notice, mb::OkCancel};
        case MacOutcome::Refused:
            return {msg::MacFailed, msg::Notice, mb::OkCancel};
        case MacOutcome::DuringUpgrade:
            return {msg::MacDuringUpgrade, msg::Notice, mb::Ok};
        case MacOutcome::LogUnwritable:
            return {msg::MacLogUnwritable, msg::Warning, kError};
        case MacOutcome::SerialsUsedUp:
            return {msg::MacSerialsUsedUp, msg::Warning, kError};
        case MacOutcome::StoreUnavailable:
            return {msg::MacStoreUnavailable, msg::Warning, kError};
        case MacOutcome::TwinIdentifier:
            return {msg::TwinNoMac, msg::Warning, kError};
    }
    return {};
}

}  // namespace upgrade
