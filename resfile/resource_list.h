// A read-only view of a binary store's index or free list: its blocks in file order, each seen
// as a RESINDEX (made when the iterator is dereferenced, so it is handed out by value). The
// view and its iterators stay valid until the store changes or closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "resfile/res_index.h"

namespace res::detail {
class ResourceIndex;
}  // namespace res::detail

class ResourceList {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RESINDEX;
    using difference_type = std::ptrdiff_t;
    using pointer = const RESINDEX*;
    using reference = RESINDEX;

    Iterator() = default;
    RESINDEX operator*() const { return m_entry; }
    const RESINDEX* operator->() const { return &m_entry; }
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const {
      return m_chunk == other.m_chunk && m_at == other.m_at;
    }

   private:
    friend class ResourceList;
    Iterator(const res::detail::ResourceIndex* index, size_t chunk, uint32_t at);
    void Load();

    const res::detail::ResourceIndex* m_index = nullptr;
    size_t m_chunk = 0;
    uint32_t m_at = 0;
    RESINDEX m_entry;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;
  using value_type = RESINDEX;

  // index: nullptr for an empty view (a store of the XML kind).
  explicit ResourceList(const res::detail::ResourceIndex* index) : m_index(index) {}
  size_t size() const;
  bool empty() const { return size() == 0; }
  Iterator begin() const;
  Iterator end() const;
  // A copy as an ordered set.
  operator CBlkList() const;

 private:
  const res::detail::ResourceIndex* m_index;
};
