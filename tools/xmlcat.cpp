// xmlcat: load an XML file with the program's XML library and write it back out, to check
// what the library reads and how it writes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_base.h"
#include "platform/file.h"
#include "xml/xml.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

const char* const kHelp =
    "usage: xmlcat [options] [--] FILE\n"
    "\n"
    "Loads FILE with the CtlK470 XML library and writes the document to standard\n"
    "output, exactly as the library saves it to memory (one node per line, CR LF,\n"
    "TAB indentation).\n"
    "\n"
    "options:\n"
    "  -o OUT            save to the file OUT instead (UTF-8, declaration rebuilt)\n"
    "  --utf16           with -o: save as UTF-16LE with a byte-order mark\n"
    "  --unescaped       write names, values and texts unescaped (not always\n"
    "                    valid XML)\n"
    "  --status          print \"status: N\" (0 loaded, 1 repaired, 2 unclosed\n"
    "                    element) as the last line on standard error\n"
    "  --no-header       write the root element alone, without the declaration and\n"
    "                    the comments outside it (as the settings store writes its\n"
    "                    files)\n"
    "  --stats           write only \"status: N elements: E depth: D\"\n"
    "  --binary-out OUT  save the document in the library's binary tree form to OUT\n"
    "                    (also --binary-out=OUT)\n"
    "  --binary-in       read FILE as the binary tree form instead of XML text\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "  --                the end of the options: FILE may start with -\n"
    "\n"
    "Standard output is UTF-8: a declaration that names another encoding is written\n"
    "naming UTF-8 there.\n"
    "\n"
    "A FILE with an element that is never closed is reported on standard error as\n"
    "FILE:LINE:COLUMN: and the element; nothing is written then.\n"
    "\n"
    "Exit status: 0 on success, 1 when FILE cannot be read (or holds an unclosed\n"
    "element) or OUT cannot be written, 64 for a bad command line.\n";

struct Options {
  std::string file;
  std::string out;
  std::string binaryOut;
  bool utf16 = false;
  bool unescaped = false;
  bool status = false;
  bool stats = false;
  bool binaryIn = false;
  bool noHeader = false;
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "xmlcat: %s\nusage: xmlcat [-o OUT] [--utf16] [--unescaped] [--status] "
               "[--no-header] [--stats] [--binary-out OUT] [--binary-in] [--] FILE\n",
               why);
  return kExitUsage;
}

void Stats(const XmlElement* root, long& elements, long& depth) {
  elements = 0;
  depth = 0;
  if (!root) return;
  std::vector<std::pair<const XmlElement*, long>> stack{{root, 1}};
  while (!stack.empty()) {
    auto [e, d] = stack.back();
    stack.pop_back();
    ++elements;
    if (d > depth) depth = d;
    for (const auto& child : e->GetChildren()) {
      if (child) stack.push_back({child.get(), d + 1});
    }
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The declaration with its encoding="..." (or '...') naming UTF-8, the form written to
// standard output; a declaration without one already means UTF-8.
std::string DeclarationForUtf8(const std::string& declaration) {
  size_t at = declaration.find("encoding");
  if (at == std::string::npos) return declaration;
  size_t i = at + 8;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return declaration;
  ++i;
  while (i < declaration.size() && IsBlank(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) {
    return declaration;
  }
  size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string::npos) return declaration;
  return declaration.substr(0, i + 1) + "UTF-8" + declaration.substr(close);
}

}  // namespace

static int Run(int argc, char** argv) {
  Options o;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    // --binary-out=OUT is --binary-out OUT; no other option takes a value.
    std::optional<std::string> attached;
    if (!optionsEnded && a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      attached = a.substr(a.find('=') + 1);
      a.resize(a.find('='));
      if (a != "--binary-out") return Usage(("unknown option " + std::string(argv[i])).c_str());
    }
    if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
      if (!o.file.empty()) return Usage("only one FILE may be given");
      o.file = a;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (a == "--version" || a == "-V") {
      std::printf("xmlcat (CtlK470) %s\n", CTLK470_VERSION);
      return kExitOk;
    } else if (a == "-o" || a == "--binary-out") {
      if (!attached && i + 1 >= argc) return Usage(("missing file after " + a).c_str());
      (a == "-o" ? o.out : o.binaryOut) = attached ? *attached : argv[++i];
    } else if (a == "--utf16") {
      o.utf16 = true;
    } else if (a == "--unescaped") {
      o.unescaped = true;
    } else if (a == "--status") {
      o.status = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--no-header") {
      o.noHeader = true;
    } else if (a == "--binary-in") {
      o.binaryIn = true;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  if (o.file.empty()) return Usage("no FILE given");

  std::string bytes;
  if (!platform::ReadWholeFileBytes(o.file, bytes)) {
    std::fprintf(stderr, "xmlcat: cannot read %s: %s\n", o.file.c_str(), std::strerror(errno));
    return kExitFailure;
  }

  XmlDocument doc;
  if (o.binaryIn) {
    if (!doc.LoadBinary(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
      std::fprintf(stderr, "xmlcat: %s is not a binary XML tree\n", o.file.c_str());
      return kExitFailure;
    }
  } else {
    doc.Load(o.file, kLoadFile);
  }

  if (doc.GetStatus() == kXmlUnclosed) {
    // What was read is part of the document at most: reported, and nothing written.
    const XmlLoadProblem& problem = doc.GetLoadProblem();
    if (problem.line > 0) {
      std::fprintf(stderr, "%s:%d:%d: element <%s> is never closed\n", o.file.c_str(), problem.line,
                   problem.column, problem.name.c_str());
    } else {
      std::fprintf(stderr, "%s: an element is never closed\n", o.file.c_str());
    }
    if (o.status) std::fprintf(stderr, "status: %d\n", doc.GetStatus());
    return kExitFailure;
  }

  if (o.noHeader) doc.SetHeader(nullptr);

  int result = kExitOk;
  if (o.stats) {
    long elements, depth;
    Stats(doc.GetRoot(), elements, depth);
    std::printf("status: %d elements: %ld depth: %ld\n", doc.GetStatus(), elements, depth);
  } else if (!o.binaryOut.empty()) {
    std::vector<unsigned char> tree = doc.SaveBinary();
    if (!platform::WriteFileAtomically(
            o.binaryOut,
            std::string_view(reinterpret_cast<const char*>(tree.data()), tree.size()))) {
      std::fprintf(stderr, "xmlcat: cannot write %s\n", o.binaryOut.c_str());
      result = kExitFailure;
    }
  } else if (!o.out.empty()) {
    if (!doc.Save(o.out.c_str(), !o.unescaped, o.utf16 ? kFileStreamUtf16 : kFileStream)) {
      if (doc.GetSaveError() == kXmlNameNotWritable) {
        std::fprintf(stderr, "xmlcat: \"%s\" is no XML name: %s not written\n",
                     doc.GetSaveErrorName().c_str(), o.out.c_str());
      } else {
        std::fprintf(stderr, "xmlcat: cannot write %s\n", o.out.c_str());
      }
      result = kExitFailure;
    }
  } else {
    std::string text;
    if (XmlHeader* header = doc.GetHeader()) {
      header->SetDeclaration(DeclarationForUtf8(header->GetDeclaration()));
    }
    if (!doc.Save(text, !o.unescaped)) {
      std::fprintf(stderr, "xmlcat: \"%s\" is no XML name: nothing written\n",
                   doc.GetSaveErrorName().c_str());
      result = kExitFailure;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!platform::StandardOutputWasWritten("xmlcat")) result = kExitFailure;
  }
  if (o.status) std::fprintf(stderr, "status: %d\n", doc.GetStatus());
  return result;
}

int main(int argc, char** argv) { return platform::RunTool("xmlcat", Run, argc, argv); }
