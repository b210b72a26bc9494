// XmlDocument: one XML document in memory, an XmlHeader (declaration and the comments outside
// the root) and a root XmlElement; loading from and saving to files and texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/element.h"

namespace xml_detail {
struct LoadedMemory;  // xml/detail/node_arena.h
class LoadAccess;     // xml/detail/loaded_nodes.h
}  // namespace xml_detail

// Output kinds of the writer and of XmlDocument::Save.
enum XmlOutputKind : int {
  kFileStream = 0,       // a file, the stored 8-bit (UTF-8) text byte for byte
  kMemoryText = 1,       // appended to a text in memory
  kRegistryTree = 2,     // not XML text; refused by Save
  kFileStreamUtf16 = 3,  // a file, UTF-16 little-endian
};

// Sources of XmlDocument::Load.
enum XmlLoadKind : int {
  kLoadFile = 0,      // a file named by an 8-bit text
  kLoadText = 1,      // an 8-bit (UTF-8) text in memory
  kLoadFileWide = 7,  // a file named by a wide text
};

// Load status values.
inline constexpr int32_t kXmlLoaded = 0;
inline constexpr int32_t kXmlRepaired = 1;  // no declaration, or no element found
inline constexpr int32_t kXmlUnclosed = 2;  // a start tag without its end

// What a load or a save had to change so that the text reads as XML, one bit each
// (XmlDocument::GetRepairs). A load that converts or a save that changes anything also turns a
// status of 0 into kXmlRepaired.
enum XmlRepair : uint32_t {
  kXmlRepairedBytes = 1u << 0,       // bytes that are no text in their encoding, as U+FFFD
  kXmlEscapedMarkup = 1u << 1,       // a bare '<', '&' or '"', or "]]>" in content, escaped
  kXmlEscapedReference = 1u << 2,    // a reference to no character or undeclared entity
  kXmlReplacedCharacter = 1u << 3,   // a character XML cannot hold written as U+FFFD
  kXmlDroppedAttribute = 1u << 4,    // a second attribute of one name left out (first kept)
  kXmlBrokenMarkup = 1u << 5,        // "--" in a comment, "]]>" in CDATA, "?>" in an instruction
  kXmlMarkupAsComment = 1u << 6,     // an instruction or declaration that cannot stand there
  kXmlRebuiltDeclaration = 1u << 7,  // a declaration line that is none, or names another encoding
};

// Save result besides 0 and 1 (XmlDocument::GetSaveError): a name of an element or attribute
// that is no XML name; nothing was written.
inline constexpr int32_t kXmlNameNotWritable = -20;

// The declaration a file save writes, with the encoding in place of %s.
inline constexpr const char* kXmlDeclarationFormat =
    "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\" ?>";
inline constexpr const char* kXmlDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Encodes saved bytes and decodes loaded ones (for example to encrypt a file).
class XmlTransform {
 public:
  virtual ~XmlTransform() = default;
  virtual std::string Encode(std::string_view text) = 0;
  virtual std::string Decode(std::string_view bytes) = 0;
};

class XmlHeader {
 public:
  explicit XmlHeader(std::string_view declaration = {}) : m_declaration(declaration) {}
  explicit XmlHeader(std::u16string_view declaration);
  ~XmlHeader();
  XmlHeader(const XmlHeader&) = delete;
  XmlHeader& operator=(const XmlHeader&) = delete;

  const std::string& GetDeclaration() const { return m_declaration; }
  void SetDeclaration(std::string_view text) { m_declaration.assign(text.data(), text.size()); }
  // declaration := <?xml version="1.0" encoding="NAME" standalone="yes" ?>
  void SetEncoding(std::string_view name);

  int32_t GetCommentCount() const { return m_comments.Count(); }
  const auto& GetComments() const { return m_comments.Items(); }
  int32_t AddComment(std::unique_ptr<XmlComment> comment, int32_t position);
  int32_t RemoveComment(int32_t index);
  void ClearComments();
  uint32_t CommentCapacity() const { return m_comments.Capacity(m_compacted); }

  void Compact();
  uint64_t EstimateSize() const;
  bool IsValid() const { return true; }
  std::unique_ptr<XmlHeader> Clone() const;
  void Assign(const XmlHeader& other);

 private:
  std::string m_declaration;
  XmlNodeList<XmlComment, 5, 10> m_comments;
  bool m_compacted = false;  // see XmlNodeList::Capacity
};

// The bytes of a whole file as the UTF-8 text a file load parses: UTF-16 (either byte order,
// told by its mark or by the zero bytes of its first character) and text whose declaration
// names another encoding (ISO-8859-1, windows-1252) are converted; other bytes are given as
// they are. *unconverted, when given, tells that the text differs from what the bytes say: the
// declaration names an encoding the bytes could not be converted from, or bytes that are no
// text in it became U+FFFD.
std::string XmlTextFromFileBytes(std::string bytes, bool* unconverted = nullptr);

// Where a load found a start tag without its end (status 2): the line and column (both from 1;
// columns count characters) of its '<' in the loaded text after its conversion to UTF-8, and
// the element's name as it stands there. Line 0 when there is nothing to tell.
struct XmlLoadProblem {
  int32_t line = 0;
  int32_t column = 0;
  std::string name;
};

class XmlDocument {
 public:
  XmlDocument() = default;
  // An empty document, then Load(source, kind, transform).
  XmlDocument(std::string_view source, XmlLoadKind kind, XmlTransform* transform = nullptr);
  // From a wide file name (kLoadFileWide).
  explicit XmlDocument(std::u16string_view fileName);
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  XmlElement* GetRoot() const { return m_root.get(); }
  XmlHeader* GetHeader() const { return m_header.get(); }
  int32_t GetStatus() const { return m_status; }
  void SetStatus(int32_t status) { m_status = status; }
  const XmlLoadProblem& GetLoadProblem() const { return m_loadProblem; }
  void SetRoot(std::unique_ptr<XmlElement> root);  // the previous one is destroyed
  void SetHeader(std::unique_ptr<XmlHeader> header);
  // Hands the root out and installs a new empty root named "root".
  std::unique_ptr<XmlElement> DetachRoot();
  void SetAutoSave(bool flag) { m_autoSave = flag; }

  // The file the document belongs to (UTF-8 form, also when it was given as wide text).
  bool HasFileName() const { return m_hasFileName; }
  const std::string& GetFileName() const { return m_fileName; }

  // Saves first when auto-save is set; then frees root, header and file name.
  void Close();

  // Replaces the content by what the source holds: a file name (kLoadFile), a text
  // (kLoadText). Always returns 1; the outcome is in GetStatus() and the tree.
  int Load(std::string_view source, XmlLoadKind kind, XmlTransform* transform = nullptr);
  int LoadWide(std::u16string_view fileName, XmlTransform* transform = nullptr);

  // Saves to a file (kinds 0 and 3); without a target, to the document's file name. The file is
  // replaced atomically: on any failure the old file is left as it was. Returns 1 when the
  // whole output was written, 0 otherwise (kind 1 or 2, no name, a write failure).
  int Save(const char* target, bool storedForm, XmlOutputKind kind,
           XmlTransform* transform = nullptr);
  // Kind 1: appends the document to text (encoded by the transform when given). Returns 1, or
  // 0 when a name cannot be written (the text is left as it was).
  int Save(std::string& text, bool storedForm, XmlTransform* transform = nullptr);
  // What the last load and the saves since had to change (XmlRepair bits).
  uint32_t GetRepairs() const { return m_repairs; }
  // Why the last save wrote nothing: kXmlNameNotWritable (with the name, as stored), or 0.
  int32_t GetSaveError() const { return m_saveError; }
  const std::string& GetSaveErrorName() const { return m_saveErrorName; }

  int32_t SetFormat(const XmlFormat* format);
  int32_t RemoveMarked();
  void Compact();
  uint64_t EstimateSize() const;
  bool IsValid() const;
  // Closes this document, then copies the other's header and root; no file name, status 0.
  void Assign(const XmlDocument& other);
  // 0 when roots and headers are equal, else 1.
  int Compare(const XmlDocument& other) const;

  // The path-addressed attribute access (path: element names separated by '\').
  int32_t GetAttributeByPath(std::string_view path, std::string_view name, std::string* out) const;
  void SetAttributeByPath(std::string_view path, const char* name, const char* value);
  int32_t Query(std::string_view path, std::string_view expression, std::vector<XmlElement*>* out,
                int32_t depth);

  // The binary tree form.
  std::vector<unsigned char> SaveBinary();
  bool LoadBinary(const unsigned char* data, size_t size);

 private:
  // A load records an unclosed start tag and hands over what it made.
  friend class xml_detail::LoadAccess;

  int SaveToFile(const std::string& path, bool storedForm, XmlOutputKind kind,
                 XmlTransform* transform);
  // The header parts and the root, as a save of the given kind writes them.
  void ExportDocument(std::string& sink, bool storedForm, XmlOutputKind kind,
                      XmlTransform* transform, XmlWriteReport* report = nullptr);
  // Takes in what a write reports; false when a name failed it.
  bool NoteWrite(const XmlWriteReport& report);
  void ForgetFileName();

  int32_t m_status = 0;
  uint32_t m_repairs = 0;
  int32_t m_saveError = 0;
  std::string m_saveErrorName;
  const char* m_unclosedTag = nullptr;  // only while a text is parsed
  XmlLoadProblem m_loadProblem;
  // Set when the loaded text was not converted as it stood: bytes that are no text in the
  // declared encoding (each became U+FFFD), or an encoding the platform does not know (the
  // bytes were taken as UTF-8).
  bool m_unconverted = false;
  bool m_hasFileName = false;
  std::string m_fileName;
  // The text the document was loaded from; header and root refer into it, so it is released
  // only after them (Close).
  std::string m_text;
  std::unique_ptr<XmlHeader> m_header;
  std::unique_ptr<XmlElement> m_root;
  // What the load of the root made, held until Close (xml/detail/node_arena.h); null when the
  // root was not loaded from text.
  xml_detail::LoadedMemory* m_loaded = nullptr;
  bool m_autoSave = false;
};
