// --import: the JSON form of --list --json read back, with the place of every fault.
//
// The text is read as a stream of events (nlohmann's SAX interface), so that each value is
// checked where it stands and a fault is reported with its line and column; the parser's own
// faults come with the place where it stopped.
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/script_changes.h"
#include "platform/number_locale.h"
#include "settings/channel_fields.h"

namespace app {
namespace {

constexpr const char* kChannelKey = "channel";
constexpr const char* kFeatKey = "feat";
constexpr size_t kFeatCount = sizeof(CONDCHAN::Feat) / sizeof(float);

// A character iterator that tells how far the parser has read.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char* start, size_t* consumed)
      : m_at(at), m_start(start), m_consumed(consumed) {}
  reference operator*() const { return *m_at; }
  CountingIterator& operator++() {
    ++m_at;
    *m_consumed = static_cast<size_t>(m_at - m_start);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }
  bool operator!=(const CountingIterator& other) const { return m_at != other.m_at; }

 private:
  const char* m_at;
  const char* m_start;
  size_t* m_consumed;
};

using Json = nlohmann::json;

class ImportReader : public nlohmann::json_sax<Json> {
 public:
  ImportReader(std::string_view text, SettingsChange& change) : m_text(text), m_change(change) {}

  std::string Read() {
    m_consumed = 0;
    const char* begin = m_text.data();
    const char* end = begin + m_text.size();
    CountingIterator first(begin, begin, &m_consumed), last(end, begin, &m_consumed);
    // The parser reads numbers with strtod after putting the locale's decimal point in.
    platform::ClassicNumbers classic;
    bool ok = Json::sax_parse(first, last, this);
    if (!ok && m_error.empty()) m_error = Place(m_consumed) + "not valid JSON";
    if (ok) m_change = m_result;
    return m_error;
  }

  bool null() override {
    m_afterNumber = false;
    return Scalar("null");
  }
  bool boolean(bool) override {
    m_afterNumber = false;
    return Scalar("true or false");
  }
  // The parser has read one byte past a number when it reports it.
  bool number_integer(number_integer_t value) override {
    m_afterNumber = true;
    return Integer(value);
  }
  bool number_unsigned(number_unsigned_t value) override {
    m_afterNumber = true;
    return Integer(value > INT64_MAX ? INT64_MAX : static_cast<int64_t>(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    m_afterNumber = true;
    if (m_frame.empty() || m_frame.back() == Frame::kList) return Scalar("a number");
    if (m_frame.back() == Frame::kFeat) return Feature(value);
    if (m_key == kChannelKey) return Fail("\"channel\" takes a whole number from 0 to 31");
    int field = settings::FindField(m_key);
    if (settings::KindOf(field) != settings::FieldKind::kReal) return WrongType(field);
    return Stored(field, settings::StoreReal(m_channel.values, field, value));
  }
  bool string(string_t& value) override {
    m_afterNumber = false;
    if (m_frame.empty() || m_frame.back() != Frame::kChannel || m_key == kChannelKey ||
        m_key == kFeatKey) {
      return Scalar("a text");
    }
    int field = settings::FindField(m_key);
    if (field != settings::kFieldUnits) return WrongType(field);
    return Stored(field, settings::StoreUnits(m_channel.values, value));
  }
  bool binary(binary_t&) override { return Scalar("binary data"); }

  bool start_object(std::size_t) override {
    m_afterNumber = false;
    if (m_frame.empty() || m_frame.back() != Frame::kList) return Scalar("an object");
    m_frame.push_back(Frame::kChannel);
    m_channel = ChannelChange();
    m_channelNumber = -1;
    m_keys.clear();
    return true;
  }
  bool key(string_t& name) override {
    m_afterNumber = false;
    m_key = name;
    if (!m_keys.insert(name).second) return Fail("\"" + name + "\" is given twice");
    if (name == kChannelKey || name == kFeatKey) return true;
    int field = settings::FindField(name);
    if (field < 0 || field >= settings::kFieldFeat0) return Fail("unknown field \"" + name + "\"");
    return true;
  }
  bool end_object() override {
    m_afterNumber = false;
    m_frame.pop_back();
    if (m_channelNumber < 0) return Fail("a channel object needs \"channel\"");
    ChannelChange& slot = m_result.channels[static_cast<size_t>(m_channelNumber)];
    if (slot.named) {
      return Fail("channel " + std::to_string(m_channelNumber) + " is listed twice");
    }
    slot = m_channel;
    slot.named = true;
    return true;
  }
  bool start_array(std::size_t) override {
    m_afterNumber = false;
    if (m_frame.empty()) {
      m_frame.push_back(Frame::kList);
      return true;
    }
    if (m_frame.back() == Frame::kChannel && m_key == kFeatKey) {
      m_frame.push_back(Frame::kFeat);
      m_featCount = 0;
      return true;
    }
    return Scalar("an array");
  }
  bool end_array() override {
    m_afterNumber = false;
    Frame frame = m_frame.back();
    m_frame.pop_back();
    if (frame == Frame::kFeat && m_featCount != kFeatCount) {
      return Fail("\"feat\" holds " + std::to_string(kFeatCount) + " numbers");
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: why": keep the why.
    std::string what = e.what();
    size_t column = what.find("column ");
    size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    std::string why = colon == std::string::npos ? what : what.substr(colon + 2);
    if (why.rfind("[json.exception.", 0) == 0 && why.find("] ") != std::string::npos) {
      why = why.substr(why.find("] ") + 2);
    }
    m_error = Place(m_consumed) + "not valid JSON: " + why;
    return false;
  }

 private:
  enum class Frame { kList, kChannel, kFeat };

  // "LINE:COLUMN: " of the last of the first `consumed` bytes.
  std::string Place(size_t consumed) const {
    size_t at = consumed == 0 ? 0 : consumed - 1;
    if (at > m_text.size()) at = m_text.size();
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at; ++i) {
      if (m_text[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    return std::to_string(line) + ":" + std::to_string(at - lineStart + 1) + ": ";
  }

  bool Fail(const std::string& why) {
    m_error = Place(m_afterNumber && m_consumed > 0 ? m_consumed - 1 : m_consumed) + why;
    return false;
  }

  // A value where the form has no place for one of its kind.
  bool Scalar(const std::string& what) {
    if (m_frame.empty()) {
      return Fail("the settings to import are an array of channel objects, not " + what);
    }
    if (m_frame.back() == Frame::kList) return Fail("a channel is an object, not " + what);
    if (m_frame.back() == Frame::kFeat) return Fail("\"feat\" holds numbers, not " + what);
    if (m_key == kChannelKey) return Fail("\"channel\" takes a whole number, not " + what);
    if (m_key == kFeatKey) return Fail("\"feat\" takes an array of numbers, not " + what);
    return WrongType(settings::FindField(m_key), what);
  }

  bool WrongType(int field, const std::string& what = std::string()) {
    std::string name = settings::FieldName(field);
    std::string want;
    switch (settings::KindOf(field)) {
      case settings::FieldKind::kUnits:
        want = "a text";
        break;
      case settings::FieldKind::kReal:
        want = "a number";
        break;
      case settings::FieldKind::kInteger:
        want = "a whole number";
        break;
    }
    return Fail("\"" + name + "\" takes " + want + (what.empty() ? "" : ", not " + what));
  }

  bool Integer(int64_t value) {
    if (m_frame.empty() || m_frame.back() == Frame::kList) return Scalar("a number");
    if (m_frame.back() == Frame::kFeat) return Feature(static_cast<double>(value));
    if (m_key == kChannelKey) {
      if (value < 0 || value >= kChannelCount) {
        return Fail("there is no channel " + std::to_string(value) + " (channels are 0 to " +
                    std::to_string(kChannelCount - 1) + ")");
      }
      m_channelNumber = static_cast<int>(value);
      return true;
    }
    if (m_key == kFeatKey) return Scalar("a number");
    int field = settings::FindField(m_key);
    if (field == settings::kFieldUnits) return WrongType(field, "a number");
    return Stored(field, settings::StoreInteger(m_channel.values, field, value));
  }

  bool Feature(double value) {
    if (m_featCount >= kFeatCount) {
      return Fail("\"feat\" holds " + std::to_string(kFeatCount) + " numbers");
    }
    int field = settings::kFieldFeat0 + static_cast<int>(m_featCount++);
    return Stored(field, settings::StoreReal(m_channel.values, field, value));
  }

  bool Stored(int field, const std::string& why) {
    if (!why.empty()) return Fail(why);
    m_channel.fields |= uint32_t{1} << field;
    return true;
  }

  std::string_view m_text;
  SettingsChange& m_change;
  SettingsChange m_result;
  size_t m_consumed = 0;
  std::string m_error;
  std::vector<Frame> m_frame;
  std::string m_key;
  std::set<std::string> m_keys;
  ChannelChange m_channel;
  int m_channelNumber = -1;
  size_t m_featCount = 0;
  bool m_afterNumber = false;  // the event being handled is a number
};

}  // namespace

std::string ReadImportJson(std::string_view text, SettingsChange& change) {
  ImportReader reader(text, change);
  return reader.Read();
}

}  // namespace app
