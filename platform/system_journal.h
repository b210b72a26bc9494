// The system journal (systemd-journald), when the machine runs one: entries sent over its
// native socket, which records the sender's uid, pid and time itself (a sender cannot set
// those), and entries read back through journalctl.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// True when a journal takes entries on this machine (its socket is there).
bool JournalAvailable();

// Sends one entry: FIELD=value pairs (names of capitals, digits and '_', values of one line or
// several). False when there is no journal or it did not take the entry.
bool SendToJournal(const std::vector<std::pair<std::string, std::string>>& fields);

// The fields `wanted` (those an entry has) of every entry of the journal whose field `match`
// is matchValue, oldest first, as journalctl gives them; nothing when the journal cannot be
// read (no journal, no journalctl, a file of this machine's journal this process may not read:
// the entries of other users need group adm or systemd-journal). Values journalctl gives as
// bytes (not printable UTF-8) come as those bytes.
using JournalEntry = std::map<std::string, std::string>;
std::optional<std::vector<JournalEntry>> ReadJournalEntries(const std::string& match,
                                                            const std::string& matchValue,
                                                            const std::vector<std::string>& wanted);

// Test hooks: the socket entries go to, the program run to read them, and the folders of the
// journal's files (std::nullopt: the system's).
void SetJournalSocketForTesting(std::optional<std::string> path);
void SetJournalReaderForTesting(std::optional<std::string> path);
void SetJournalFoldersForTesting(std::optional<std::vector<std::string>> folders);

}  // namespace platform
