// The texts the settings history shows the user, exactly as shown. %s takes a path or an
// error text, %d a line number.
#pragma once

namespace app::msg {

inline constexpr const char* kHistoryUnusable =
    "The settings history %s cannot be used (%s): it must be a regular file with one name, "
    "never a link, of this user or of the settings' owner";
inline constexpr const char* kHistoryUnwritable = "The settings history %s cannot be written: %s";
inline constexpr const char* kNotSavedForHistory =
    "The settings were not saved: every change must be recorded in %s first";
inline constexpr const char* kHistoryOutcomeLater =
    "the outcome of this save could not be added to %s (%s); the next run adds it";
inline constexpr const char* kHistoryApplyUnrecorded =
    "this --apply could not be recorded in %s: %s";
inline constexpr const char* kHistoryLimitUnread =
    "history_limit=%s in /etc/ctlk470/ctlk470.conf is neither a number of records nor a size "
    "(such as 10000 or 20M); the history is not cut";
inline constexpr const char* kHistoryNotCut = "the settings history %s could not be cut: %s";
inline constexpr const char* kNoHistory = "no settings history %s yet";
inline constexpr const char* kHistoryDamagedLine =
    "The settings history %s has a damaged record on line %d; it is left out";
inline constexpr const char* kJournalUnread =
    "the system journal could not be read to compare with %s";
inline constexpr const char* kJournalDisagrees =
    "The settings history %s and the system journal disagree: %s";

}  // namespace app::msg
