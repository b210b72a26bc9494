// The XML files installed on this machine (/usr/share, /usr/lib, /etc), read with the library
// and with libxml2 and compared through the library's own accessors: element names, attributes
// and their values, child order, texts, comments, CDATA sections, processing instructions and
// the items outside the root. Each file is then saved with the library and the saved file read
// by libxml2, which must accept it and find the same tree. Files libxml2 rejects are left out.
// tests/support/reference_reading.h says how the texts are compared.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/reference_reading.h"
#include "tests/support/testing_support.h"
#include "xml/detail/readings.h"
#include "xml/parser.h"
#include "xml/xml.h"

namespace {

namespace fs = std::filesystem;
using reference_reading::CompareDocuments;
using testing_support::ReadFile;
using testing_support::TempDir;

void IgnoreMessage(void*, const char*, ...) {}

// Larger files add time, not forms.
constexpr uintmax_t kMaxFileSize = 256 * 1024;

// How many bytes of files are read: every file, but in the sanitizer build only a budget's
// worth, the files with the forms the check is about first, then a sample of the others (the
// same each run). The variable CTLK470_REAL_FILES_MB sets another budget; 0 reads every file.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kDefaultBudget = 1 << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint64_t kDefaultBudget = 1 << 20;
#else
constexpr uint64_t kDefaultBudget = UINT64_MAX;
#endif
#else
constexpr uint64_t kDefaultBudget = UINT64_MAX;
#endif

uint64_t ByteBudget() {
  const char* mb = std::getenv("CTLK470_REAL_FILES_MB");
  if (!mb || !*mb) return kDefaultBudget;
  uint64_t value = std::strtoull(mb, nullptr, 10);
  return value == 0 ? UINT64_MAX : value << 20;
}

const std::set<std::string>& XmlExtensions() {
  static const std::set<std::string> extensions = {".xml", ".policy", ".conf", ".xsl", ".xslt",
                                                   ".xsd", ".svg",    ".its",  ".loc"};
  return extensions;
}

// Whether the bytes start like an XML text: a mark or white space, then '<'; or UTF-16.
bool LooksLikeXml(const std::string& bytes) {
  if (bytes.size() >= 2 &&
      ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    return true;
  }
  size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  at = bytes.find_first_not_of(" \t\r\n", at);
  return at != std::string::npos && bytes[at] == '<';
}

// Whether the text holds one of the forms the check must meet: a document type, a value in
// apostrophes, an encoding other than UTF-8, a comment with a quote, a processing instruction.
bool HasForms(const std::string& bytes) {
  if (bytes.find("<!DOCTYPE") != std::string::npos || bytes.find("='") != std::string::npos) {
    return true;
  }
  size_t encoding = bytes.substr(0, 200).find("encoding=");
  if (encoding != std::string::npos && bytes.compare(encoding + 10, 5, "UTF-8") != 0 &&
      bytes.compare(encoding + 10, 5, "utf-8") != 0) {
    return true;
  }
  if (bytes.find("<?", 5) != std::string::npos) return true;
  for (size_t open = bytes.find("<!--"); open != std::string::npos;
       open = bytes.find("<!--", open + 4)) {
    size_t close = bytes.find("-->", open + 4);
    if (close == std::string::npos) break;
    size_t quote = bytes.find_first_of("\"'", open + 4);
    if (quote != std::string::npos && quote < close) return true;
  }
  return false;
}

struct Candidate {
  std::string path;
  std::string bytes;
};

// The files to read, within the budget: those with the forms first, each group in an order
// that mixes the folders (by a hash of the path) but is the same each run.
std::vector<Candidate> ChooseFiles(const std::vector<std::string>& paths, uint64_t budget,
                                   size_t& xmlFiles) {
  std::vector<std::pair<uint64_t, Candidate>> ranked;
  for (const std::string& path : paths) {
    std::string bytes = ReadFile(path);
    if (!LooksLikeXml(bytes)) continue;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    uint64_t rank = (HasForms(bytes) ? 0 : 1ull << 63) | (hash >> 1);
    ranked.push_back({rank, {path, std::move(bytes)}});
  }
  xmlFiles = ranked.size();
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Candidate> chosen;
  uint64_t used = 0;
  for (auto& [rank, candidate] : ranked) {
    if (candidate.bytes.size() > budget - used) continue;
    used += candidate.bytes.size();
    chosen.push_back(std::move(candidate));
  }
  return chosen;
}

std::vector<std::string> InstalledXmlFiles() {
  std::vector<std::string> files;
  for (const char* root : {"/usr/share", "/usr/lib", "/etc"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code statError;
      if (!entry.is_regular_file(statError) || entry.is_symlink(statError)) continue;
      if (XmlExtensions().count(entry.path().extension().string()) == 0) continue;
      uintmax_t size = entry.file_size(statError);
      if (statError || size == 0 || size > kMaxFileSize) continue;
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What the files hold that the check must have met.
struct Coverage {
  int doctype = 0;
  int apostropheValues = 0;
  int otherEncodings = 0;
  int quotesInComments = 0;
  int instructions = 0;
};

void Count(const std::string& bytes, const XmlDocument& doc, Coverage& coverage) {
  if (bytes.find("<!DOCTYPE") != std::string::npos) ++coverage.doctype;
  if (bytes.find("='") != std::string::npos) ++coverage.apostropheValues;
  std::string head = bytes.substr(0, 100);
  size_t enc = head.find("encoding=");
  if (enc != std::string::npos && head.compare(enc + 10, 5, "UTF-8") != 0 &&
      head.compare(enc + 10, 5, "utf-8") != 0) {
    ++coverage.otherEncodings;
  }
  std::vector<const XmlElement*> stack{doc.GetRoot()};
  bool quote = false, instruction = false;
  auto look = [&](const XmlComment& c) {
    if (c.GetKind() == XmlMarkupKind::kComment &&
        c.GetText().find_first_of("\"'") != std::string_view::npos) {
      quote = true;
    }
    if (c.GetKind() == XmlMarkupKind::kProcessingInstruction) instruction = true;
  };
  for (const auto& c : doc.GetHeader()->GetComments()) look(*c);
  while (!stack.empty()) {
    const XmlElement* e = stack.back();
    stack.pop_back();
    for (const auto& c : e->GetComments()) look(*c);
    for (const auto& child : e->GetChildren()) stack.push_back(child.get());
  }
  coverage.quotesInComments += quote;
  coverage.instructions += instruction;
}

TEST(RealFilesTest, LibraryReadsAndSavesInstalledXmlAsLibxml2Does) {
  // What libxml2 finds wrong in a file is no concern here: only whether it accepts the file.
  xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
  const std::vector<std::string> installed = InstalledXmlFiles();
  size_t xmlFiles = 0;
  const std::vector<Candidate> files = ChooseFiles(installed, ByteBudget(), xmlFiles);
  // Saves are synced to the disk; in memory they cost nothing.
  TempDir dir;
  std::string shm = "/dev/shm/ctlk470-real-files-XXXXXX";
  const bool inMemory = fs::is_directory("/dev/shm") && mkdtemp(shm.data()) != nullptr;
  const std::string savedPath = inMemory ? shm + "/saved.xml" : dir.File("saved.xml");
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  int read = 0, compared = 0, saved = 0, rejected = 0, readInOnePass = 0;
  std::vector<std::string> readFailures, saveFailures;
  Coverage coverage;
  for (const Candidate& file : files) {
    const std::string& path = file.path;
    const std::string& bytes = file.bytes;
    ++read;
    xmlDoc* reference =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr, options);
    if (!reference) {
      ++rejected;
      continue;
    }
    XmlDocument doc(path, kLoadFile);
    ++compared;
    std::string difference = doc.GetStatus() == kXmlUnclosed ? "status 2" : "";
    if (difference.empty()) difference = CompareDocuments(doc, reference, false);
    const std::string parsedText = reference_reading::TextAsParsed(bytes, reference);
    xmlFreeDoc(reference);
    if (!difference.empty()) {
      readFailures.push_back(path + ": " + difference);
      continue;
    }
    Count(bytes, doc, coverage);
    // Every well-formed text is read in one pass (UTF-16 texts are not looked at here).
    if (!parsedText.empty()) {
      XmlDocument scratch;
      XmlHeader header;
      bool onePass = false;
      xml_detail::ParseInOnePass(&header, parsedText, &scratch, onePass);
      if (onePass) ++readInOnePass;
      else readFailures.push_back(path + ": left to the reading by levels");
    }
    if (doc.Save(savedPath.c_str(), true, kFileStream) != 1) {
      saveFailures.push_back(path + ": not saved");
      continue;
    }
    ++saved;
    xmlDoc* again = xmlReadFile(savedPath.c_str(), nullptr, options);
    if (!again) {
      saveFailures.push_back(path + ": libxml2 rejects the saved file");
      continue;
    }
    difference = CompareDocuments(doc, again, true);
    xmlFreeDoc(again);
    if (!difference.empty()) saveFailures.push_back(path + ": saved file: " + difference);
  }
  if (inMemory) {
    std::error_code ec;
    fs::remove_all(shm, ec);
  }
  std::printf(
      "%zu installed XML files found, %d read (the budget's choice), %d rejected by libxml2, %d "
      "compared, %d of them read in one pass, %d saved; among them "
      "%d with a DOCTYPE, %d with values in apostrophes, %d in other encodings, %d with quotes "
      "in comments, %d with processing instructions\n",
      xmlFiles, read, rejected, compared, readInOnePass, saved, coverage.doctype,
      coverage.apostropheValues, coverage.otherEncodings, coverage.quotesInComments,
      coverage.instructions);
  for (size_t i = 0; i < readFailures.size() && i < 20; ++i) {
    ADD_FAILURE() << readFailures[i];
  }
  for (size_t i = 0; i < saveFailures.size() && i < 20; ++i) {
    ADD_FAILURE() << saveFailures[i];
  }
  EXPECT_EQ(readFailures.size(), 0u);
  EXPECT_EQ(saveFailures.size(), 0u);
  // The packages the test depends on carry every one of these forms.
  EXPECT_GT(coverage.doctype, 0);
  EXPECT_GT(coverage.apostropheValues, 0);
  EXPECT_GT(coverage.otherEncodings, 0);
  EXPECT_GT(coverage.quotesInComments, 0);
}

}  // namespace
