// How the records of xml/text_record.h are filled: a copy of a text of their own, or a view
// into the text a document was loaded from. Only the library fills records.
#pragma once
#ifndef CTLK470_XML_INTERNALS
#error "xml/detail/ is the XML library's machinery: include the headers at the top of xml/"
#endif

#include <string_view>

#include "xml/text_record.h"

namespace xml_detail {

class NodeArena;

// What a document's load passes to the functions that make the nodes referring into the loaded
// text and add what it read (xml_detail::LoadAccess, xml/detail/loaded_nodes.h).
struct ReferToText {
  NodeArena* arena = nullptr;  // the load's arena, where its nodes and list blocks come from
  // Where the memory that may be read from the text on ends (at least the end of what a
  // constructor is given): scans may load sixteen bytes at a time up to it.
  const char* readableEnd = nullptr;
};

// What a load passes for a tag it has checked once as a whole: its name and every attribute's
// name and value lie in a span of the text no longer than kMaxSpan bytes, each name before its
// value, none empty but a value. Every view then fits its record as it stands (a name's
// distance to its value and every length below 0xFFFF), so the records are filled without a
// check per item and never copy (nor allocate, nor throw).
struct ReferWithinSpan {
  static constexpr size_t kMaxSpan = 0xFFFF;
};

using xml_layout::HolderFlag;
using xml_layout::NameValueText;
using xml_layout::StoredText;

struct TextRecords {
  // Stores a copy of text (an empty text takes no memory).
  static void Assign(StoredText& record, std::string_view text);
  // Refers to text, which must outlive the record; a text too long for the word is copied.
  static void Refer(StoredText& record, std::string_view text) {
    if (text.empty() || text.size() > StoredText::kSizeMask) {
      Assign(record, text);
      return;
    }
    Free(record);
    record.PointAt(text.data(), static_cast<uint32_t>(text.size()), false);
  }
  // A view becomes a copy of its own; a copy stays as it is.
  static void Own(StoredText& record) {
    if (!record.Owned() && (record.m_word & StoredText::kSizeMask) != 0) {
      Assign(record, record.View());
    }
  }

  // Copies of both (either may be a view of the record's own storage).
  static void Assign(NameValueText& record, std::string_view name, std::string_view value);
  static void SetName(NameValueText& record, std::string_view name) {
    Assign(record, name, record.Value());
  }
  static void SetValue(NameValueText& record, std::string_view value) {
    Assign(record, record.Name(), value);
  }
  // Refers to name and value in a text that outlives the record; copies them when the name
  // does not stand a short way before the value.
  static void Refer(NameValueText& record, std::string_view name, std::string_view value) {
    size_t back = 0;
    if (!name.empty()) {
      if (value.data() == nullptr || value.data() < name.data()) {
        Assign(record, name, value);
        return;
      }
      back = static_cast<size_t>(value.data() - name.data());
    }
    if (back > 0xFFFF || name.size() > back || value.size() > NameValueText::kSizeMask) {
      Assign(record, name, value);
      return;
    }
    if (value.data() == nullptr) value = std::string_view("", 0);
    Free(record);
    record.PointAt(value.data(), static_cast<uint32_t>(value.size()), false);
    record.m_nameWord = static_cast<uint32_t>(back << 16 | name.size());
  }
  // Refer for a record that holds nothing yet and a text within a checked span
  // (ReferWithinSpan).
  static void ReferWithinSpan(StoredText& record, std::string_view text) {
    record.PointAt(text.data(), static_cast<uint32_t>(text.size()), false);
  }
  static void ReferWithinSpan(NameValueText& record, std::string_view name,
                              std::string_view value) {
    record.PointAt(value.data(), static_cast<uint32_t>(value.size()), false);
    record.m_nameWord =
        static_cast<uint32_t>(static_cast<size_t>(value.data() - name.data()) << 16 | name.size());
  }
  static void Own(NameValueText& record) {
    if (!record.Owned() &&
        (record.m_nameWord != 0 || (record.m_word & NameValueText::kSizeMask) != 0)) {
      Assign(record, record.Name(), record.Value());
    }
  }

 private:
  static void Free(StoredText& record) {
    if (record.Owned()) record.FreeOwned();
  }
  static void Free(NameValueText& record) {
    if (record.Owned()) record.FreeOwned();
  }
};

}  // namespace xml_detail
