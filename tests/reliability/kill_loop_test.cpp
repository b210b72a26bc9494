// A child process writes, rewrites (in place, smaller, grown and moved), deletes and empties a
// binary store in a loop and is killed by SIGKILL at a random moment, round after round. Before
// each change it notes in memory shared with this process what it is about to do, and after it
// what it did, so that after each kill a fresh open can be checked against the versions the
// child could have left: every resource is its last finished version or the one being
// written, whole; no key is listed twice. CTLK470_KILL_ROUNDS sets the number of rounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "resfile/res_file.h"
#include "tests/support/store_contents.h"
#include "tests/support/testing_support.h"

namespace {

using testing_support::TempDir;

constexpr uint32_t kId = MakeResId("KILL");
constexpr int kNumbers = 24;

// What the child noted for one resource. A generation names one version of it (0: absent).
struct Slot {
  std::atomic<uint32_t> done;     // the version the store holds after the last finished change
  std::atomic<uint32_t> pending;  // the version a change under way may leave (0: a deletion)
  std::atomic<uint32_t> busy;     // a change of this resource is under way
};
struct Shared {
  Slot slots[kNumbers];
  std::atomic<uint32_t> nextGeneration;
  std::atomic<uint32_t> changes;  // finished changes, over all rounds
  std::atomic<uint32_t> opened;   // the child of this round has its store open
};

// The bytes of one version: its number, generation and size, then bytes drawn from them.
std::string Version(uint32_t number, uint32_t generation) {
  std::mt19937 random(number * 7919u + generation);
  // Mostly small, some of tens of KiB, a few of MiBs.
  uint32_t pick = random() % 100;
  size_t size = pick < 70   ? 12 + random() % 2000
                : pick < 96 ? 2048 + random() % 65536
                            : (256u << 10) + random() % (3u << 20);
  std::string data(size, '\0');
  std::memcpy(data.data(), &number, 4);
  std::memcpy(data.data() + 4, &generation, 4);
  uint32_t size32 = static_cast<uint32_t>(size);
  std::memcpy(data.data() + 8, &size32, 4);
  uint32_t x = random() | 1;
  for (size_t i = 12; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x);
  }
  return data;
}

[[noreturn]] void RunChild(const std::string& path, Shared* shared, uint32_t seed) {
  CResFile store(path.c_str(), false, nullptr, true, true, false);
  if (store.GetError() != 0) _exit(2);
  store.SetSyncWrites(false);
  shared->opened = 1;
  std::mt19937 random(seed);
  for (;;) {
    uint32_t pick = random() % 100;
    if (pick == 0) {
      for (Slot& s : shared->slots) {
        s.pending = 0;
        s.busy = 1;
      }
      if (store.RemoveAll() != 0) _exit(3);
      for (Slot& s : shared->slots) {
        s.done = 0;
        s.busy = 0;
      }
    } else {
      uint32_t number = random() % kNumbers;
      Slot& s = shared->slots[number];
      if (pick < 15) {
        s.pending = 0;
        s.busy = 1;
        int code = store.DeleteResource(kId, number, false);
        if (code != 0 && code != res::kResNotFound) _exit(4);
      } else {
        uint32_t generation = ++shared->nextGeneration;
        std::string data = Version(number, generation);
        s.pending = generation;
        s.busy = 1;
        if (store.WriteData(kId, number, data.data(), static_cast<int32_t>(data.size()), 1) != 0) {
          _exit(5);
        }
      }
      s.done = s.pending.load();
      s.busy = 0;
    }
    ++shared->changes;
  }
}

// Waits until the child has its store open, or has ended, or ten seconds have passed.
void WaitForOpen(pid_t child, Shared* shared) {
  for (int waited = 0; waited < 100000 && shared->opened.load() == 0; ++waited) {
    siginfo_t info{};
    // Ended: left unreaped for the caller, whose checks report it.
    if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) return;
    usleep(100);
  }
}

// Checks the store against what the child noted and takes what it holds as done.
void Verify(const std::string& path, Shared* shared, bool readOnly, int round) {
  SCOPED_TRACE(testing::Message() << "round " << round << (readOnly ? ", read-only" : ""));
  int error = 0;
  testing_support::StoreReading r = testing_support::OpenAndReadStore(path, readOnly, &error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(r.duplicates, 0);
  EXPECT_EQ(r.unreadable, 0);
  for (uint32_t number = 0; number < kNumbers; ++number) {
    Slot& s = shared->slots[number];
    auto found = r.contents.find({kId, number});
    uint32_t held = 0;
    if (found != r.contents.end()) {
      ASSERT_GE(found->second.size(), 12u) << "resource " << number;
      std::memcpy(&held, found->second.data() + 4, 4);
      ASSERT_NE(held, 0u);
      EXPECT_EQ(found->second, Version(number, held)) << "resource " << number << " is mixed";
    }
    bool allowed = held == s.done || (s.busy && held == s.pending);
    EXPECT_TRUE(allowed) << "resource " << number << " holds version " << held << ", done "
                         << s.done << ", pending " << s.pending << (s.busy ? "" : " (idle)");
    s.done = held;
    s.busy = 0;
  }
  for (const auto& [key, data] : r.contents) {
    EXPECT_TRUE(key.first == kId && key.second < kNumbers) << "a resource the child never wrote";
  }
}

TEST(KillLoopTest, KilledAtRandomMoments) {
  int rounds = 300;
  if (const char* text = std::getenv("CTLK470_KILL_ROUNDS")) rounds = std::atoi(text);
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Shared* shared = new (memory) Shared();
  TempDir dir;
  const std::string path = dir.File("k");
  {
    // The store exists before the first child starts: a child killed before its open (a busy
    // machine) then leaves an empty store, not a missing file.
    CResFile store(path.c_str(), true, nullptr, true, true, false);
    ASSERT_EQ(store.GetError(), 0);
  }
  std::mt19937 random(470);
  std::uniform_int_distribution<int> delay(0, 12000);
  int killed = 0;
  for (int round = 0; round < rounds && !testing::Test::HasFatalFailure(); ++round) {
    uint32_t seed = random();
    shared->opened = 0;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunChild(path, shared, seed);
    // One round in three counts its moment from the fork, so that kills land in the open and
    // its recovery of a journal; the others count it from the open's end, so that the changes
    // are reached however slow a loaded machine or a sanitizer makes the open.
    if (round % 3 != 0) WaitForOpen(child, shared);
    usleep(static_cast<useconds_t>(delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    ++killed;
    // Every few rounds the first open after the kill is read-only.
    Verify(path, shared, round % 4 == 1, round);
  }
  EXPECT_EQ(killed, rounds);
  EXPECT_GT(shared->changes.load(), static_cast<uint32_t>(rounds));
  munmap(memory, sizeof(Shared));
}

}  // namespace
