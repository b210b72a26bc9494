// The open-addressed table of the positions of each (id, number) pair: linear probing, and
// removal by moving the rest of a run back (no tombstones, so a table that sees many writes
// and deletions never fills with them).
#include "resfile/detail/key_positions.h"

#include <algorithm>
#include <utility>

namespace res::detail {

size_t KeyPositions::Probe(uint64_t key) const {
  size_t i = Home(key);
  while (m_slots[i].first != kNone && m_slots[i].key != key) i = (i + 1) & Mask();
  return i;
}

void KeyPositions::Grow() { Rehash(m_slots.empty() ? 16 : 2 * m_slots.size()); }

void KeyPositions::Reserve(size_t count) {
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  if (size > m_slots.size()) Rehash(size);
}

void KeyPositions::Rehash(size_t size) {
  // The larger table is allocated before anything moves: when memory runs out, the table
  // stays as it was.
  std::vector<Slot> grown(size, Slot());
  std::swap(grown, m_slots);
  m_shift = 64 - (__builtin_ctzll(size) - 3);
  for (const Slot& slot : grown) {
    if (slot.first != kNone) m_slots[Probe(slot.key)] = slot;
  }
}

void KeyPositions::Insert(uint64_t key, uint64_t position) {
  if (2 * (m_used + 1) > m_slots.size()) Grow();
  Slot& slot = m_slots[Probe(key)];
  if (slot.first == kNone) {
    slot = Slot{key, position};
    ++m_used;
    return;
  }
  if (position < slot.first) std::swap(position, slot.first);
  std::vector<uint64_t>& more = m_more[key];
  more.insert(std::lower_bound(more.begin(), more.end(), position), position);
}

void KeyPositions::Erase(uint64_t key, uint64_t position) {
  if (m_slots.empty()) return;
  size_t i = Probe(key);
  Slot& slot = m_slots[i];
  if (slot.first == kNone) return;
  auto more = m_more.find(key);
  if (slot.first == position) {
    if (more == m_more.end()) {
      RemoveSlot(i);
      return;
    }
    slot.first = more->second.front();
    more->second.erase(more->second.begin());
  } else if (more != m_more.end()) {
    auto at = std::lower_bound(more->second.begin(), more->second.end(), position);
    if (at != more->second.end() && *at == position) more->second.erase(at);
  }
  if (more != m_more.end() && more->second.empty()) m_more.erase(more);
}

void KeyPositions::RemoveSlot(size_t i) {
  for (size_t j = (i + 1) & Mask(); m_slots[j].first != kNone; j = (j + 1) & Mask()) {
    // The entry at j may move back to i unless its home lies after i on the way to j.
    size_t home = Home(m_slots[j].key);
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      m_slots[i] = m_slots[j];
      i = j;
    }
  }
  m_slots[i] = Slot();
  --m_used;
}

void KeyPositions::Clear() {
  m_slots.clear();
  m_used = 0;
  m_shift = 64;
  m_more.clear();
}

}  // namespace res::detail
