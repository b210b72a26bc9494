// One adapter per XML library, each through its usual fast path: Parse a text into a kept DOM,
// Serialize the DOM indented, Walk every element, attribute and text of it. Shared by the
// benchmarks on generated corpora and on real files.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/xml.h"

namespace bench {

// What a walk hands back, so that no read can be optimised away: the nodes seen and the sum of
// the first byte of every name, value and text (each is read from memory, none is measured).
struct WalkSum {
  uint64_t nodes = 0;
  uint64_t bytes = 0;
  void Add(const char* text, size_t size) {
    ++nodes;
    if (size) bytes += static_cast<unsigned char>(text[0]);
  }
  // A name, value or text read whole: its length counts too.
  void AddWhole(std::string_view text) {
    ++nodes;
    bytes += text.size();
    if (!text.empty()) bytes += static_cast<unsigned char>(text.back());
  }
};

struct Ours {
  std::unique_ptr<XmlDocument> doc;
  bool Parse(const std::string& text) {
    doc = std::make_unique<XmlDocument>(text, kLoadText);
    return doc->GetRoot() != nullptr && doc->GetStatus() != kXmlUnclosed;
  }
  size_t Serialize(std::string& out) {
    doc->Save(out, true);
    return out.size();
  }
  WalkSum Walk() const {
    WalkSum sum;
    std::vector<const XmlElement*> stack{doc->GetRoot()};
    while (!stack.empty()) {
      const XmlElement* e = stack.back();
      stack.pop_back();
      std::string_view name = e->StoredName();
      sum.Add(name.data(), name.size());
      for (int32_t i = 0, n = e->GetAttributeCount(); i < n; ++i) {
        const XmlAttribute* a = e->GetAttribute(i);
        std::string_view an = a->StoredName();
        std::string_view av = a->StoredValue();
        sum.Add(an.data(), an.size());
        sum.Add(av.data(), av.size());
      }
      for (const auto& content : e->GetContents()) {
        std::string_view t = content->StoredText();
        sum.Add(t.data(), t.size());
      }
      for (int32_t i = e->GetChildCount(); i-- > 0;) {
        if (const XmlElement* child = e->GetChild(i)) stack.push_back(child);
      }
    }
    return sum;
  }
  // Through the public accessors, each text unescaped (a copy only for a text that holds a
  // reference).
  WalkSum Read() const {
    WalkSum sum;
    std::string unescaped;
    std::vector<const XmlElement*> stack{doc->GetRoot()};
    while (!stack.empty()) {
      const XmlElement* e = stack.back();
      stack.pop_back();
      sum.AddWhole(e->GetNameView(unescaped));
      for (int32_t i = 0, n = e->GetAttributeCount(); i < n; ++i) {
        const XmlAttribute* a = e->GetAttribute(i);
        sum.AddWhole(a->GetNameView(unescaped));
        sum.AddWhole(a->GetValueView(unescaped));
      }
      for (const auto& content : e->GetContents()) sum.AddWhole(content->GetTextView(unescaped));
      for (int32_t i = e->GetChildCount(); i-- > 0;) {
        if (const XmlElement* child = e->GetChild(i)) stack.push_back(child);
      }
    }
    return sum;
  }
};

struct PugiXml {
  std::unique_ptr<pugi::xml_document> doc;
  bool Parse(const std::string& text) {
    doc = std::make_unique<pugi::xml_document>();
    return doc->load_buffer(text.data(), text.size(), pugi::parse_default);
  }
  struct Writer : pugi::xml_writer {
    std::string* out;
    void write(const void* data, size_t size) override {
      out->append(static_cast<const char*>(data), size);
    }
  };
  size_t Serialize(std::string& out) {
    Writer writer;
    writer.out = &out;
    doc->save(writer, "\t", pugi::format_default);
    return out.size();
  }
  // In document order along the sibling and parent links, as pugixml's own traversal goes.
  WalkSum Walk() const {
    WalkSum sum;
    pugi::xml_node top = doc->document_element();
    pugi::xml_node node = top;
    while (node) {
      if (node.type() == pugi::node_element) {
        const char* name = node.name();
        sum.Add(name, *name ? 1 : 0);
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
          sum.Add(a.name(), *a.name() ? 1 : 0);
          sum.Add(a.value(), *a.value() ? 1 : 0);
        }
      } else {
        const char* v = node.value();
        sum.Add(v, *v ? 1 : 0);
      }
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      while (node != top && !node.next_sibling()) node = node.parent();
      node = node == top ? pugi::xml_node() : node.next_sibling();
    }
    return sum;
  }
  // The same walk, each name and value read whole.
  WalkSum Read() const {
    WalkSum sum;
    pugi::xml_node top = doc->document_element();
    pugi::xml_node node = top;
    while (node) {
      if (node.type() == pugi::node_element) {
        sum.AddWhole(node.name());
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
          sum.AddWhole(a.name());
          sum.AddWhole(a.value());
        }
      } else {
        sum.AddWhole(node.value());
      }
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      while (node != top && !node.next_sibling()) node = node.parent();
      node = node == top ? pugi::xml_node() : node.next_sibling();
    }
    return sum;
  }
};

// rapidxml parses in place, so a parse copies the text into a buffer the DOM keeps (as the
// other two keep theirs).
struct RapidXml {
  std::unique_ptr<char[]> buffer;
  std::unique_ptr<rapidxml::xml_document<>> doc;
  bool Parse(const std::string& text) {
    buffer.reset(new char[text.size() + 1]);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    doc = std::make_unique<rapidxml::xml_document<>>();
    try {
      doc->parse<rapidxml::parse_default>(buffer.get());
    } catch (const rapidxml::parse_error&) {
      return false;
    }
    return doc->first_node() != nullptr;
  }
  size_t Serialize(std::string& out) {
    rapidxml::print(std::back_inserter(out), *doc, 0);
    return out.size();
  }
  // In document order along the sibling and parent links.
  WalkSum Walk() const {
    WalkSum sum;
    const rapidxml::xml_node<>* top = doc->first_node();
    const rapidxml::xml_node<>* node = top;
    while (node) {
      if (node->type() == rapidxml::node_element) {
        sum.Add(node->name(), node->name_size());
        for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
          sum.Add(a->name(), a->name_size());
          sum.Add(a->value(), a->value_size());
        }
      } else {
        sum.Add(node->value(), node->value_size());
      }
      if (node->first_node()) {
        node = node->first_node();
        continue;
      }
      while (node != top && !node->next_sibling()) node = node->parent();
      node = node == top ? nullptr : node->next_sibling();
    }
    return sum;
  }
  WalkSum Read() const {
    WalkSum sum;
    const rapidxml::xml_node<>* top = doc->first_node();
    const rapidxml::xml_node<>* node = top;
    while (node) {
      if (node->type() == rapidxml::node_element) {
        sum.AddWhole({node->name(), node->name_size()});
        for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
          sum.AddWhole({a->name(), a->name_size()});
          sum.AddWhole({a->value(), a->value_size()});
        }
      } else {
        sum.AddWhole({node->value(), node->value_size()});
      }
      if (node->first_node()) {
        node = node->first_node();
        continue;
      }
      while (node != top && !node->next_sibling()) node = node->parent();
      node = node == top ? nullptr : node->next_sibling();
    }
    return sum;
  }
};

// The serialize benchmark of every library on one text: parsed once, written each iteration.
template <typename Library>
void SerializeText(benchmark::State& state, const std::string& text) {
  Library library;
  if (!library.Parse(text)) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    bytes = library.Serialize(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace bench
