// Numbers and their texts whatever locale the process runs in. A maker's panel library that
// calls setlocale(LC_ALL, "") when it loads (GUI toolkits do) under a locale with a decimal
// comma must change no number the program writes or reads: not in the settings file, --list,
// --list --json, --set, --import, nor the messages; and the library keeps the locale it set.
//
// The locale is de_DE.UTF-8, made here with localedef into a folder that LOCPATH names: a
// machine without the locale sources (the "locales" package) fails these tests, it does not
// skip them. The first half works in this process, the second runs ctlk470 with a stand-in
// conditioner library that sets the locale at load (tests/cond/test_condlib.cpp), loaded by the
// program or, for the options that load no library, preloaded.
#include <gtest/gtest.h>
#include <locale.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/script_changes.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"
#include "settings/channel_fields.h"
#include "settings/conds_settings.h"
#include "tests/app/script_run_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "xml/xml.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::ReadLines;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr const char* kGerman = "de_DE.UTF-8";

// The folder that holds de_DE.UTF-8, made once per process; empty when localedef failed.
const std::string& LocaleFolder() {
  static TempDir dir;
  static const std::string folder = [] {
    std::string command = "localedef -i de_DE -f UTF-8 '" + dir.File(kGerman) + "' 2>&1";
    int status = std::system(command.c_str());
    bool made = status == 0 && std::filesystem::exists(dir.File(kGerman) + "/LC_NUMERIC");
    return made ? dir.Path() : std::string();
  }();
  return folder;
}

std::string Printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A record with a value that is no whole number in every real field, and every other field
// away from its default.
CONDCHAN EveryFieldNonIntegral() {
  CONDCHAN r(5.0);
  r.Scale = 0.000152587890625f * 1.5f;
  r.Offset = -0.25f;
  std::strcpy(r.Units, "\xC2\xB5V/m");
  r.Gain = 2.5f;
  r.Offs = 0.1f;
  r.Mode = 3;
  r.Source = -2;
  r.LFilt = 0.3f;
  r.HFilt = 12000.5f;
  r.LFSet = 1;
  r.HFSet = 4;
  const float feats[8] = {0.5f, -1e-07f, 3.25f, 1234.5678f, 1.4e-45f, -0.75f, 100000.5f, 7.125f};
  std::memcpy(r.Feat, feats, sizeof feats);
  return r;
}

// Every stored field of the two records, bit for bit.
void ExpectSameBits(const CONDCHAN& got, const CONDCHAN& want) {
  EXPECT_EQ(
      std::memcmp(&got.Scale, &want.Scale, offsetof(CONDCHAN, OnChan) - offsetof(CONDCHAN, Scale)),
      0);
  EXPECT_EQ(got.LFSet, want.LFSet);
  EXPECT_EQ(got.HFSet, want.HFSet);
  EXPECT_EQ(std::memcmp(got.Feat, want.Feat, sizeof got.Feat), 0);
}

// The conversions of this process with de_DE.UTF-8 set as a maker's library sets it.
class InProcessLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(LocaleFolder().empty())
        << "localedef cannot make " << kGerman << " (is the locales package installed?)";
    setenv("LOCPATH", LocaleFolder().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, kGerman), nullptr);
    // The locale is in force: the C library's own conversions now use a decimal comma.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ASSERT_EQ(Printed("%g", 0.5), "0,5");
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

TEST_F(InProcessLocaleTest, FormattedTextsAndTheXmlValuesUseADecimalPoint) {
  EXPECT_EQ(platform::FormatText("%g %.16g %f %d", 0.5, 0.1, -2.25, 7), "0.5 0.1 -2.250000 7");
  {
    platform::ClassicNumbers classic;
    EXPECT_EQ(Printed("%g", 0.5), "0.5");
  }
  // The locale the library set is left as it set it.
  EXPECT_EQ(Printed("%g", 0.5), "0,5");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), kGerman);

  XmlElement e(nullptr, "e");
  e.WriteDouble("d", 0.000152587890625);
  EXPECT_EQ(e.ReadString("d", ""), "0.000152587890625");
  EXPECT_EQ(e.ReadDouble("d", 9), 0.000152587890625);
  e.WriteString("t", "-1.5e-05");
  EXPECT_EQ(e.ReadDouble("t", 9), -1.5e-05);
  XmlAttribute a("a", "");
  a.SetFloat(0.5f);
  EXPECT_EQ(a.GetValue(), "0.500000");
  EXPECT_EQ(a.GetFloat(), 0.5f);
  a.SetFormatted("%.3f", 2.125);
  EXPECT_EQ(a.GetValue(), "2.125");
  a.SetValue("12.75");
  EXPECT_EQ(a.GetInt(), 12);
  EXPECT_EQ(a.GetFloat(), 12.75f);
}

// The settings file's values, --set's texts and --import's JSON: the record with every real
// field non-integral goes through each bit for bit, and the file's text is the one written in
// the "C" locale.
TEST_F(InProcessLocaleTest, SettingsSetAndImportKeepEveryBit) {
  CONDCHAN records[kChannelCount];
  for (CONDCHAN& r : records) r = CONDCHAN(kFullScale);
  records[4] = EveryFieldNonIntegral();

  auto written = [&] {
    XmlElement conds(nullptr, "Conds");
    EXPECT_EQ(settings::WriteCondsXml(&conds, kFullScale, records, kChannelCount), 0);
    std::string text;
    conds.Export(text, true, true, kMemoryText);
    return text;
  };
  std::string german = written();
  std::setlocale(LC_ALL, "C");
  std::string classic = written();
  std::setlocale(LC_ALL, kGerman);
  EXPECT_EQ(german, classic);
  EXPECT_EQ(german.find(','), std::string::npos) << german;
  EXPECT_NE(german.find("Scale=\"0.0002288818359375\""), std::string::npos) << german;

  XmlDocument doc(german, kLoadText);
  CONDCHAN back[kChannelCount];
  std::vector<settings::BadValue> bad;
  EXPECT_EQ(settings::ReadCondsXml(doc.GetRoot(), kFullScale, back, kChannelCount, &bad), 0);
  EXPECT_TRUE(bad.empty());
  ExpectSameBits(back[4], records[4]);
  EXPECT_STREQ(back[4].Units, records[4].Units);

  // --set texts as a person types them, and as %.9g writes each field.
  const CONDCHAN want = EveryFieldNonIntegral();
  app::SettingsChange change;
  std::vector<std::string> assignments;
  for (int f = 0; f < settings::kFieldCount; ++f) {
    if (settings::KindOf(f) != settings::FieldKind::kReal) continue;
    CONDCHAN one(kFullScale);
    settings::CopyField(one, want, f);
    float value = f == settings::kFieldScale    ? one.Scale
                  : f == settings::kFieldOffset ? one.Offset
                  : f == settings::kFieldGain   ? one.Gain
                  : f == settings::kFieldOffs   ? one.Offs
                  : f == settings::kFieldLFilt  ? one.LFilt
                  : f == settings::kFieldHFilt  ? one.HFilt
                                                : one.Feat[f - settings::kFieldFeat0];
    std::string text;
    {
      platform::ClassicNumbers classic;
      text = Printed("%.9g", value);
    }
    assignments.push_back(std::string(settings::FieldName(f)) + "=" + text);
  }
  ASSERT_EQ(app::ReadSetGroup("4", assignments, change), "");
  CONDCHAN set[kChannelCount];
  for (CONDCHAN& r : set) r = CONDCHAN(kFullScale);
  change.ApplyTo(set);
  EXPECT_EQ(std::memcmp(&set[4].Scale, &want.Scale, 8), 0);  // Scale, Offset
  EXPECT_EQ(std::memcmp(&set[4].Gain, &want.Gain, 8), 0);    // Gain, Offs
  EXPECT_EQ(std::memcmp(&set[4].LFilt, &want.LFilt, 8), 0);  // LFilt, HFilt
  EXPECT_EQ(std::memcmp(set[4].Feat, want.Feat, sizeof want.Feat), 0);

  // --import of the JSON that --list --json prints for the record.
  nlohmann::json features = nlohmann::json::array();
  for (float f : want.Feat) features.push_back(f);
  nlohmann::json channel = {
      {"channel", 4},          {"units", UnitsText(want)}, {"scale", want.Scale},
      {"offset", want.Offset}, {"gain", want.Gain},        {"offs", want.Offs},
      {"mode", want.Mode},     {"source", want.Source},    {"lfilt", want.LFilt},
      {"hfilt", want.HFilt},   {"lfset", want.LFSet},      {"hfset", want.HFSet},
      {"feat", features}};
  std::string json = nlohmann::json::array({channel}).dump(2);
  app::SettingsChange imported;
  ASSERT_EQ(app::ReadImportJson(json, imported), "");
  CONDCHAN in[kChannelCount];
  for (CONDCHAN& r : in) r = CONDCHAN(kFullScale);
  imported.ApplyTo(in);
  ExpectSameBits(in[4], want);
}

// Real runs of ctlk470. The "german" program sits beside the stand-in library that sets the
// locale at load (and is preloaded where the program loads no library); the "plain" one beside
// the same library without it. Both see channels 1, 2 and 5 fitted.
class LocaleRunTest : public ScriptRunFixture {
 protected:
  void SetUp() override {
    ScriptRunFixture::SetUp();
    ASSERT_FALSE(LocaleFolder().empty())
        << "localedef cannot make " << kGerman << " (is the locales package installed?)";
    std::filesystem::remove(m_bin + "/libqorcond.so");
    std::filesystem::copy_file(std::string(TEST_CONDLIB_DIR) + "/locale/libqorcond.so",
                               m_bin + "/libqorcond.so");
    m_plainBin = m_dir.File("plain");
    std::filesystem::create_directories(m_plainBin);
    std::filesystem::copy_file(std::string(TEST_BINARY_DIR) + "/ctlk470", m_plainBin + "/ctlk470");
    std::filesystem::copy_file(std::string(TEST_CONDLIB_DIR) + "/full/libqorcond.so",
                               m_plainBin + "/libqorcond.so");
  }
  // A run under the locale. preload: the stand-in is loaded before the program starts.
  ProgramResult German(std::vector<std::string> args, bool preload, const std::string& input = "",
                       std::vector<std::string> env = {}) {
    ProgramRun run = Run(std::move(args));
    run.env.push_back("LANG=" + std::string(kGerman));
    run.env.push_back("LOCPATH=" + LocaleFolder());
    if (preload) run.env.push_back("LD_PRELOAD=" + m_bin + "/libqorcond.so");
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.input = input;
    std::filesystem::remove(m_dir.File("calls.log"));
    ProgramResult result = RunProgram(run);
    // The stand-in did set the locale, with its decimal comma.
    std::vector<std::string> calls = ReadLines(m_dir.File("calls.log"));
    EXPECT_FALSE(calls.empty());
    if (!calls.empty()) {
      EXPECT_EQ(calls[0], "locale " + std::string(kGerman) + " decimal point ,");
    }
    return result;
  }
  ProgramResult Plain(std::vector<std::string> args, const std::string& input = "",
                      std::vector<std::string> env = {}) {
    ProgramRun run = Run(std::move(args));
    run.program = m_plainBin + "/ctlk470";
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.input = input;
    return RunProgram(run);
  }

  std::string m_plainBin;
};

// Two channels with a non-integral value in every real field, as --import takes them.
std::string ImportJson() {
  nlohmann::json list = nlohmann::json::array();
  for (int channel : {1, 2}) {
    CONDCHAN r = EveryFieldNonIntegral();
    r.Gain += static_cast<float>(channel);
    nlohmann::json features = nlohmann::json::array();
    for (float f : r.Feat) features.push_back(f);
    list.push_back({{"channel", channel},
                    {"units", UnitsText(r)},
                    {"scale", r.Scale},
                    {"offset", r.Offset},
                    {"gain", r.Gain},
                    {"offs", r.Offs},
                    {"mode", r.Mode},
                    {"source", r.Source},
                    {"lfilt", r.LFilt},
                    {"hfilt", r.HFilt},
                    {"lfset", r.LFSet},
                    {"hfset", r.HFSet},
                    {"feat", features}});
  }
  return list.dump(1);
}

TEST_F(LocaleRunTest, ImportListSetAndApplyGiveAndTakeTheSameTexts) {
  const std::string german = m_dir.File("german.datx");
  const std::string plain = m_dir.File("plain.datx");
  const std::string json = ImportJson();
  // --import into a new file: the note that it starts from the defaults, then saved.
  ProgramResult g = German({"--settings", german, "--import", "-"}, true, json);
  ProgramResult p = Plain({"--settings", plain, "--import", "-"}, json);
  EXPECT_EQ(g.status, p.status) << g.err;
  EXPECT_EQ(g.out, p.out);
  std::string gErr = g.err;  // the same but for the file's name
  for (size_t at = gErr.find(german); at != std::string::npos; at = gErr.find(german, at)) {
    gErr.replace(at, german.size(), plain);
  }
  EXPECT_EQ(gErr, p.err);
  const std::string saved = ReadFile(plain);
  ASSERT_NE(saved.find("Gain=\"3.5\""), std::string::npos) << saved;
  EXPECT_EQ(ReadFile(german), saved);

  // --list and --list --json: the same text; the JSON numbers are the records' floats.
  for (std::vector<std::string> list :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--list", "--json"}}) {
    list.insert(list.begin(), {"--settings", plain});
    g = German(list, true);
    p = Plain(list);
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(g.err, "");
    EXPECT_EQ(g.out, p.out);
  }
  nlohmann::json listed = nlohmann::json::parse(g.out);
  CONDCHAN want = EveryFieldNonIntegral();
  want.Gain += 2;
  EXPECT_EQ(listed[2]["scale"].get<double>(), static_cast<double>(want.Scale));
  EXPECT_EQ(listed[2]["gain"].get<double>(), 4.5);
  EXPECT_EQ(listed[2]["feat"][4].get<double>(), static_cast<double>(want.Feat[4]));

  // What --list --json printed, imported under the locale, saves the same file bit for bit.
  const std::string again = m_dir.File("again.datx");
  g = German({"--settings", again, "--import", "-"}, true, g.out);
  EXPECT_EQ(ReadFile(again), saved) << g.err;

  // --set with texts as a person types them.
  for (const std::string& file : {german, plain}) {
    std::vector<std::string> args = {"--settings", file,           "--set",        "5",
                                     "gain=0.5",   "offset=-1.25", "scale=0.0001", "feat3=1e-3"};
    ProgramResult r = file == german ? German(args, true) : Plain(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "channel 5: settings sent (gain 0.5, units \" Volt\")\n");
  }
  EXPECT_NE(ReadFile(plain).find("Gain=\"0.5\" Offs"), std::string::npos);
  EXPECT_EQ(ReadFile(german), ReadFile(plain));

  // --apply: the messages of the sends, after the library has set its locale.
  g = German({"--settings", german, "--apply"}, false);
  p = Plain({"--settings", plain, "--apply"});
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.out, p.out);
  EXPECT_NE(g.out.find("channel 2: settings sent (gain 4.5, units \"\xC2\xB5V/m\")"),
            std::string::npos)
      << g.out;
}

// The panel run: the library sets its locale when it is loaded, its panel reads a value in that
// locale ("0,75"), and the save after it writes the file the run without the locale writes.
TEST_F(LocaleRunTest, APanelRunSavesWhatItSavesWithoutTheLocale) {
  const std::string german = m_dir.File("german.datx");
  const std::string plain = m_dir.File("plain.datx");
  const std::string json = ImportJson();
  ASSERT_EQ(Plain({"--settings", german, "--import", "-"}, json).status, 0);
  ASSERT_EQ(Plain({"--settings", plain, "--import", "-"}, json).status, 0);
  ProgramResult g = German({"--settings", german}, false, "", {"QORCOND_TEST_MENU_GAIN=0,75"});
  ProgramResult p = Plain({"--settings", plain}, "", {"QORCOND_TEST_MENU_GAIN=0.75"});
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(p.status, 0) << p.err;
  const std::string saved = ReadFile(plain);
  EXPECT_NE(saved.find("Gain=\"0.75\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("Scale=\"0.0002288818359375\""), std::string::npos) << saved;
  EXPECT_EQ(ReadFile(german), saved);
}

// Settings saved by a run that took a decimal comma from its library (before this was mended)
// are read as the numbers they meant, the user is told once, and the next save writes them
// right: the file the program writes for those records, byte for byte.
TEST_F(LocaleRunTest, SettingsSavedWithDecimalCommasAreReadAsMeantAndSavedRight) {
  const std::string right = ReadFile(std::string(TEST_DATA_DIR) + "/settings_written.datx");
  // The same file as such a run wrote it: every decimal point of a number a comma.
  std::string commas = right;
  int changed = 0;
  for (size_t i = 1; i + 1 < commas.size(); ++i) {
    if (commas[i] == '.' && std::isdigit(static_cast<unsigned char>(commas[i - 1])) &&
        std::isdigit(static_cast<unsigned char>(commas[i + 1]))) {
      commas[i] = ',';
      ++changed;
    }
  }
  ASSERT_GT(changed, 10);
  const std::string right_file = m_dir.File("right.datx");
  const std::string comma_file = m_dir.File("commas.datx");
  WriteFile(right_file, right);
  WriteFile(comma_file, commas);

  ProgramResult listed = Plain({"--settings", comma_file, "--list", "--json"});
  EXPECT_EQ(listed.status, 0);  // read as they were meant: said, but no failure
  EXPECT_EQ(listed.out, Plain({"--settings", right_file, "--list", "--json"}).out);
  std::vector<std::string> lines;
  for (size_t at = 0; at < listed.err.size();) {
    size_t end = listed.err.find('\n', at);
    lines.push_back(listed.err.substr(at, end - at));
    at = end == std::string::npos ? listed.err.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 1u) << listed.err;
  EXPECT_EQ(lines[0].rfind("ctlk470: Sorry, your K470 settings hold numbers saved with a decimal "
                           "comma (channel 0's Scale \"0,1000000014901161\", channel 0's Offset "
                           "\"-2,5\", channel 0's Offs \"0,001000000047497451\", ",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find(", channel 31's Feat7 \"8,125\"); they are read as the numbers they "
                          "meant, and the next save writes them with a decimal point"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(ReadFile(comma_file), commas);  // a load only reads

  // A panel run under the locale saves them right.
  ProgramResult run = German({"--settings", comma_file}, false);
  EXPECT_NE(run.err.find("decimal comma"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(comma_file), right);
  listed = Plain({"--settings", comma_file, "--list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
}

// The settings file the program writes for a set of records (tests/data/settings_written.*),
// written under the locale: byte for byte what it is without it.
TEST_F(LocaleRunTest, TheSettingsFileIsTheSameByteForByte) {
  const std::string fixture = ReadFile(std::string(TEST_DATA_DIR) + "/settings_written.datx");
  const std::string input = ReadFile(std::string(TEST_DATA_DIR) + "/settings_written.json");
  const std::string file = m_dir.File("written.datx");
  ProgramResult g = German({"--settings", file, "--import", "-"}, true, input);
  EXPECT_EQ(g.status, 0) << g.err;  // a new file: started from the defaults
  EXPECT_EQ(ReadFile(file), fixture);
}

}  // namespace
