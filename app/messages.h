// Every text the program shows the user, exactly as shown. %d takes a code, %s an error text.
#pragma once

namespace app::msg {

inline constexpr const char* kNoSupportLibrary =
    "No K470 conditioner support DLL found - where is QORCOND.DLL?";
inline constexpr const char* kNoK470Channels =
    "K470 support initialisation did not detect any K470 channels. Use TryK470 to check the COM "
    "port and K470 communications";
inline constexpr const char* kInitFailed =
    "Failed to initialise the K470 support (code %d). Use TryK470 to check the COM port and "
    "K470 communications";
inline constexpr const char* kNoConditionerChannels = "No K470 conditioner channels detected!";
inline constexpr const char* kPanelException =
    "Something went wrong while using the K470 control panel! %s";

inline constexpr const char* kCannotReadSettings =
    "Sorry, I cannot read your old K470 settings, you will have to re-enter them (code %d)";
inline constexpr const char* kLoadException =
    "Something went wrong while reading your K470 settings! %s";
inline constexpr const char* kCannotCreateSettings =
    "Sorry, creating your K470 settings file failed with error code %d";
inline constexpr const char* kSaveFailed =
    "Sorry, saving your current K470 settings failed with error code %d";
inline constexpr const char* kSaveException =
    "Something went wrong while saving your K470 settings! %s";

// A stored real value that is not a finite number (nan, inf, 1e999): the channel, the field's
// name, the stored text. The field keeps its default.
inline constexpr const char* kValueNotFinite =
    "Sorry, channel %d's %s in your K470 settings is \"%s\", which is not a finite number; it "
    "keeps its default value";
// A stored number that is not wholly a number that fits its field (Mode="99999", Gain="10 dB"):
// the channel, the field's name, the stored text, what the field takes, the value it is read
// as.
inline constexpr const char* kValueDoesNotFit =
    "Sorry, channel %d's %s in your K470 settings is \"%s\", which is not %s; it is read as %s";
inline constexpr const char* kTakesWholeNumber16 = "a whole number from -32768 to 32767";
inline constexpr const char* kTakesWholeNumber = "a whole number";
inline constexpr const char* kTakesNumber = "a plain number within the range of a float";
// Stored units holding a control character: the channel, the stored text (control characters
// shown as \xHH). The field keeps its default.
inline constexpr const char* kUnitsControl =
    "Sorry, channel %d's Units in your K470 settings are \"%s\", which hold a control "
    "character (a settings file cannot keep one); they keep their default value";
// Stored units that are not UTF-8 text (bytes of an 8-bit encoding the file does not declare):
// the channel, the stored text (such bytes shown as \xHH). The field keeps its default.
inline constexpr const char* kUnitsNotUtf8 =
    "Sorry, channel %d's Units in your K470 settings are \"%s\", which are not UTF-8 text (a "
    "file in another encoding names it in its XML declaration, as encoding=\"ISO-8859-1\"); "
    "they keep their default value";
// Numbers that a run under a locale with a decimal comma saved, all in one message: %s lists
// them (channel, field and text of each).
inline constexpr const char* kDecimalCommas =
    "Sorry, your K470 settings hold numbers saved with a decimal comma (%s); they are read as "
    "the numbers they meant, and the next save writes them with a decimal point";
// Units that the conditioner library (its control panel, SetCondChan) gave a channel, holding a
// control character: the channel, the units given (shown as above), the units it keeps.
inline constexpr const char* kPanelUnitsControl =
    "Sorry, the K470 conditioner library gave channel %d the units \"%s\", which hold a control "
    "character (a settings file cannot keep one); the channel keeps its units \"%s\"";

// Units that the conditioner library gave a channel that are not UTF-8 text (an 8-bit
// encoding's bytes): the channel, the units given (shown as above), the units it keeps.
inline constexpr const char* kPanelUnitsNotUtf8 =
    "Sorry, the K470 conditioner library gave channel %d the units \"%s\", which are not UTF-8 "
    "text (a settings file cannot keep them); the channel keeps its units \"%s\"";

// --apply: a channel whose conditioner did not take its record. %d: channel, then the code.
inline constexpr const char* kChannelRefused =
    "Sorry, channel %d did not take its K470 settings (code %d)";

// Settings files on a shared or odd machine. %s takes the settings file's path.
inline constexpr const char* kSettingsInUse =
    "Sorry, your K470 settings %s are in use by another run of ctlk470; close that one first "
    "(this run ends and leaves them alone)";
// %s: the settings file's path, then the lock file's path (and the system's reason).
inline constexpr const char* kSettingsLockPlanted =
    "Sorry, your K470 settings %s cannot be locked against other runs of ctlk470: %s is not a "
    "lock file (a link, FIFO or folder that someone put there), so this run ends and leaves "
    "them alone";
inline constexpr const char* kCannotLockSettings =
    "Sorry, your K470 settings %s cannot be locked against other runs of ctlk470 (%s: %s), so "
    "this run ends and leaves them alone";
inline constexpr const char* kSettingsNotRegular =
    "Sorry, %s is not a regular file, so your K470 settings are neither read from it nor saved "
    "to it";
inline constexpr const char* kLegacyNotRegular =
    "Sorry, %s is not a regular file, so your older K470 settings are not imported from it";
inline constexpr const char* kSettingsStrangersLink =
    "Sorry, %s is a link that another user made in a shared folder, so your K470 settings are "
    "neither read from it nor saved to it";

// Changes by scripts (--set, --import, --undo) and the previous settings kept as NAME~.
// %s takes a path, then (where there are two) the system's error text.
inline constexpr const char* kImportUnreadable =
    "Sorry, the K470 settings to import cannot be read from %s (%s); nothing was changed";
inline constexpr const char* kBackupNotRegular =
    "Sorry, %s is not a regular file, so your previous K470 settings are not kept in it (it is "
    "left alone)";
inline constexpr const char* kBackupStrangersLink =
    "Sorry, %s is a link that another user made in a shared folder, so your previous K470 "
    "settings are not kept in it (it is left alone)";
inline constexpr const char* kBackupFailed =
    "Sorry, your previous K470 settings could not be kept as %s (%s)";
inline constexpr const char* kNoBackup =
    "Sorry, there are no previous K470 settings to go back to (no %s)";
inline constexpr const char* kChangeOfUnreadable =
    "Sorry, your K470 settings %s cannot be read, so this change is not made (it would put "
    "defaults in place of every other setting); nothing was changed";
inline constexpr const char* kUndoFailed =
    "Sorry, going back to your previous K470 settings %s failed (%s); nothing was changed";

// Settings that cannot be read are neither listed nor sent (--list, --apply); %s: the path.
inline constexpr const char* kListOfUnreadable =
    "Sorry, your K470 settings %s cannot be read, so they are not listed";
inline constexpr const char* kApplyOfUnreadable =
    "Sorry, your K470 settings %s cannot be read, so nothing was sent to the conditioners";
// %s: the backup's path, then the command that puts it back.
inline constexpr const char* kBackupHint =
    "your previous K470 settings are in %s; \"%s\" puts them back";
// The same when the settings' name holds no regular file. %s: the backup, the settings' name,
// the command.
inline constexpr const char* kBackupHintOnceRemoved =
    "your previous K470 settings are in %s; once %s is removed, \"%s\" puts them back";
// --undo. %s: the backup's path.
inline constexpr const char* kUndoOfUnreadable =
    "Sorry, your previous K470 settings %s cannot be read as settings, so they are not put "
    "back; nothing was changed";
inline constexpr const char* kBackupStrangersFile =
    "Sorry, %s belongs to another user, so it is not taken as your previous K470 settings; "
    "nothing was changed";

// The lines after a message of the system: what it means here.
// %s: the settings file, then why it cannot be read or written.
inline constexpr const char* kDetailSettingsFile = "the settings file is %s: %s";
inline constexpr const char* kDetailSettingsFileOnly = "the settings file is %s";
// %s: the library's file name, then where it was looked for and why each place failed.
inline constexpr const char* kDetailLibrary = "QORCOND.DLL is %s here, looked for in: %s";
// %s: the library's file name; %d and %s: the type it reports and its name.
inline constexpr const char* kDetailLibraryType =
    "QORCOND.DLL is %s here; the one loaded drives conditioners of type %d (%s), not 1 (QOR "
    "K470)";
inline constexpr const char* kDetailLibraryNoType =
    "QORCOND.DLL is %s here; the one loaded has no GetCondType entry point";
// %s: the library's file name.
inline constexpr const char* kDetailSerialLine =
    "the conditioner library %s reached no K470 here: check the conditioners' power and cable, "
    "and that this user may use their serial port (group dialout)";
// --set, --import: a refused channel. %d: the channel; %s: the settings file.
inline constexpr const char* kDetailKeptRefused = "channel %d keeps its previous settings in %s";
// A first panel run. %s: the settings file looked for.
inline constexpr const char* kDetailFirstRun =
    "a first run: there are no K470 settings yet (looked for %s); the panel starts from the "
    "defaults, saved when it closes";

// Notes on standard error that are no failure. No settings yet (%s: the settings file).
inline constexpr const char* kNoteNoSettingsList =
    "there are no K470 settings in %s yet; these are the defaults";
inline constexpr const char* kNoteNoSettingsChange =
    "there are no K470 settings in %s yet; the change starts from the defaults";
inline constexpr const char* kNoteNoSettingsApply =
    "there are no K470 settings in %s yet, so nothing was sent";

// --set, --import: the change was sent but could not be saved. %s: the settings file.
inline constexpr const char* kNoteSentBack =
    "the change is not saved, so the conditioners that took it get the settings in %s back";

// Notes on standard error that are no failure: the change is saved, but not sent.
inline constexpr const char* kNoteNoLibrary =
    "the settings are saved; nothing was sent (no conditioner library QORCOND.DLL found)";
inline constexpr const char* kNoteNoConditioner =
    "the settings are saved; nothing was sent to channel %d (it has no conditioner)";
inline constexpr const char* kNoteNoConditioners =
    "the settings are saved; nothing was sent (no channel has a conditioner)";

// The machine's settings folder, which one system group shares. %s: the settings file (or
// folder), then what is wrong with it, then the group's name (and, to let a user in, the
// group's and the user's names).
inline constexpr const char* kMachineGroupOnly =
    "Sorry, the K470 settings of this machine, %s, may be changed only by root and the members "
    "of group %s, so this run ends and leaves them alone; an administrator lets you in with "
    "\"usermod -aG %s %s\" (you then log in again), or use settings of your own with "
    "--settings FILE";
inline constexpr const char* kMachineFolderUnsafe =
    "Sorry, the machine's K470 settings folder %s is %s, so this run leaves the settings in it "
    "alone (it must be a folder of root's that only root and group %s may write)";
inline constexpr const char* kMachineFileRefused =
    "Sorry, %s is %s, so the machine's K470 settings are neither read from it nor saved to it "
    "(only a regular file of root's or of a member of group %s is taken there)";
// A note, no failure: %s the machine's settings file, then the user's own (twice).
inline constexpr const char* kNoteOwnSettings =
    "the machine's K470 settings %s are used, not your own %s (to use yours: ctlk470 --settings "
    "%s)";

}  // namespace app::msg
