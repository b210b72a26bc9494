// The control panel's line-command mode, for scripts and for standard input that is not a
// terminal: list, show CHANNEL, set CHANNEL FIELD VALUE, help, quit; end of input, Ctrl-C,
// SIGTERM and a hang-up close it as quit does.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "sim/panel_signals.h"
#include "sim/sim_state.h"

namespace sim {
namespace {

const char* const kLineHelp =
    "commands:\n"
    "  list                       one line per channel that has a conditioner\n"
    "  show CHANNEL               every field of one channel\n"
    "  set CHANNEL FIELD VALUE    change one field (units scale offset gain offs mode\n"
    "                             source lfilt hfilt lfset hfset feat0..feat7)\n"
    "  help                       this text\n"
    "  quit                       close the panel (so does the end of input)\n";

// A channel's line: its units and the settings a K470 is set by, each filter with its code.
void PrintRow(int channel, const CONDCHAN& r) {
  std::printf("%2d ", channel);
  for (int field :
       {kFieldUnits, kFieldScale, kFieldOffset, kFieldGain, kFieldOffs, kFieldMode, kFieldSource}) {
    const char* quote = field == kFieldUnits ? "\"" : "";
    std::printf(" %s=%s%s%s", kChannelFields[field].name, quote, FieldText(r, field).c_str(),
                quote);
  }
  for (auto [filter, code] : {std::pair{kFieldLFilt, kFieldLFSet}, {kFieldHFilt, kFieldHFSet}}) {
    std::printf(" %s=%s/%s", kChannelFields[filter].name, FieldText(r, filter).c_str(),
                FieldText(r, code).c_str());
  }
  std::printf("\n");
}

void Error(const std::string& text) { std::fprintf(stdout, "error: %s\n", text.c_str()); }

// A channel argument that names a fitted channel among the records, or -1 after reporting.
int ParseChannel(const std::string& text, int count) {
  char* end;
  long channel = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || channel < 0 || channel >= count || channel >= kChannelCount) {
    Error("'" + text + "' is not a channel number (0 to " + std::to_string(count - 1) + ")");
    return -1;
  }
  if (!State().fitted[static_cast<size_t>(channel)]) {
    Error("channel " + text + " has no conditioner");
    return -1;
  }
  return static_cast<int>(channel);
}

}  // namespace

int RunLinePanel(CONDCHAN* records, int count) {
  CloseOnSignals closeOnSignals;
  std::string line;
  while (std::fflush(stdout), !CloseOnSignals::ClosingRequested() && std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    if (!(in >> command)) continue;
    if (command == "quit" || command == "exit") break;
    if (command == "help") {
      std::fputs(kLineHelp, stdout);
    } else if (command == "list") {
      for (int c = 0; c < count && c < kChannelCount; ++c) {
        if (State().fitted[static_cast<size_t>(c)]) PrintRow(c, records[c]);
      }
    } else if (command == "show") {
      std::string channelText, extra;
      if (!(in >> channelText) || (in >> extra)) {
        Error("usage: show CHANNEL");
        continue;
      }
      int c = ParseChannel(channelText, count);
      if (c < 0) continue;
      for (int f = 0; f < kFieldCount; ++f) {
        std::printf("%-7s %s\n", kChannelFields[f].name, FieldText(records[c], f).c_str());
      }
    } else if (command == "set") {
      std::string channelText, field, value, extra;
      if (!(in >> channelText >> field)) {
        Error("usage: set CHANNEL FIELD VALUE");
        continue;
      }
      // The value is the rest of the line, so units may hold blanks (" Volt").
      std::getline(in, value);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      } else if (value.empty() && FindChannelField(field) != kFieldUnits) {
        Error("usage: set CHANNEL FIELD VALUE");
        continue;
      }
      int c = ParseChannel(channelText, count);
      if (c < 0) continue;
      CONDCHAN changed = records[c];
      std::string why = SetField(changed, field, value);
      if (!why.empty()) {
        Error(why);
        continue;
      }
      records[c] = changed;
      SendToConditioner(c, changed);
      std::printf("ok\n");
    } else {
      Error("unknown command '" + command + "' (try help)");
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace sim
