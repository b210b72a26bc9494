#include "resfile/resource_list.h"

#include "resfile/detail/resource_index.h"

using res::detail::ResourceIndex;

ResourceList::Iterator::Iterator(const ResourceIndex* index, size_t chunk, uint32_t at)
    : m_index(index), m_chunk(chunk), m_at(at) {
  Load();
}

void ResourceList::Iterator::Load() {
  if (m_index && ResourceIndex::Place{m_chunk, m_at} != m_index->End())
    m_entry = m_index->At({m_chunk, m_at}).Unpacked();
}

ResourceList::Iterator& ResourceList::Iterator::operator++() {
  ResourceIndex::Place place{m_chunk, m_at};
  m_index->Next(place);
  m_chunk = place.chunk;
  m_at = place.at;
  Load();
  return *this;
}

ResourceList::operator CBlkList() const {
  CBlkList copy;
  for (const RESINDEX& e : *this) copy.emplace_hint(copy.end(), e);
  return copy;
}

size_t ResourceList::size() const { return m_index ? m_index->Size() : 0; }

ResourceList::Iterator ResourceList::begin() const {
  if (!m_index) return Iterator();
  ResourceIndex::Place place = m_index->Begin();
  return Iterator(m_index, place.chunk, place.at);
}

ResourceList::Iterator ResourceList::end() const {
  if (!m_index) return Iterator();
  ResourceIndex::Place place = m_index->End();
  return Iterator(m_index, place.chunk, place.at);
}
