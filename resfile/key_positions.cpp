// The open-addressed table of the positions of each (id, number) pair: linear probing, and
// removal by moving the rest of a run back (no tombstones, so a table that sees many writes
// and deletions never fills with them).
#include "resfile/detail/key_positions.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace res::detail {

size_t KeyPositions::Probe(uint64_t key, uint32_t tag) const {
  size_t i = Home(tag);
  while (Slots()[i].position != kEmpty &&
         (Slots()[i].tag != tag || m_keyAt(m_context, Slots()[i].position) != key)) {
    i = After(i);
  }
  return i;
}

void KeyPositions::Reserve(size_t count) {
  size_t size = count + count / 2 + 16;  // two thirds used
  if (size > m_size) Rehash(size);
}

void KeyPositions::Rehash(size_t size) {
  // The larger table is allocated before anything moves: when memory runs out, the table
  // stays as it was.
  std::unique_ptr<Slot[]> grown(new Slot[size]);
  std::swap(grown, m_slots);
  const Slot* old = grown.get();  // the table before, until the end
  const size_t oldSize = std::exchange(m_size, size);
  for (size_t k = 0; k < oldSize; ++k) {
    const Slot& slot = old[k];
    if (slot.position == kEmpty) continue;
    size_t i = Home(slot.tag);
    while (Slots()[i].position != kEmpty) i = After(i);
    Slots()[i] = slot;
  }
}

void KeyPositions::Insert(uint64_t key, uint64_t position) {
  if (5 * (m_used + 1) > 4 * m_size) Rehash(std::max<size_t>(16, m_size * 3 / 2));
  const uint32_t tag = Tag(key);
  Slot& slot = Slots()[Probe(key, tag)];
  if (slot.position == kEmpty) {
    slot = Slot{tag, static_cast<uint32_t>(position)};
    ++m_used;
    return;
  }
  std::vector<uint64_t>& more = m_more[key];
  if (position < slot.position) {
    more.insert(more.begin(), slot.position);
    slot.position = static_cast<uint32_t>(position);
  } else {
    more.insert(std::lower_bound(more.begin(), more.end(), position), position);
  }
}

void KeyPositions::Erase(uint64_t key, uint64_t position) {
  if (m_size == 0) return;
  size_t i = Probe(key, Tag(key));
  Slot& slot = Slots()[i];
  if (slot.position == kEmpty) return;
  auto more = m_more.find(key);
  if (slot.position == position) {
    if (more == m_more.end()) {
      RemoveSlot(i);
      return;
    }
    slot.position = static_cast<uint32_t>(more->second.front());
    more->second.erase(more->second.begin());
  } else if (more != m_more.end()) {
    auto at = std::lower_bound(more->second.begin(), more->second.end(), position);
    if (at != more->second.end() && *at == position) more->second.erase(at);
  }
  if (more != m_more.end() && more->second.empty()) m_more.erase(more);
}

void KeyPositions::RemoveSlot(size_t i) {
  for (size_t j = After(i); Slots()[j].position != kEmpty; j = After(j)) {
    // The entry at j may move back to i unless its home lies after i on the way to j.
    size_t home = Home(Slots()[j].tag);
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (!stays) {
      Slots()[i] = Slots()[j];
      i = j;
    }
  }
  Slots()[i] = Slot();
  --m_used;
}

void KeyPositions::Clear() {
  m_slots.reset();
  m_size = 0;
  m_used = 0;
  m_more.clear();
}

}  // namespace res::detail
