// The simulated conditioner library's state: which channels have a conditioner, what each
// conditioner was last sent, and the value lists a K470 accepts.
#pragma once

#include <array>
#include <string>

#include "cond/condchan.h"

namespace sim {

struct SimState {
  std::array<bool, kChannelCount> fitted{};
  std::array<CONDCHAN, kChannelCount> sent;  // settings held by each conditioner
  int initCode = 0;
  bool initialised = false;
};

SimState& State();

// Reads QORCOND_SIM_CHANNELS (e.g. "0-7,12"; default "0-7") and QORCOND_SIM_INIT.
void ConfigureFromEnvironment();

// The gain steps and filter values the simulated K470 can take; the index in a filter list is
// its setting code.
inline constexpr float kGainSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
inline constexpr float kLowFilters[] = {0, 0.1f, 1, 10};                    // Hz, 0 = off
inline constexpr float kHighFilters[] = {0, 10, 100, 1000, 10000, 100000};  // Hz, 0 = off
inline constexpr int kModeCount = 4;    // 0 DC, 1 AC, 2 ICP, 3 bridge
inline constexpr int kSourceCount = 4;  // 0 input A, 1 input B, 2 differential, 3 ground

// Changes one field of a record, checking the value. Returns an empty text on success, else
// why the value was refused (the record is then unchanged). Field names are those of "list".
std::string SetField(CONDCHAN& record, const std::string& field, const std::string& value);

// Why a K470 refuses the whole record (the first field it cannot take), or an empty text when
// it takes it: the checks of SetField on every field, and each filter's value the one of its
// setting code.
std::string CheckRecord(const CONDCHAN& record);

// The field names in display order.
extern const char* const kFieldNames[];
extern const int kFieldNameCount;

// One field's value as text.
std::string FieldText(const CONDCHAN& record, const std::string& field);

// Sends a record to channel's conditioner (what SetCondChan does).
void SendToConditioner(int channel, const CONDCHAN& record);

// True when the terminal named by TERM is one the full-screen panel can drive: known to the
// terminal database and able to move the cursor.
bool TerminalIsKnown();

// The two panels: line commands on standard input, or the full-screen one on a terminal.
int RunLinePanel(CONDCHAN* records, int count);
int RunScreenPanel(CONDCHAN* records, int count);

}  // namespace sim
