// The settings history read whole, as every changing run reads it under its lock before it
// goes on (the state worked out from every record, an open save judged): histories of one
// thousand to a hundred thousand change records, a year or more of a busy lab's saves.
#include <benchmark/benchmark.h>

#include <string>

#include "app/settings_history.h"
#include "cond/condchan.h"
#include "settings/channel_fields.h"

namespace {

// A history of `changes` records, four to a save, each save with its outcome; the settings
// the last save leaves.
std::string MakeHistory(int changes, app::SettingsValues& settings) {
  CONDCHAN records[kChannelCount];
  for (CONDCHAN& r : records) r = CONDCHAN(5.0);
  settings = app::ValuesOf(records);
  std::string state = "[";
  for (int c = 0; c < kChannelCount; ++c) {
    state += c ? ",{" : "{";
    for (int f = 0; f < settings::kFieldCount; ++f) {
      state += std::string(f ? "," : "") + "\"" + settings::FieldName(f) +
               "\":" + settings[static_cast<size_t>(c * settings::kFieldCount + f)];
    }
    state += "}";
  }
  state += "]";
  const std::string who = R"("time":"2027-01-04T18:00:00Z","user":"k470member","uid":64101)";
  std::string text =
      app::HistoryLine(R"({"save":0,)" + who + R"(,"run":"start","state":)" + state + "}");
  int save = 0;
  for (int i = 0; i < changes; ++i) {
    if (i % 4 == 0) ++save;
    int channel = i % kChannelCount;
    const std::string old =
        settings[static_cast<size_t>(channel * settings::kFieldCount + settings::kFieldGain)];
    std::string now = std::to_string(i % 1000 + 1) + ".0";
    settings[static_cast<size_t>(channel * settings::kFieldCount + settings::kFieldGain)] = now;
    text += app::HistoryLine("{\"save\":" + std::to_string(save) + "," + who +
                             R"(,"run":"set","channel":)" + std::to_string(channel) +
                             R"(,"field":"gain","old":)" + old + ",\"new\":" + now + "}");
    if (i % 4 == 3) {
      text += app::HistoryLine("{\"save\":" + std::to_string(save) + "," + who +
                               R"(,"outcome":"saved"})");
    }
  }
  return text;
}

void HistoryRead(benchmark::State& state) {
  app::SettingsValues settings;
  const std::string text = MakeHistory(static_cast<int>(state.range(0)), settings);
  for (auto _ : state) {
    app::HistoryText read = app::ReadHistoryText(text, &settings);
    if (read.state != settings) state.SkipWithError("the state read is not the settings");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(HistoryRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
