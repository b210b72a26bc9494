// A set of small records ordered by a key (a 32-bit file position, or a size and a position),
// kept compact: the records lie in chunks of at most kMaxChunk, each chunk one array sized to
// its records in steps of kStep, so the heap holds little more than the records themselves (a
// tree of nodes would hold a node of three pointers and a colour beside each, and an
// allocation per record). Finding a key is a binary search over the chunks' first keys and,
// inside a chunk, a search that starts at the key's place interpolated between the chunk's
// first and last keys; inserting or erasing moves at most one chunk's records; the record at an
// ordinal comes from a tree of the chunks' counts (built when first asked after the chunks were
// split or merged, then kept in step). Every operation is logarithmic in the number of records, or
// bounded by the chunk size. Private to resfile/.
//
// T is a trivially copyable record; KeyOf(const T&) gives its key, unique in the set.
#pragma once
#ifndef CTLK470_RESFILE_INTERNALS
#error "resfile/detail/ is the store's machinery: include the headers at the top of resfile/"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace res::detail {

template <typename T, typename Key, Key (*KeyOf)(const T&)>
class SortedChunks {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr uint32_t kMaxChunk = 512;
  static constexpr uint32_t kStep = 32;
  // Chunks of fewer records are searched by halving alone.
  static constexpr uint32_t kInterpolateFrom = 16;

  // A place in the set: a chunk and a record in it. The end is {chunk count, 0}.
  struct Place {
    size_t chunk = 0;
    uint32_t at = 0;
    bool operator==(const Place&) const = default;
  };

  size_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }

  // The record of key, or nullptr.
  const T* Find(Key key) const {
    if (m_chunks.empty()) return nullptr;
    const size_t ci = ChunkFor(key);
    const Chunk& c = m_chunks[ci];
    uint32_t at = LowerBoundIn(ci, key);
    return at < c.count && KeyOf(c.items[at]) == key ? &c.items[at] : nullptr;
  }

  // Adds item; one already with its key is replaced. Returns whether it was new.
  bool Insert(const T& item) {
    const Key key = KeyOf(item);
    if (m_chunks.empty()) AddChunk(0, kStep);
    size_t ci = ChunkFor(key);
    uint32_t at = LowerBoundIn(ci, key);
    if (at < m_chunks[ci].count && KeyOf(m_chunks[ci].items[at]) == key) {
      m_chunks[ci].items[at] = item;
      return false;
    }
    if (m_chunks[ci].count == kMaxChunk) {
      if (ci + 1 == m_chunks.size() && at == kMaxChunk) {
        // Behind everything: a new chunk, so that records added in order fill chunks whole.
        AddChunk(++ci, kStep);
        at = 0;
      } else {
        Split(ci);
        if (at > m_chunks[ci].count) {
          at -= m_chunks[ci].count;
          ++ci;
        }
      }
    }
    InsertIn(ci, at, item);
    return true;
  }

  // Adds item behind every record held (the caller knows it lies there), as a load does:
  // chunks are filled whole.
  void Append(const T& item) {
    if (m_chunks.empty() || m_chunks.back().count == kMaxChunk)
      AddChunk(m_chunks.size(), kMaxChunk);
    InsertIn(m_chunks.size() - 1, m_chunks.back().count, item);
  }

  // Removes the record of key; returns whether there was one.
  bool Erase(Key key) {
    if (m_chunks.empty()) return false;
    size_t ci = ChunkFor(key);
    Chunk& c = m_chunks[ci];
    uint32_t at = LowerBoundIn(ci, key);
    if (at == c.count || KeyOf(c.items[at]) != key) return false;
    std::memmove(&c.items[at], &c.items[at + 1], (c.count - at - 1) * sizeof(T));
    --c.count;
    --m_size;
    if (c.count == 0) {
      m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(ci));
      m_first.erase(m_first.begin() + static_cast<std::ptrdiff_t>(ci));
      m_countsValid = false;
      return true;
    }
    if (at == 0) m_first[ci] = KeyOf(c.items[0]);
    AddCount(ci, -1);
    if (c.count < kMaxChunk / 4) {
      // A chunk grown small joins a neighbour, so that chunks stay few.
      if (ci + 1 < m_chunks.size() && c.count + m_chunks[ci + 1].count <= kMaxChunk / 2) {
        Merge(ci);
      } else if (ci > 0 && c.count + m_chunks[ci - 1].count <= kMaxChunk / 2) {
        Merge(ci - 1);
      } else {
        Fit(c);
      }
    } else {
      Fit(c);
    }
    return true;
  }

  SortedChunks() = default;
  SortedChunks(const SortedChunks&) = delete;
  SortedChunks& operator=(const SortedChunks&) = delete;

  void Clear() {
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_first.clear();
    m_first.shrink_to_fit();
    m_counts.clear();
    m_counts.shrink_to_fit();
    m_countsValid = false;
    m_size = 0;
  }

  // Places, for walking the records in key order.
  Place Begin() const { return Place{0, 0}; }
  Place End() const { return Place{m_chunks.size(), 0}; }
  const T& At(Place p) const { return m_chunks[p.chunk].items[p.at]; }
  void Next(Place& p) const {
    if (++p.at == m_chunks[p.chunk].count) {
      ++p.chunk;
      p.at = 0;
    }
  }
  // The first record whose key is greater than key.
  Place UpperBound(Key key) const {
    if (m_chunks.empty()) return End();
    size_t ci = ChunkFor(key);
    const Chunk& c = m_chunks[ci];
    uint32_t at = static_cast<uint32_t>(
        std::upper_bound(c.items.get(), c.items.get() + c.count, key,
                         [](Key p, const T& item) { return p < KeyOf(item); }) -
        c.items.get());
    Place place{ci, at};
    if (at == c.count) place = Place{ci + 1, 0};
    return place;
  }
  // The first record whose key is at least key.
  Place LowerBound(Key key) const {
    if (key == 0) return Begin();
    return UpperBound(key - 1);
  }
  // The place before p (which is not the first).
  Place Before(Place p) const {
    if (p.at > 0) return Place{p.chunk, p.at - 1};
    return Place{p.chunk - 1, m_chunks[p.chunk - 1].count - 1};
  }
  // The place of the record at ordinal (below Size()).
  Place PlaceOf(size_t ordinal) const {
    if (!m_countsValid) BuildCounts();
    // Descends the tree of counts to the chunk that holds the ordinal.
    size_t chunk = 0;
    size_t step = 1;
    while (step * 2 <= m_chunks.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (chunk + step <= m_chunks.size() && m_counts[chunk + step - 1] <= ordinal) {
        chunk += step;
        ordinal -= m_counts[chunk - 1];
      }
    }
    return Place{chunk, static_cast<uint32_t>(ordinal)};
  }

  // Heap bytes held (for the tests of compactness).
  size_t HeapBytes() const {
    size_t bytes = m_chunks.capacity() * sizeof(Chunk) + m_first.capacity() * sizeof(Key) +
                   m_counts.capacity() * sizeof(uint32_t);
    for (const Chunk& c : m_chunks) bytes += c.capacity * sizeof(T);
    return bytes;
  }

 private:
  using Items = std::unique_ptr<T[]>;
  struct Chunk {
    Items items;
    uint32_t count = 0;
    uint32_t capacity = 0;
  };

  // The first record of chunk ci whose key is at least key. In a chunk of more than a few
  // records the search starts where the key would lie were the keys spread evenly between the
  // chunk's first key and the next chunk's (file positions nearly are; both keys are at hand
  // in m_first, so the guess costs no look at the chunk), then widens by doubling until it
  // brackets the key, and searches the bracket by halving: a look-up touches a cache line or
  // two of the chunk instead of one for each of nine halvings (StoreReadByKey in bench/).
  uint32_t LowerBoundIn(size_t ci, Key key) const {
    const Chunk& c = m_chunks[ci];
    const T* items = c.items.get();
    const uint32_t n = c.count;
    auto below = [](const T& item, Key p) { return KeyOf(item) < p; };
    if (n < kInterpolateFrom) {
      return static_cast<uint32_t>(std::lower_bound(items, items + n, key, below) - items);
    }
    // Every key of the chunk lies in [low, low + span).
    const Key low = m_first[ci];
    if (key <= low) return 0;
    double span;
    if (ci + 1 < m_first.size()) {
      if (key >= m_first[ci + 1]) return n;
      span = static_cast<double>(m_first[ci + 1] - low);
    } else {
      const Key last = KeyOf(items[n - 1]);
      if (key > last) return n;
      span = static_cast<double>(last - low) + 1.0;
    }
    uint32_t guess = static_cast<uint32_t>(static_cast<double>(key - low) / span * n);
    if (guess > n - 1) guess = n - 1;
    // The answer lies in [first, last]; last may be n.
    uint32_t first = 0;
    uint32_t last = n;
    if (KeyOf(items[guess]) < key) {
      uint32_t known = guess;  // a record below key
      for (uint32_t step = 1;; step *= 2) {
        if (step >= n - known) {
          first = known + 1;
          last = n;
          break;
        }
        if (KeyOf(items[known + step]) >= key) {
          first = known + 1;
          last = known + step;
          break;
        }
        known += step;
      }
    } else {
      uint32_t known = guess;  // a record at or above key
      for (uint32_t step = 1;; step *= 2) {
        if (step > known) {
          first = 0;
          last = known;
          break;
        }
        if (KeyOf(items[known - step]) < key) {
          first = known - step + 1;
          last = known;
          break;
        }
        known -= step;
      }
    }
    return static_cast<uint32_t>(std::lower_bound(items + first, items + last, key, below) - items);
  }
  // The chunk whose range holds key: the last one starting at or before it (the first
  // chunk for a key before all).
  size_t ChunkFor(Key key) const {
    size_t ci = static_cast<size_t>(std::upper_bound(m_first.begin(), m_first.end(), key) -
                                    m_first.begin());
    return ci == 0 ? 0 : ci - 1;
  }
  static Items Allocate(uint32_t capacity) { return Items(new T[capacity]); }
  void AddChunk(size_t ci, uint32_t capacity) {
    // Allocated before the lists change: when memory runs out, nothing has moved.
    Chunk c{Allocate(capacity), 0, capacity};
    m_first.reserve(m_first.size() + 1);
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(ci), std::move(c));
    m_first.insert(m_first.begin() + static_cast<std::ptrdiff_t>(ci), 0);
    m_countsValid = false;
  }
  // Gives c an array of capacity records, its records copied over.
  static void Resize(Chunk& c, uint32_t capacity) {
    Items items = Allocate(capacity);
    std::memcpy(items.get(), c.items.get(), c.count * sizeof(T));
    c.items = std::move(items);
    c.capacity = capacity;
  }
  static uint32_t Rounded(uint32_t count) { return (count + kStep - 1) / kStep * kStep; }
  // Gives back room that a chunk no longer needs (kept within two steps of its count). It
  // never fails: without memory for the smaller array the chunk keeps its room.
  static void Fit(Chunk& c) {
    if (c.capacity < c.count + 2 * kStep) return;
    const uint32_t capacity = Rounded(c.count + kStep / 2);
    Items items(new (std::nothrow) T[capacity]);
    if (!items) return;
    std::memcpy(items.get(), c.items.get(), c.count * sizeof(T));
    c.items = std::move(items);
    c.capacity = capacity;
  }
  void InsertIn(size_t ci, uint32_t at, const T& item) {
    Chunk& c = m_chunks[ci];
    if (c.count == c.capacity) Resize(c, std::min(kMaxChunk, c.capacity + kStep));
    std::memmove(&c.items[at + 1], &c.items[at], (c.count - at) * sizeof(T));
    c.items[at] = item;
    ++c.count;
    ++m_size;
    if (at == 0) m_first[ci] = KeyOf(item);
    AddCount(ci, 1);
  }
  // Splits a full chunk into two halves.
  void Split(size_t ci) {
    const uint32_t half = m_chunks[ci].count / 2;
    AddChunk(ci + 1, Rounded(m_chunks[ci].count - half + 1));
    Chunk& low = m_chunks[ci];
    Chunk& high = m_chunks[ci + 1];
    high.count = low.count - half;
    std::memcpy(high.items.get(), low.items.get() + half, high.count * sizeof(T));
    low.count = half;
    m_first[ci + 1] = KeyOf(high.items[0]);
    Resize(low, Rounded(half + 1));
  }
  // Joins chunk ci + 1 into chunk ci.
  void Merge(size_t ci) {
    Chunk& low = m_chunks[ci];
    Chunk& high = m_chunks[ci + 1];
    const uint32_t count = low.count + high.count;
    if (low.capacity < count) Resize(low, Rounded(count));
    std::memcpy(low.items.get() + low.count, high.items.get(), high.count * sizeof(T));
    low.count = count;
    m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(ci + 1));
    m_first.erase(m_first.begin() + static_cast<std::ptrdiff_t>(ci + 1));
    m_countsValid = false;
    Fit(m_chunks[ci]);
  }

  // The counts as a Fenwick tree: m_counts[i] sums the chunk counts of (i - lowbit(i+1), i].
  void BuildCounts() const {
    m_counts.assign(m_chunks.size(), 0);
    for (size_t i = 0; i < m_chunks.size(); ++i) {
      m_counts[i] += m_chunks[i].count;
      size_t parent = i | (i + 1);
      if (parent < m_counts.size()) m_counts[parent] += m_counts[i];
    }
    m_countsValid = true;
  }
  void AddCount(size_t ci, int delta) {
    if (!m_countsValid) return;
    for (size_t i = ci; i < m_counts.size(); i |= i + 1)
      m_counts[i] = static_cast<uint32_t>(static_cast<int64_t>(m_counts[i]) + delta);
  }

  std::vector<Chunk> m_chunks;
  std::vector<Key> m_first;  // each chunk's first key, for the binary search
  mutable std::vector<uint32_t> m_counts;
  mutable bool m_countsValid = false;
  size_t m_size = 0;
};

}  // namespace res::detail
