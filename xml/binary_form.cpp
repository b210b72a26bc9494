// The binary tree form: a document as nested chunks. Every chunk starts with a 16-byte head
//
//   offset width field
//   0      4     reserved, 0
//   4      4     chunk type (0 document, 1 header, 2 element, 3 attribute, 4 comment,
//                5 CDATA, 6 content, 7 whole item: a processing instruction or declaration)
//   8      4     reserved, 0
//   12     4     payload length: bytes after the head
//
// followed by the payload (all integers 32-bit little-endian, texts without NUL):
//   document  [header chunk] [root element chunk]
//   header    declaration length, declaration, comment chunks
//   element   name length, name (stored form), attribute chunks, child element chunks,
//             content chunks, comment chunks, CDATA chunks
//   attribute name length, name, value length, value (stored forms)
//   comment / CDATA / whole item   position (int32), text length, text
//   content   position (int32), binary flag (1 bytes, 0 text), length, data
//
// Writing and reading walk the tree with explicit stacks; reading never looks beyond the
// bytes it is given and drops any chunk that does not fit.
#include <cstring>
#include <unordered_map>

#include "platform/coding.h"
#include "xml/detail/node_vector.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/detail/tree_walk.h"

namespace {

using xml_detail::TraverseTree;
using xml_detail::Walk;

enum ChunkType : uint32_t {
  kDocumentChunk = 0,
  kHeaderChunk = 1,
  kElementChunk = 2,
  kAttributeChunk = 3,
  kCommentChunk = 4,
  kCDataChunk = 5,
  kContentChunk = 6,
  kWholeItemChunk = 7,  // a comment record that holds a whole "<?...?>" or "<!...>"
};

uint32_t CommentChunkType(const XmlComment& c) {
  return c.IsWholeItem() ? kWholeItemChunk : kCommentChunk;
}
constexpr uint64_t kHeadSize = 16;

using platform::DecodeFixed32;
using platform::PutFixed32;

void PutHead(std::vector<unsigned char>& out, uint32_t type, uint64_t payload) {
  PutFixed32(out, 0);
  PutFixed32(out, type);
  PutFixed32(out, 0);
  PutFixed32(out, static_cast<uint32_t>(payload));
}
void PutText(std::vector<unsigned char>& out, std::string_view text) {
  PutFixed32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}
uint64_t TextChunkSize(size_t length) { return kHeadSize + 4 + 4 + length; }
uint64_t ContentChunkSize(const XmlContent& c) {
  return kHeadSize + 12 + (c.IsBinary() ? c.Buffer().GetSize() : c.StoredText().size());
}

// The payload length of every element's chunk, children first.
std::unordered_map<const XmlElement*, uint64_t> ElementPayloads(XmlElement* root) {
  struct Sizer {
    struct State {};
    std::unordered_map<const XmlElement*, uint64_t> sizes;
    Walk Enter(XmlElement* e, int, State&) {
      e->SwapInAll();
      return Walk::kDescend;
    }
    bool BeforeChild(XmlElement*, int, State&, size_t) { return true; }
    void Leave(XmlElement* e, int, State&) {
      uint64_t payload = 4 + e->StoredName().size();
      for (const auto& a : e->GetAttributes()) {
        payload += kHeadSize + 8 + a->StoredName().size() + a->StoredValue().size();
      }
      for (const auto& child : e->GetChildren()) {
        if (child) payload += kHeadSize + sizes[child.get()];
      }
      for (const auto& c : e->GetContents()) payload += ContentChunkSize(*c);
      for (const auto& c : e->GetComments()) payload += TextChunkSize(c->GetText().size());
      for (const auto& c : e->GetCDatas()) payload += TextChunkSize(c->GetText().size());
      sizes[e] = payload;
    }
  } sizer;
  TraverseTree(root, sizer);
  return std::move(sizer.sizes);
}

void PutPositioned(std::vector<unsigned char>& out, uint32_t type, const XmlPositionedText& t) {
  PutHead(out, type, 8 + t.GetText().size());
  PutFixed32(out, static_cast<uint32_t>(t.GetPosition()));
  PutText(out, t.GetText());
}

// The element chunks: head, name and attributes on entering (the payload sizes are known
// beforehand), the children, then contents, comments and CDATA sections in document order on
// leaving.
void PutElement(std::vector<unsigned char>& out, XmlElement* root,
                const std::unordered_map<const XmlElement*, uint64_t>& sizes) {
  struct Putter {
    struct State {};
    std::vector<unsigned char>& out;
    const std::unordered_map<const XmlElement*, uint64_t>& sizes;
    Walk Enter(const XmlElement* e, int, State&) {
      PutHead(out, kElementChunk, sizes.at(e));
      PutText(out, e->StoredName());
      for (const auto& a : e->GetAttributes()) {
        PutHead(out, kAttributeChunk, 8 + a->StoredName().size() + a->StoredValue().size());
        PutText(out, a->StoredName());
        PutText(out, a->StoredValue());
      }
      return Walk::kDescend;
    }
    bool BeforeChild(const XmlElement*, int, State&, size_t) { return true; }
    // In document order: a reader adds each at the end of the gap its position names, so the
    // order comes back, and a reader that files each kind in its own list reads them as well.
    void Leave(const XmlElement* e, int, State&) {
      for (XmlItemWalk walk(*e); !walk.Done(); walk.Next()) {
        if (walk.Kind() == XmlItemKind::kComment) {
          PutPositioned(out, CommentChunkType(walk.Comment()), walk.Comment());
          continue;
        }
        if (walk.Kind() == XmlItemKind::kCData) {
          PutPositioned(out, kCDataChunk, walk.CData());
          continue;
        }
        const XmlContent* c = &walk.Content();
        std::string_view data =
            c->IsBinary() ? std::string_view(reinterpret_cast<const char*>(c->Buffer().GetData()),
                                             c->Buffer().GetSize())
                          : c->StoredText();
        PutHead(out, kContentChunk, 12 + data.size());
        PutFixed32(out, static_cast<uint32_t>(c->GetPosition()));
        PutFixed32(out, c->IsBinary() ? 1 : 0);
        PutText(out, data);
      }
    }
  } putter{out, sizes};
  TraverseTree(static_cast<const XmlElement*>(root), putter);
}

// A chunk head at p within [p, end): its type and payload, when the head is sound and the
// payload fits.
struct Chunk {
  uint32_t type;
  const unsigned char* payload;
  const unsigned char* end;
};

bool ReadHead(const unsigned char* p, const unsigned char* end, Chunk& chunk) {
  if (end - p < static_cast<std::ptrdiff_t>(kHeadSize)) return false;
  if (DecodeFixed32(p) != 0 || DecodeFixed32(p + 8) != 0) return false;
  uint64_t length = DecodeFixed32(p + 12);
  if (length > static_cast<uint64_t>(end - p) - kHeadSize) return false;
  chunk = {DecodeFixed32(p + 4), p + kHeadSize, p + kHeadSize + length};
  return true;
}

// Reads a length-prefixed text at *p within end.
bool ReadText(const unsigned char*& p, const unsigned char* end, std::string_view& text) {
  if (end - p < 4) return false;
  uint32_t length = DecodeFixed32(p);
  if (length > static_cast<uint64_t>(end - p) - 4) return false;
  text = std::string_view(reinterpret_cast<const char*>(p + 4), length);
  p += 4 + length;
  return true;
}

// Reads one attribute, comment, CDATA or content chunk into e; false when it is rejected.
bool ReadLeaf(XmlElement& e, const Chunk& c) {
  const unsigned char* p = c.payload;
  std::string_view a, b;
  switch (c.type) {
    case kAttributeChunk:
      if (!ReadText(p, c.end, a) || !ReadText(p, c.end, b)) return false;
      e.AddAttribute(std::make_unique<XmlAttribute>(a, b, true));
      return true;
    case kCommentChunk:
    case kWholeItemChunk:
    case kCDataChunk: {
      if (c.end - p < 4) return false;
      int32_t position = static_cast<int32_t>(DecodeFixed32(p));
      p += 4;
      if (!ReadText(p, c.end, a)) return false;
      if (c.type == kCDataChunk) {
        e.AddCData(a, position);
      } else {
        auto comment = std::make_unique<XmlComment>(&e, position, a);
        comment->SetWholeItem(c.type == kWholeItemChunk);
        e.AddComment(std::move(comment), position);
      }
      return true;
    }
    case kContentChunk: {
      if (c.end - p < 8) return false;
      int32_t position = static_cast<int32_t>(DecodeFixed32(p));
      bool binary = DecodeFixed32(p + 4) != 0;
      p += 8;
      if (!ReadText(p, c.end, a)) return false;
      auto content = std::make_unique<XmlContent>(&e, position, std::string_view());
      if (binary) {
        content->SetBinaryMode(true);
        content->Buffer().Assign(a.data(), a.size());
      } else {
        content->SetText(a, true);
      }
      e.AddContent(std::move(content), position);
      return true;
    }
    default:
      return false;
  }
}

// Reads an element chunk and everything below it; nullptr when the chunk itself is rejected.
std::unique_ptr<XmlElement> ReadElement(const Chunk& top) {
  auto start = [](const Chunk& c, XmlElement* parent) -> std::unique_ptr<XmlElement> {
    if (c.type != kElementChunk) return nullptr;
    const unsigned char* p = c.payload;
    std::string_view name;
    if (!ReadText(p, c.end, name)) return nullptr;
    auto e = std::make_unique<XmlElement>(parent, std::string_view(name), true);
    return e;
  };
  std::unique_ptr<XmlElement> root = start(top, nullptr);
  if (!root) return nullptr;
  struct Frame {
    XmlElement* e;
    const unsigned char* p;
    const unsigned char* end;
  };
  auto firstSub = [](const Chunk& c) { return c.payload + 4 + DecodeFixed32(c.payload); };
  std::vector<Frame> stack{{root.get(), firstSub(top), top.end}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    Chunk sub;
    if (f.end - f.p < static_cast<std::ptrdiff_t>(kHeadSize) || DecodeFixed32(f.p) != 0 ||
        !ReadHead(f.p, f.end, sub)) {
      stack.pop_back();  // no further sub-chunk, or one that runs past the end
      continue;
    }
    f.p = sub.end;
    XmlElement* parent = f.e;
    if (sub.type == kElementChunk) {
      std::unique_ptr<XmlElement> child = start(sub, parent);
      if (child) {
        XmlElement* added = parent->AddChild(std::move(child));
        stack.push_back({added, firstSub(sub), sub.end});
      }
    } else if (sub.type >= kAttributeChunk && sub.type <= kWholeItemChunk) {
      ReadLeaf(*parent, sub);
    }
  }
  return root;
}

std::unique_ptr<XmlHeader> ReadHeader(const Chunk& c) {
  if (c.type != kHeaderChunk) return nullptr;
  const unsigned char* p = c.payload;
  std::string_view declaration;
  if (!ReadText(p, c.end, declaration)) return nullptr;
  auto header = std::make_unique<XmlHeader>(declaration);
  Chunk sub;
  while (c.end - p >= static_cast<std::ptrdiff_t>(kHeadSize) && DecodeFixed32(p) == 0 &&
         ReadHead(p, c.end, sub)) {
    p = sub.end;
    bool whole = sub.type == kWholeItemChunk;
    if ((sub.type != kCommentChunk && !whole) || sub.end - sub.payload < 4) continue;
    const unsigned char* q = sub.payload;
    int32_t position = static_cast<int32_t>(DecodeFixed32(q));
    q += 4;
    std::string_view text;
    if (ReadText(q, sub.end, text)) {
      auto comment = std::make_unique<XmlComment>(nullptr, position, text);
      comment->SetWholeItem(whole);
      header->AddComment(std::move(comment), position);
    }
  }
  return header;
}

}  // namespace

std::vector<unsigned char> XmlDocument::SaveBinary() {
  std::vector<unsigned char> out;
  std::unordered_map<const XmlElement*, uint64_t> sizes;
  uint64_t payload = 0;
  uint64_t headerPayload = 0;
  if (m_header) {
    headerPayload = 4 + m_header->GetDeclaration().size();
    for (const auto& c : m_header->GetComments())
      headerPayload += TextChunkSize(c->GetText().size());
    payload += kHeadSize + headerPayload;
  }
  if (m_root) {
    sizes = ElementPayloads(m_root.get());
    payload += kHeadSize + sizes[m_root.get()];
  }
  out.reserve(kHeadSize + payload);
  PutHead(out, kDocumentChunk, payload);
  if (m_header) {
    PutHead(out, kHeaderChunk, headerPayload);
    PutText(out, m_header->GetDeclaration());
    for (const auto& c : m_header->GetComments()) PutPositioned(out, CommentChunkType(*c), *c);
  }
  if (m_root) PutElement(out, m_root.get(), sizes);
  return out;
}

bool XmlDocument::LoadBinary(const unsigned char* data, size_t size) {
  Chunk document;
  if (!data || !ReadHead(data, data + size, document) || document.type != kDocumentChunk ||
      document.end != data + size) {
    return false;
  }
  const unsigned char* p = document.payload;
  Chunk sub;
  while (document.end - p >= static_cast<std::ptrdiff_t>(kHeadSize) && DecodeFixed32(p) == 0 &&
         ReadHead(p, document.end, sub)) {
    p = sub.end;
    if (sub.type == kHeaderChunk) {
      if (auto header = ReadHeader(sub)) m_header = std::move(header);
    } else if (sub.type == kElementChunk) {
      if (auto root = ReadElement(sub)) m_root = std::move(root);
    }
  }
  return true;
}
