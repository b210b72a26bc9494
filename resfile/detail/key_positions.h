// Where each (id, number) pair of a binary store's index lies in the file: the first position in
// file order (what every look-up answers with) in an open-addressed table of 8-byte slots, so
// that the table costs about 10 bytes per resource and most look-ups take one probe. A slot
// holds the position and 32 bits of the key's hash, not the key: a slot whose hash bits match
// is confirmed by asking the index which key lies at its position (the KeyAt function given at
// construction), so every position recorded must be one the index lists, under that key,
// while the table is asked. Any further positions of a pair (a file may list it twice) are
// kept beside the table, ascending. Positions are below 2^32 - 1 (the format's files end at
// 2^31 - 1). Private to resfile/.
#pragma once
#ifndef CTLK470_RESFILE_INTERNALS
#error "resfile/detail/ is the store's machinery: include the headers at the top of resfile/"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace res::detail {

class KeyPositions {
 public:
  static constexpr uint64_t kNone = ~uint64_t{0};
  // The key of the entry the index lists at position.
  using KeyAt = uint64_t (*)(const void* context, uint64_t position);

  KeyPositions(KeyAt keyAt, const void* context) : m_keyAt(keyAt), m_context(context) {}
  KeyPositions(const KeyPositions&) = delete;
  KeyPositions& operator=(const KeyPositions&) = delete;

  // The first position of key in file order, or kNone.
  uint64_t First(uint64_t key) const {
    if (m_size == 0) return kNone;
    const uint32_t tag = Tag(key);
    for (size_t i = Home(tag);; i = After(i)) {
      const Slot& slot = Slots()[i];
      if (slot.position == kEmpty) return kNone;
      if (slot.tag == tag && m_keyAt(m_context, slot.position) == key) return slot.position;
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
  // Heap bytes held (for the tests of compactness).
  size_t HeapBytes() const { return m_size * sizeof(Slot); }

 private:
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  struct Slot {
    uint32_t tag = 0;
    uint32_t position = kEmpty;  // kEmpty marks an empty slot
  };
  static_assert(sizeof(Slot) == 8);

  // The finaliser of splitmix64: every bit of the key moves every bit of the tag.
  static uint32_t Tag(uint64_t key) {
    key ^= key >> 30;
    key *= 0xBF58476D1CE4E5B9ull;
    key ^= key >> 27;
    key *= 0x94D049BB133111EBull;
    key ^= key >> 31;
    return static_cast<uint32_t>(key >> 32);
  }
  // The home slot grows with the tag, so a run of slots is ordered by home; the table's size
  // need not be a power of two (it grows by half).
  Slot* Slots() const { return m_slots.get(); }
  size_t Home(uint32_t tag) const { return static_cast<size_t>((uint64_t{tag} * m_size) >> 32); }
  size_t After(size_t i) const { return i + 1 == m_size ? 0 : i + 1; }
  // The slot holding key, or the empty slot where it would go.
  size_t Probe(uint64_t key, uint32_t tag) const;
  void Rehash(size_t size);
  // Empties slot i and moves later entries of its run back, so that no probe stops short.
  void RemoveSlot(size_t i);

  KeyAt m_keyAt;
  const void* m_context;
  // The slots, at most 80 % used (a million keys take 12 MB).
  std::unique_ptr<Slot[]> m_slots;
  size_t m_size = 0;  // slots in m_slots
  size_t m_used = 0;
  std::unordered_map<uint64_t, std::vector<uint64_t>> m_more;  // ascending, after the first
};

}  // namespace res::detail
