// resfile: inspect and change binary resource files from the shell.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/app_base.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "resfile/binary_format.h"
#include "resfile/res_file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;

const char* const kHelp =
    "usage: resfile [--] COMMAND FILE [ARGS]\n"
    "       resfile -h|--help | -V|--version\n"
    "\n"
    "Works on binary resource files (FILE with its extension; the extension is the\n"
    "file's type, \"ZRF\" when there is none; the name attached in the header is not\n"
    "checked).\n"
    "\n"
    "commands:\n"
    "  dump FILE                   the index listing: header, then every resource\n"
    "  free FILE                   the free blocks, one per line: position size id\n"
    "  get FILE ID NUMBER          a resource's data on standard output\n"
    "  put FILE ID NUMBER VERSION  write a resource from standard input (the file\n"
    "                              is created when missing)\n"
    "  rm FILE ID NUMBER           delete a resource\n"
    "  compact FILE                give the free space back: the resources move\n"
    "                              together and the file ends behind the last one\n"
    "  check FILE                  open the file, read every resource, report\n"
    "                              problems: a journal left by a crash (pending,\n"
    "                              torn or stale) and a block cut short at the end\n"
    "                              of the file among them\n"
    "\n"
    "ID is up to four characters (padded with blanks), e.g. COND; NUMBER is decimal\n"
    "or 0x.. ; \"--\" before the command lets FILE start with \"-\".\n"
    "Exit status: 0 on success, 1 when an operation fails (\"resfile: what failed\n"
    "(code N)\" on standard error), 64 for a bad command line.\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "resfile: %s\n(try resfile --help)\n", why.c_str());
  return kExitUsage;
}

int Fail(const std::string& what, int code) {
  std::fprintf(stderr, "resfile: %s (code %d)\n", what.c_str(), code);
  return kExitFailure;
}

bool ParseId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 4) return false;
  std::string padded = text + std::string(4 - text.size(), ' ');
  id = 0;
  for (int i = 0; i < 4; ++i) id |= uint32_t(uint8_t(padded[static_cast<size_t>(i)])) << (8 * i);
  return true;
}

bool ParseNumber(const std::string& text, uint32_t& number) {
  if (text.empty()) return false;
  char* end;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFull) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

std::string IdText(uint32_t id) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>((id >> (8 * i)) & 0xFF);
  return text;
}

std::unique_ptr<CResFile> OpenStore(const std::string& file, bool createIfMissing, bool readOnly) {
  platform::PathParts parts = platform::SplitPath(file);
  std::string type =
      parts.extension.empty() ? std::string(CResFile::kDefaultType) : parts.extension.substr(1);
  return std::make_unique<CResFile>(file.c_str(), false, type.c_str(), true, createIfMissing,
                                    readOnly);
}

// The file that OpenStore opens.
std::string StoreFileName(const std::string& file) {
  platform::PathParts parts = platform::SplitPath(file);
  std::string type =
      parts.extension.empty() ? std::string(CResFile::kDefaultType) : parts.extension.substr(1);
  return parts.drive + parts.folder + parts.baseName + "." + type;
}

// What check says about the journal beside a file; none for a file without one.
const char* JournalFinding(CResFile::JournalState state) {
  switch (state) {
    case CResFile::JournalState::kNone:
      return nullptr;
    case CResFile::JournalState::kPending:
      return "pending journal: a change was cut short by a crash; the file reads as it was "
             "before it";
    case CResFile::JournalState::kTorn:
      return "torn journal: a crash came while it was written, before the file was changed "
             "(not played)";
    case CResFile::JournalState::kStale:
      return "stale journal: it belongs to no change of this file (not played)";
    case CResFile::JournalState::kComplete:
      return "leftover journal: its change reached the file whole (not played)";
    case CResFile::JournalState::kForeign:
      return "a journal this user may not trust (another user's, a link or no plain file): "
             "ignored";
  }
  return nullptr;
}

bool WriteOut(const void* data, size_t size) {
  return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

}  // namespace

// Reads standard input whole, refusing more than `limit` bytes: a regular file by its size
// before anything is read, anything else once more than the limit has arrived.
static bool ReadInput(std::string& data, uint64_t limit) {
  platform::FileProbe probe = platform::ProbeFile("/dev/stdin");
  if (probe.kind == platform::FileKind::kRegular && probe.size > limit) return false;
  if (probe.kind == platform::FileKind::kRegular) data.reserve(probe.size);
  char buffer[1 << 16];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) {
    if (data.size() + n > limit) return false;
    data.append(buffer, n);
  }
  return true;
}

static int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.empty() && (args[0] == "--version" || args[0] == "-V")) {
    std::printf("resfile (CtlK470) %s\n", CTLK470_VERSION);
    return kExitOk;
  }
  // "--" ends the options (there are none past the command): a FILE may then start with "-".
  for (auto at = args.begin(); at != args.end(); ++at) {
    if (*at == "--") {
      args.erase(at);
      break;
    }
  }
  if (args.empty()) return Usage("no command given");
  if (args[0][0] == '-') return Usage("unknown option '" + args[0] + "'");
  const std::string& command = args[0];
  auto need = [&args](size_t count) { return args.size() == count; };

  if (command == "dump" || command == "free" || command == "check") {
    if (!need(2)) return Usage(command + " takes FILE");
    // What a crash may have left is looked at before the open, which settles it.
    const CResFile::JournalState journal = command == "check"
                                               ? CResFile::InspectJournal(StoreFileName(args[1]))
                                               : CResFile::JournalState::kNone;
    auto store = OpenStore(args[1], false, true);
    if (command == "check") {
      int problems = 0;
      if (const char* finding = JournalFinding(journal)) {
        std::printf("%s: %s", args[1].c_str(), finding);
        if (journal == CResFile::JournalState::kPending) {
          std::printf(store->GetOpenReport().journalReadThrough
                          ? " (read through: this user may not write the file)\n"
                          : " (played back by this check)\n");
        } else {
          std::printf("\n");
        }
        if (store->GetOpenReport().journalOldLayout) {
          std::printf(
              "%s: the journal is of an earlier build's layout, which names its file by "
              "inode number alone: judged on that\n",
              args[1].c_str());
        }
        ++problems;
      }
      const CResFile::OpenReport& report = store->GetOpenReport();
      if (report.tornTailBytes > 0) {
        std::printf(
            "%s: torn tail at %llu: the last %llu bytes are a block cut short (left out; "
            "free space once the file is opened for writing)\n",
            args[1].c_str(), static_cast<unsigned long long>(report.tornTailAt),
            static_cast<unsigned long long>(report.tornTailBytes));
        ++problems;
      }
      if (store->GetError() != 0) {
        std::printf("%s: cannot be opened as a resource file (code %d)\n", args[1].c_str(),
                    store->GetError());
        ++problems;
      }
      if (store->IsOpen()) {
        std::vector<unsigned char> buffer;
        int ordinal = 0;
        for (const RESINDEX& e : store->Index()) {
          buffer.assign(static_cast<size_t>(std::max(e.size, 0)), 0);
          int code = store->ReadDataAt(ordinal++, buffer.data(), e.size);
          if (code != 0) {
            std::printf("resource %s 0x%08X at %llu: unreadable (code %d)\n", IdText(e.id).c_str(),
                        e.number, static_cast<unsigned long long>(e.filePos), code);
            ++problems;
          }
        }
        std::printf("%zu resources, %zu free blocks, %d problem%s\n", store->Index().size(),
                    store->FreeList().size(), problems, problems == 1 ? "" : "s");
      }
      return problems == 0 ? kExitOk : kExitFailure;
    }
    if (store->GetError() != 0) return Fail("cannot open " + args[1], store->GetError());
    if (command == "free") {
      for (const RESINDEX& e : store->FreeList()) {
        std::printf("%llu %d %s\n", static_cast<unsigned long long>(e.filePos), e.size,
                    IdText(e.id).c_str());
      }
      return kExitOk;
    }
    std::string temp = platform::MakeTempFile("resfile-dump-");
    if (temp.empty()) return Fail("cannot make a temporary file", res::kResNotApplicable);
    int code = store->DumpIndex(temp);
    std::string text;
    platform::ReadWholeFileBytes(temp, text);
    platform::DeleteFile(temp);
    WriteOut(text.data(), text.size());
    return code == 0 ? kExitOk : Fail("the listing of " + args[1] + " is incomplete", code);
  }

  if (command == "compact") {
    if (!need(2)) return Usage("compact takes FILE");
    auto store = OpenStore(args[1], false, false);
    if (store->GetError() != 0) return Fail("cannot open " + args[1], store->GetError());
    if (store->IsReadOnly()) return Fail(args[1] + " is read-only", res::kResReadOnly);
    int code = store->Compact();
    return code == 0 ? kExitOk : Fail("cannot compact " + args[1], code);
  }

  uint32_t id = 0, number = 0;
  if (command == "get" || command == "rm") {
    if (!need(4)) return Usage(command + " takes FILE ID NUMBER");
    if (!ParseId(args[2], id)) return Usage("bad ID '" + args[2] + "'");
    if (!ParseNumber(args[3], number)) return Usage("bad NUMBER '" + args[3] + "'");
    auto store = OpenStore(args[1], false, command == "get");
    if (store->GetError() != 0) return Fail("cannot open " + args[1], store->GetError());
    if (command == "rm") {
      int code = store->DeleteResource(id, number, true);
      return code == 0 ? kExitOk : Fail("cannot delete " + args[2] + " " + args[3], code);
    }
    int32_t size = 0;
    int code = store->GetDataSize(id, number, size);
    if (code != 0) return Fail("no resource " + args[2] + " " + args[3], code);
    std::vector<unsigned char> data(static_cast<size_t>(size));
    code = store->ReadData(id, number, data.data(), size);
    if (code != 0) return Fail("cannot read " + args[2] + " " + args[3], code);
    return WriteOut(data.data(), data.size()) ? kExitOk : Fail("cannot write the output", -9);
  }

  if (command == "put") {
    if (!need(5)) return Usage("put takes FILE ID NUMBER VERSION");
    if (!ParseId(args[2], id)) return Usage("bad ID '" + args[2] + "'");
    if (!ParseNumber(args[3], number)) return Usage("bad NUMBER '" + args[3] + "'");
    char* end;
    long version = std::strtol(args[4].c_str(), &end, 0);
    if (args[4].empty() || *end != '\0') return Usage("bad VERSION '" + args[4] + "'");
    std::string data;
    if (!ReadInput(data, res::format::kMaxDataSize)) {
      return Fail("the input is larger than a resource can be (" +
                      std::to_string(res::format::kMaxDataSize) + " bytes)",
                  res::kResFileError);
    }
    auto store = OpenStore(args[1], true, false);
    if (store->GetError() != 0) return Fail("cannot open " + args[1], store->GetError());
    if (store->IsReadOnly()) return Fail(args[1] + " is read-only", res::kResReadOnly);
    int code = store->WriteData(id, number, data.data(), static_cast<int32_t>(data.size()),
                                static_cast<int32_t>(version));
    return code == 0 ? kExitOk : Fail("cannot write " + args[2] + " " + args[3], code);
  }
  return Usage("unknown command '" + command + "'");
}

int main(int argc, char** argv) { return platform::RunTool("resfile", Run, argc, argv); }
