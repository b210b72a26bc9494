// The states a power cut can leave a folder in, built from what the file layer asked of the disk
// (platform::DiskRecorder's log). The rules, those of a file system that promises no more than
// POSIX and fsync do:
//   - a file's data and length as they were at its last sync are on the disk;
//   - of the page writes and length changes since, any subset, in any order: each page holds
//     its content at the last sync or after any later write to it, the length is any it had
//     since (a shorter length cuts, a longer one reads zeros where nothing was written);
//   - a name made, moved or removed since the folder's last sync may or may not be so: any
//     subset of those changes, in the order they were made.
// Everything before the log counts as on the disk. One folder, names taken from the paths'
// last components.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/test_support.h"

namespace testing_support {

// A folder's files by name: their bytes, and the inode number the file had in the recorded run
// (a journal names its store by it).
struct FileState {
  std::string bytes;
  uint64_t inode = 0;
  bool operator==(const FileState& o) const { return bytes == o.bytes && inode == o.inode; }
};
using FolderState = std::map<std::string, FileState>;

class PowerCutModel {
 public:
  static constexpr uint64_t kPage = 4096;
  // At most this many states for one moment of the log; beyond it a sample (every page old,
  // every page new, each page alone new or alone old, and random choices).
  static constexpr size_t kMostStatesPerCut = 1024;

  // The folder's files as they are now, all counted as on the disk.
  explicit PowerCutModel(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      struct stat st;
      if (::stat(entry.path().c_str(), &st) != 0) continue;
      const size_t id = NewFile(static_cast<uint64_t>(st.st_ino));
      m_files[id].durable = ReadFile(entry.path().string());
      m_files[id].current = m_files[id].durable;
      m_durableNames[entry.path().filename().string()] = id;
    }
    m_names = m_durableNames;
  }

  void Apply(const platform::DiskEvent& e) {
    using Kind = platform::DiskEvent::Kind;
    switch (e.kind) {
      case Kind::kCreate: {
        const size_t id = NewFile(e.inode);
        NameChange(NameOp{NameOp::kCreate, Name(e.path), {}, id});
        break;
      }
      case Kind::kWrite: {
        File& f = FileOf(e.inode);
        if (f.current.size() < e.position + e.bytes.size()) {
          f.current.resize(e.position + e.bytes.size(), '\0');
        }
        f.current.replace(e.position, e.bytes.size(), e.bytes);
        f.pending.push_back(Pending{e.position, e.bytes.size(), f.current});
        break;
      }
      case Kind::kLength: {
        File& f = FileOf(e.inode);
        // A length change alone: the file is the length before or after it, its pages as
        // they were (a cut is no write of zeros; what a growth adds reads as zeros).
        f.current.resize(e.position, '\0');
        f.pending.push_back(Pending{e.position, 0, f.current});
        break;
      }
      case Kind::kSync: {
        File& f = FileOf(e.inode);
        f.durable = f.current;
        f.pending.clear();
        break;
      }
      case Kind::kFolderSync:
        m_durableNames = m_names;
        m_pendingNames.clear();
        break;
      case Kind::kRename:
        NameChange(NameOp{NameOp::kRename, Name(e.path), Name(e.to), 0});
        break;
      case Kind::kUnlink:
        NameChange(NameOp{NameOp::kUnlink, Name(e.path), {}, 0});
        break;
      case Kind::kExchange:
        NameChange(NameOp{NameOp::kExchange, Name(e.path), Name(e.to), 0});
        break;
      case Kind::kMark:
        break;
    }
  }

  // Every state a power cut now can leave (each once), seeded for the sample.
  std::vector<FolderState> States(uint64_t seed) const {
    // The names: every subset of the changes since the folder's last sync.
    std::vector<std::map<std::string, size_t>> namings;
    const size_t ops = std::min<size_t>(m_pendingNames.size(), 10);
    for (uint32_t mask = 0; mask < (1u << ops); ++mask) {
      std::map<std::string, size_t> names = m_durableNames;
      for (size_t i = 0; i < m_pendingNames.size(); ++i) {
        // Past the tenth change, all later ones count as made.
        if (i < ops && !(mask & (1u << i))) continue;
        ApplyName(m_pendingNames[i], names);
      }
      namings.push_back(std::move(names));
    }
    // The contents each named file can have.
    std::map<size_t, std::vector<std::string>> contents;
    for (const auto& names : namings) {
      for (const auto& [name, id] : names) {
        if (!contents.count(id)) contents[id] = Contents(m_files[id], seed + id);
      }
    }
    std::vector<FolderState> states;
    std::set<std::string> seen;
    std::mt19937_64 random(seed);
    for (const auto& names : namings) {
      // Every combination of the files' contents, or a sample of them.
      size_t combinations = 1;
      for (const auto& [name, id] : names) {
        combinations = std::min(combinations * contents[id].size(), kMostStatesPerCut + 1);
      }
      const bool sample = combinations > kMostStatesPerCut;
      const size_t count = sample ? kMostStatesPerCut : combinations;
      for (size_t k = 0; k < count; ++k) {
        FolderState state;
        size_t rest = k;
        for (const auto& [name, id] : names) {
          const std::vector<std::string>& options = contents[id];
          size_t pick = sample ? (k < 2 ? k * (options.size() - 1) : random() % options.size())
                               : rest % options.size();
          rest /= options.size();
          state[name] = FileState{options[pick], m_files[id].inode};
        }
        std::string key;
        for (const auto& [name, bytes] : state) {
          key += name + '\0' + std::to_string(bytes.inode) + '\0' + bytes.bytes;
        }
        if (seen.insert(key).second) states.push_back(std::move(state));
      }
    }
    return states;
  }

 private:
  // A change since the file's last sync: the bytes it touched and the file right after it.
  struct Pending {
    uint64_t position;
    uint64_t length;
    std::string after;
  };
  struct File {
    uint64_t inode = 0;
    std::string durable;
    std::string current;
    std::vector<Pending> pending;
  };
  struct NameOp {
    enum Kind { kCreate, kRename, kUnlink, kExchange } kind;
    std::string name;
    std::string to;
    size_t file;
  };

  static std::string Name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
  }

  size_t NewFile(uint64_t inode) {
    m_files.push_back(File{inode, {}, {}, {}});
    m_byInode[inode] = m_files.size() - 1;
    return m_files.size() - 1;
  }

  File& FileOf(uint64_t inode) {
    auto at = m_byInode.find(inode);
    if (at == m_byInode.end()) return m_files[NewFile(inode)];  // a file made outside the log
    return m_files[at->second];
  }

  static void ApplyName(const NameOp& op, std::map<std::string, size_t>& names) {
    switch (op.kind) {
      case NameOp::kCreate:
        names[op.name] = op.file;
        break;
      case NameOp::kRename: {
        auto from = names.find(op.name);
        if (from == names.end()) break;  // its source never reached the disk
        const size_t file = from->second;
        names.erase(from);
        names[op.to] = file;
        break;
      }
      case NameOp::kUnlink:
        names.erase(op.name);
        break;
      case NameOp::kExchange: {
        auto a = names.find(op.name);
        auto b = names.find(op.to);
        if (a == names.end() || b == names.end()) break;  // one of them never reached the disk
        std::swap(a->second, b->second);
        break;
      }
    }
  }

  void NameChange(const NameOp& op) {
    ApplyName(op, m_names);
    m_pendingNames.push_back(op);
  }

  // What a file can hold after a power cut: its synced content, then for each page touched
  // since its version then or after any later change to it, and any length it had since.
  static std::vector<std::string> Contents(const File& f, uint64_t seed) {
    if (f.pending.empty()) return {f.durable};
    std::set<uint64_t> lengthSet = {f.durable.size()};
    std::map<uint64_t, std::vector<std::string>> pages;  // page number: its versions
    auto pageOf = [](const std::string& bytes, uint64_t page) {
      std::string p(kPage, '\0');
      if (page * kPage < bytes.size()) {
        p.replace(0, std::min<uint64_t>(kPage, bytes.size() - page * kPage),
                  bytes.substr(page * kPage, kPage));
      }
      return p;
    };
    for (const Pending& c : f.pending) {
      lengthSet.insert(c.after.size());
      if (c.length == 0) continue;
      for (uint64_t page = c.position / kPage; page <= (c.position + c.length - 1) / kPage;
           ++page) {
        std::vector<std::string>& versions = pages[page];
        if (versions.empty()) versions.push_back(pageOf(f.durable, page));
        std::string now = pageOf(c.after, page);
        if (std::find(versions.begin(), versions.end(), now) == versions.end()) {
          versions.push_back(now);
        }
      }
    }
    std::vector<uint64_t> lengths(lengthSet.begin(), lengthSet.end());
    std::vector<std::pair<uint64_t, const std::vector<std::string>*>> dirty;
    for (const auto& [page, versions] : pages) dirty.emplace_back(page, &versions);
    size_t combinations = lengths.size();
    for (const auto& d : dirty)
      combinations = std::min(combinations * d.second->size(), kMostStatesPerCut + 1);
    const bool sample = combinations > kMostStatesPerCut;
    std::mt19937_64 random(seed);
    std::vector<std::string> out;
    std::set<std::string> seen;
    const size_t count = sample ? kMostStatesPerCut : combinations;
    for (size_t k = 0; k < count; ++k) {
      size_t rest = k;
      uint64_t length;
      std::vector<size_t> picks(dirty.size());
      if (!sample) {
        length = lengths[rest % lengths.size()];
        rest /= lengths.size();
        for (size_t i = 0; i < dirty.size(); ++i) {
          picks[i] = rest % dirty[i].second->size();
          rest /= dirty[i].second->size();
        }
      } else {
        // Every page old, every page new, each page alone new, each alone old, then at random.
        length = lengths[k % lengths.size()];
        const size_t n = dirty.size();
        for (size_t i = 0; i < n; ++i) {
          const size_t newest = dirty[i].second->size() - 1;
          if (k == 0) picks[i] = 0;
          else if (k == 1) picks[i] = newest;
          else if (k < 2 + n) picks[i] = i == k - 2 ? newest : 0;
          else if (k < 2 + 2 * n) picks[i] = i == k - 2 - n ? 0 : newest;
          else picks[i] = random() % dirty[i].second->size();
        }
      }
      std::string bytes = f.durable;
      uint64_t end = bytes.size();
      for (const auto& d : dirty) end = std::max(end, (d.first + 1) * kPage);
      bytes.resize(end, '\0');
      for (size_t i = 0; i < dirty.size(); ++i) {
        bytes.replace(dirty[i].first * kPage, kPage, (*dirty[i].second)[picks[i]]);
      }
      bytes.resize(length, '\0');
      if (seen.insert(bytes).second) out.push_back(std::move(bytes));
    }
    return out;
  }

  std::vector<File> m_files;
  std::map<uint64_t, size_t> m_byInode;
  std::map<std::string, size_t> m_names;         // as the folder is now
  std::map<std::string, size_t> m_durableNames;  // as at its last sync
  std::vector<NameOp> m_pendingNames;            // since
};

}  // namespace testing_support
