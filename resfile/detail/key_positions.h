// Where each (id, number) pair of a binary store's index lies in the file: the first position in
// file order (what every look-up answers with) in an open-addressed table, so that writing a
// resource adds no allocation of its own and most look-ups take one probe. Any further
// positions of a pair (a file may list it twice) are kept beside the table, ascending.
// Private to resfile/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace res::detail {

class KeyPositions {
 public:
  static constexpr uint64_t kNone = ~uint64_t{0};

  // The first position of key in file order, or kNone.
  uint64_t First(uint64_t key) const {
    if (m_slots.empty()) return kNone;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      const Slot& slot = m_slots[i];
      if (slot.first == kNone) return kNone;
      if (slot.key == key) return slot.first;
    }
  }
  // Records that key lies at position (not already recorded for it).
  void Insert(uint64_t key, uint64_t position);
  // Forgets position for key, when recorded.
  void Erase(uint64_t key, uint64_t position);
  void Clear();
  // Makes room for count keys at once, so that filling a table whose size is known (the load
  // of a whole index) rehashes nothing on the way.
  void Reserve(size_t count);

 private:
  struct Slot {
    uint64_t key = 0;
    uint64_t first = kNone;  // kNone marks an empty slot
  };

  size_t Mask() const { return m_slots.size() - 1; }
  // Keys that differ only in their lowest three bits (numbers in a row) get homes side by side,
  // so that resources written or read in number order share the table's cache lines.
  size_t Home(uint64_t key) const {
    uint64_t group = ((key >> 3) * 0x9E3779B97F4A7C15ull) >> m_shift;
    return static_cast<size_t>(group << 3 | (key & 7));
  }
  // The slot holding key, or the empty slot where it would go.
  size_t Probe(uint64_t key) const;
  void Grow();
  void Rehash(size_t size);
  // Empties slot i and moves later entries of its run back, so that no probe stops short.
  void RemoveSlot(size_t i);

  std::vector<Slot> m_slots;  // a power of two in size, at most half used: a miss stops soon
  size_t m_used = 0;
  int m_shift = 64;  // leaves the bits of a group's place among the table's groups of eight
  std::unordered_map<uint64_t, std::vector<uint64_t>> m_more;  // ascending, after `first`
};

}  // namespace res::detail
