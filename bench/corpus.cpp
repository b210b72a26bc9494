#include "bench/corpus.h"

#include <cstdint>
#include <cstdio>

namespace bench {
namespace {

// A small deterministic generator (xorshift), so every run sees the same bytes.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state;
  }
  int Between(int low, int high) { return low + static_cast<int>(Next() % (high - low + 1)); }

 private:
  uint64_t m_state;
};

const char* const kNames[] = {"channel", "gain", "filter", "unit",  "range", "sensor",
                              "mode",    "cal",  "offset", "scale", "group", "item"};
const char* const kWords[] = {"volt", "amp",    "ohm", "low",  "high",   "pass", "DC",
                              "AC",   "bridge", "ICP", "auto", "manual", "left", "right"};

void AppendNumber(std::string& out, Random& r) {
  char buffer[32];
  switch (r.Next() % 3) {
    case 0:
      std::snprintf(buffer, sizeof buffer, "%d", r.Between(-1000, 100000));
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "%.6g", static_cast<double>(r.Next() % 1000000) / 997.0);
      break;
    default:
      std::snprintf(buffer, sizeof buffer, "0.%06d", r.Between(0, 999999));
      break;
  }
  out += buffer;
}

void AppendText(std::string& out, Random& r, int words) {
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[r.Next() % 14];
    if (r.Next() % 23 == 0) out += " &amp; ";
    if (r.Next() % 41 == 0) out += "&lt;x&gt;";
  }
}

void Indent(std::string& out, int depth) {
  out += "\n";
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void SettingsElement(std::string& out, Random& r, int depth, int maxDepth) {
  const char* name = kNames[r.Next() % 12];
  Indent(out, depth);
  out += '<';
  out += name;
  int attributes = r.Between(3, 12);
  for (int a = 0; a < attributes; ++a) {
    out += ' ';
    out += kNames[(r.Next() + a) % 12];
    out += std::to_string(a);
    out += "=\"";
    if (r.Next() % 4 == 0) AppendText(out, r, r.Between(1, 2));
    else AppendNumber(out, r);
    out += '"';
  }
  if (depth + 1 >= maxDepth) {
    out += "/>";
    return;
  }
  out += '>';
  int children = r.Between(1, 4);
  for (int c = 0; c < children; ++c) SettingsElement(out, r, depth + 1, maxDepth);
  Indent(out, depth);
  out += "</";
  out += name;
  out += '>';
}

void DocumentElement(std::string& out, Random& r, int depth) {
  const char* name = kNames[r.Next() % 12];
  Indent(out, depth);
  out += '<';
  out += name;
  if (r.Next() % 2) {
    out += " id=\"";
    AppendNumber(out, r);
    out += '"';
  }
  out += '>';
  int parts = r.Between(2, 6);
  for (int p = 0; p < parts; ++p) {
    switch (r.Next() % 6) {
      case 0:
        Indent(out, depth + 1);
        out += "<!-- ";
        AppendText(out, r, r.Between(3, 8));
        out += " -->";
        break;
      case 1:
        Indent(out, depth + 1);
        out += "<![CDATA[if (a < b && c > d) { x = \"y\"; }]]>";
        break;
      case 2:
        if (depth < 6) {
          DocumentElement(out, r, depth + 1);
          break;
        }
        [[fallthrough]];
      default:
        Indent(out, depth + 1);
        AppendText(out, r, r.Between(5, 30));
        break;
    }
  }
  Indent(out, depth);
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

std::string SettingsCorpus(size_t targetBytes) {
  Random r(470);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings>";
  out.reserve(targetBytes + 4096);
  while (out.size() < targetBytes) SettingsElement(out, r, 1, r.Between(3, 5));
  out += "\n</settings>\n";
  return out;
}

std::string DocumentCorpus(size_t targetBytes) {
  Random r(1200);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document>";
  out.reserve(targetBytes + 4096);
  while (out.size() < targetBytes) DocumentElement(out, r, 1);
  out += "\n</document>\n";
  return out;
}

std::string DeepCorpus(size_t depth) {
  std::string out = "<?xml version=\"1.0\"?>\n";
  out.reserve(depth * 9 + 64);
  for (size_t i = 0; i < depth; ++i) out += "<n>";
  out += "leaf";
  for (size_t i = 0; i < depth; ++i) out += "</n>";
  return out;
}

}  // namespace bench
