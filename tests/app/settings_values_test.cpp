// The settings file as real ctlk470 runs write and read it: the file written for a set of
// records, byte for byte as a fixture holds it; stored numbers that do not fit their field;
// units with control characters, wherever they come from; a file in a declared 8-bit encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/app/script_run_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::WriteFile;

std::string Data(const std::string& name) {
  return ReadFile(std::string(TEST_DATA_DIR) + "/" + name);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// True when the text holds a control byte other than a line break, or a C1 control character.
bool HasControlCharacter(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      return true;
    }
  }
  return false;
}

// True when the bytes are well-formed UTF-8.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

class SettingsValuesTest : public ScriptRunFixture {
 protected:
  ProgramResult Go(std::vector<std::string> args, const std::string& input = "",
                   std::vector<std::string> env = {}) {
    ProgramRun run = Run(std::move(args));
    run.input = input;
    run.env.insert(run.env.end(), env.begin(), env.end());
    return RunProgram(run);
  }
  nlohmann::json ListJson(const std::string& file) {
    ProgramResult listed = Go({"--settings", file, "--list", "--json"});
    return nlohmann::json::parse(listed.out);
  }
};

// The file the program writes for a set of records stays what it wrote when the fixture was
// made: every field away from its default on some channel, reals that float rounding shows,
// the largest and a subnormal float, escaped and two-byte units, empty units, a channel that
// differs from the default only in Source; and the file of all defaults. --list --json of it,
// imported again, and a panel run that changes nothing write it again byte for byte.
TEST_F(SettingsValuesTest, TheSettingsFileIsWrittenByteForByteAsTheFixtureHoldsIt) {
  const std::string fixture = Data("settings_written.datx");
  const std::string file = m_dir.File("written.datx");
  ProgramResult result = Go({"--settings", file, "--import", "-"}, Data("settings_written.json"));
  EXPECT_EQ(result.status, 0) << result.err;  // a new file: started from the defaults
  EXPECT_EQ(ReadFile(file), fixture);

  const std::string defaults = m_dir.File("defaults.datx");
  Go({"--settings", defaults, "--set", "0", "gain=1"});
  EXPECT_EQ(ReadFile(defaults), Data("settings_written_defaults.datx"));

  ProgramResult listed = Go({"--settings", file, "--list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string again = m_dir.File("again.datx");
  Go({"--settings", again, "--import", "-"}, listed.out);
  EXPECT_EQ(ReadFile(again), fixture);

  result = Go({"--settings", again});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(again), fixture);
  EXPECT_EQ(ReadFile(again + "~"), fixture);
}

// Stored numbers that do not fit their field keep what the reading rules give them, and each
// such text is reported once, with its channel and field; a save then writes the values read,
// and the next run has nothing to report.
TEST_F(SettingsValuesTest, NumbersThatDoNotFitAreReportedOnceWithChannelAndField) {
  WriteFile(m_file,
            "<QORResources><Conds Count=\"2\">"
            "<c id=\"2\" Mode=\"99999\" Source=\"1.5\" Gain=\"10 dB\" Offset=\"0.5\"/>"
            "<c id=\"5\" LFSet=\"\" Feat3=\"2.5x\" HFSet=\"7\"/>"
            "</Conds></QORResources>");
  ProgramResult listed = Go({"--list", "--json"});
  EXPECT_EQ(listed.status, 1);
  const std::string sorry = "ctlk470: Sorry, channel ";
  EXPECT_EQ(Lines(listed.err),
            (std::vector<std::string>{
                sorry + "2's Gain in your K470 settings is \"10 dB\", which is not a plain number "
                        "within the range of a float; it is read as 10",
                sorry + "2's Mode in your K470 settings is \"99999\", which is not a whole number "
                        "from -32768 to 32767; it is read as -31073",
                sorry + "2's Source in your K470 settings is \"1.5\", which is not a whole number "
                        "from -32768 to 32767; it is read as 1",
                sorry + "5's LFSet in your K470 settings is \"\", which is not a whole number "
                        "from -32768 to 32767; it is read as 0",
                sorry + "5's Feat3 in your K470 settings is \"2.5x\", which is not a plain number "
                        "within the range of a float; it is read as 2.5",
            }));
  nlohmann::json channels = nlohmann::json::parse(listed.out);
  EXPECT_EQ(channels[2]["mode"], -31073);
  EXPECT_EQ(channels[2]["source"], 1);
  EXPECT_EQ(channels[2]["gain"], 10.0);
  EXPECT_EQ(channels[2]["offset"], 0.5);
  EXPECT_EQ(channels[5]["lfset"], 0);
  EXPECT_EQ(channels[5]["hfset"], 7);
  EXPECT_EQ(channels[5]["feat"][3], 2.5);

  // A change of another channel saves the values as read, reported once more on the way.
  ProgramResult set = Go({"--set", "7", "gain=2"});
  std::vector<std::string> lines = Lines(set.err);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("ctlk470: Sorry", 0) == 0; }),
            5)
      << set.err;
  std::string saved = ReadFile(m_file);
  EXPECT_NE(saved.find("Gain=\"10\" Offs=\"0\" Mode=\"-31073\" Source=\"1\""), std::string::npos)
      << saved;
  listed = Go({"--list", "--json"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(nlohmann::json::parse(listed.out)[2], channels[2]);
}

// A channel written twice in the file (a hand edit that copied a line and changed the copy) is
// read from its last element; what the element before it held is neither taken nor reported,
// and the values of the one taken are reported once each.
TEST_F(SettingsValuesTest, AChannelWrittenTwiceIsReportedAsItIsRead) {
  std::string fiveCopies;
  for (int i = 0; i < 5; ++i) fiveCopies += "<c id=\"2\" Mode=\"1.5\" Gain=\"5\"/>";
  struct Case {
    const char* name;
    std::string channels;  // the "c" elements
    std::vector<std::string> reported;
    double gain;  // channel 2's, as listed
  } cases[] = {
      {"the first bad, the second good",
       "<c id=\"2\" Mode=\"1.5\" Units=\"&#27;\" Gain=\"0,5\"/><c id=\"2\" Gain=\"2\"/>",
       {},
       2},
      {"both bad",
       "<c id=\"2\" Mode=\"1.5\"/><c id=\"3\" Gain=\"10 dB\"/><c id=\"2\" Mode=\"2.5\"/>",
       {"3's Gain in your K470 settings is \"10 dB\", which is not a plain number within the "
        "range of a float; it is read as 10",
        "2's Mode in your K470 settings is \"2.5\", which is not a whole number from -32768 to "
        "32767; it is read as 2"},
       1},
      {"five copies of one line",
       fiveCopies,
       {"2's Mode in your K470 settings is \"1.5\", which is not a whole number from -32768 to "
        "32767; it is read as 1"},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_file, "<QORResources><Conds Count=\"2\">" + c.channels + "</Conds></QORResources>");
    ProgramResult listed = Go({"--list", "--json"});
    std::vector<std::string> want;
    for (const std::string& r : c.reported) want.push_back("ctlk470: Sorry, channel " + r);
    EXPECT_EQ(Lines(listed.err), want);
    EXPECT_EQ(listed.status, want.empty() ? 0 : 1);
    EXPECT_EQ(nlohmann::json::parse(listed.out)[2]["gain"], c.gain);
  }
}

// Units with a control character are refused wherever they come in: from the file (reported
// with channel and field, the default kept), from the library's panel and from its SetCondChan
// (the channel keeps its units), from --set and --import (the run changes nothing). No run
// writes a control character to the terminal, and every save stays XML.
TEST_F(SettingsValuesTest, UnitsWithControlCharactersAreRefusedWhereverTheyComeIn) {
  WriteFile(m_file,
            "<QORResources><Conds Count=\"2\">"
            "<c id=\"2\" Units=\"m&#27;[2J\" Gain=\"4\"/><c id=\"5\" Units=\"mm\"/>"
            "</Conds></QORResources>");
  ProgramResult listed = Go({"--list"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_FALSE(HasControlCharacter(listed.out)) << listed.out;
  EXPECT_FALSE(HasControlCharacter(listed.err)) << listed.err;
  EXPECT_EQ(
      listed.err,
      "ctlk470: Sorry, channel 2's Units in your K470 settings are \"m\\x1B[2J\", which hold a "
      "control character (a settings file cannot keep one); they keep their default value\n");
  EXPECT_NE(listed.out.find("\n2   Volts   "), std::string::npos) << listed.out;
  EXPECT_EQ(ListJson(m_file)[2]["gain"], 4.0);

  // The panel gives every fitted channel (1, 2, 5) units with an escape sequence.
  ProgramResult panel = Go({}, "", {"QORCOND_TEST_MENU_UNITS=\x1B]0;x\x07"});
  EXPECT_FALSE(HasControlCharacter(panel.err)) << panel.err;
  for (const char* kept : {"1 the units \"\\x1B]0;x\\x07\", which hold a control character (a "
                           "settings file cannot keep one); the channel keeps its units \" Volt\"",
                           "2 the units \"\\x1B]0;x\\x07\", which hold a control character (a "
                           "settings file cannot keep one); the channel keeps its units \"Volts\"",
                           "5 the units \"\\x1B]0;x\\x07\", which hold a control character (a "
                           "settings file cannot keep one); the channel keeps its units \"mm\""}) {
    EXPECT_NE(panel.err.find("ctlk470: Sorry, the K470 conditioner library gave channel " +
                             std::string(kept) + "\n"),
              std::string::npos)
        << panel.err;
  }
  std::string saved = ReadFile(m_file);
  EXPECT_EQ(saved.find('\x1B'), std::string::npos) << saved;
  // The same when the panel fails after it gave them (the records are saved all the same).
  panel = Go({}, "", {"QORCOND_TEST_MENU_UNITS=a\tb", "QORCOND_TEST_THROW=panel failed"});
  EXPECT_NE(panel.err.find("panel failed"), std::string::npos) << panel.err;
  EXPECT_NE(panel.err.find("gave channel 5 the units \"a\\x09b\""), std::string::npos) << panel.err;
  EXPECT_EQ(ReadFile(m_file).find("a\tb"), std::string::npos);
  nlohmann::json channels = ListJson(m_file);
  EXPECT_EQ(channels[1]["units"], " Volt");
  EXPECT_EQ(channels[2]["units"], "Volts");
  EXPECT_EQ(channels[5]["units"], "mm");

  // SetCondChan gives a C1 control character (U+009B, a terminal's CSI): --apply neither keeps
  // nor prints it.
  ProgramResult applied = Go({"--apply"}, "",
                             {"QORCOND_TEST_SET_UNITS=\xC2\x9B"
                              "2J"});
  EXPECT_FALSE(HasControlCharacter(applied.out)) << applied.out;
  EXPECT_FALSE(HasControlCharacter(applied.err)) << applied.err;
  EXPECT_NE(applied.out.find("channel 5: settings sent (gain 1, units \"mm\")"), std::string::npos)
      << applied.out;
  EXPECT_NE(applied.err.find("gave channel 5 the units \"\\u009B2J\""), std::string::npos)
      << applied.err;

  // --set and --import refuse them before anything is touched.
  const std::string before = ReadFile(m_file);
  for (const std::string& units :
       {std::string("a\x1B"), std::string("\xC2\x85V"), std::string("a\tb")}) {
    EXPECT_EQ(Go({"--set", "3", "units=" + units}).status, 64);
    nlohmann::json import = nlohmann::json::array({{{"channel", 3}, {"units", units}}});
    EXPECT_EQ(Go({"--import", "-"}, import.dump()).status, 64);
  }
  EXPECT_EQ(ReadFile(m_file), before);
}

// A settings file declared in another 8-bit encoding is read converted, as the XML library
// reads files, and saved as UTF-8.
TEST_F(SettingsValuesTest, ASettingsFileInAnotherEncodingIsReadConvertedAndSavedAsUtf8) {
  struct Case {
    const char* encoding;
    std::string stored;  // the units' bytes in that encoding
    std::string units;   // in UTF-8
  } cases[] = {
      {"ISO-8859-1", "\xB5V", "\xC2\xB5V"},
      {"iso-8859-1",
       "\xB0"
       "C",
       "\xC2\xB0"
       "C"},
      {"windows-1252", "\x80/m", "\xE2\x82\xAC/m"},
      {"ISO-8859-15", "\xA4", "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    WriteFile(m_file, std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                          "\"?>\r\n<QORResources><Conds Count=\"1\"><c id=\"2\" Units=\"" +
                          c.stored + "\" Gain=\"3\"/></Conds></QORResources>");
    ProgramResult listed = Go({"--list", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    nlohmann::json channels = nlohmann::json::parse(listed.out);
    EXPECT_EQ(channels[2]["units"], c.units);
    EXPECT_EQ(channels[2]["gain"], 3.0);

    ProgramResult set = Go({"--set", "4", "gain=2"});
    EXPECT_EQ(set.status, 0) << set.err;
    std::string saved = ReadFile(m_file);
    EXPECT_TRUE(IsUtf8(saved)) << saved;
    EXPECT_EQ(saved.find("encoding"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Units=\"" + c.units + "\""), std::string::npos) << saved;
    EXPECT_EQ(ListJson(m_file)[2], channels[2]);
  }
}

// Units that are not UTF-8 text (the bytes of an 8-bit encoding) are never saved, so the file
// stays UTF-8 and XML: from a file that does not declare its encoding (an old editor's "\xB5V")
// they are reported and the field keeps its default; from the library's panel or SetCondChan
// the channel keeps the units it had.
TEST_F(SettingsValuesTest, UnitsThatAreNotUtf8AreNeverSaved) {
  const std::string sorry = "ctlk470: Sorry, ";
  const std::string kept =
      "which are not UTF-8 text (a settings file cannot keep them); the "
      "channel keeps its units ";
  struct Case {
    const char* name;
    std::string file;  // the settings before the run
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string reported;  // a line on standard error
    std::string units2;    // channel 2's afterwards, as --list --json gives them
  } cases[] = {
      {"a file without a declaration, --list",
       "<QORResources><Conds Count=\"1\"><c id=\"2\" Units=\"\xB5V\" Gain=\"3\"/></Conds>"
       "</QORResources>",
       {"--list"},
       {},
       sorry + "channel 2's Units in your K470 settings are \"\\xB5V\", which are not UTF-8 "
               "text (a file in another encoding names it in its XML declaration, as "
               "encoding=\"ISO-8859-1\"); they keep their default value",
       "Volts"},
      {"a file without a declaration, --set of another channel",
       "<?xml version=\"1.0\"?><QORResources><Conds Count=\"1\"><c id=\"2\" Units=\"m\xB0"
       "\" Gain=\"3\"/></Conds></QORResources>",
       {"--set", "4", "gain=2"},
       {},
       sorry + "channel 2's Units in your K470 settings are \"m\\xB0\"",
       "Volts"},
      {"the panel",
       "<QORResources><Conds Count=\"1\"><c id=\"2\" Units=\"mV\"/></Conds></QORResources>",
       {},
       {"QORCOND_TEST_MENU_UNITS=\xB5V"},
       sorry + "the K470 conditioner library gave channel 2 the units \"\\xB5V\", " + kept +
           "\"mV\"",
       "mV"},
      {"SetCondChan, --apply",
       "<QORResources><Conds Count=\"1\"><c id=\"2\" Units=\"mV\"/></Conds></QORResources>",
       {"--apply"},
       {"QORCOND_TEST_SET_UNITS=\xE9\xE9"},
       sorry + "the K470 conditioner library gave channel 2 the units \"\\xE9\\xE9\", " + kept +
           "\"mV\"",
       "mV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(m_file, c.file);
    ProgramResult result = Go(c.args, "", c.env);
    EXPECT_EQ(result.status, 1);
    std::vector<std::string> lines = Lines(result.err);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(c.reported, 0) == 0;
    })) << result.err;
    EXPECT_TRUE(IsUtf8(result.out)) << result.out;
    EXPECT_TRUE(IsUtf8(result.err)) << result.err;
    std::string saved = ReadFile(m_file);
    if (c.args == std::vector<std::string>{"--list"}) {
      EXPECT_EQ(saved, c.file);  // a run that saves nothing leaves the file as it was
    } else {
      EXPECT_TRUE(IsUtf8(saved)) << saved;
    }
    EXPECT_EQ(ListJson(m_file)[2]["units"], c.units2);
  }
}

}  // namespace
