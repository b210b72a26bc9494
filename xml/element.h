// XmlElement: one element of the tree with its five ordered lists (child elements,
// attributes, comments, contents, CDATA sections). Comments, contents and CDATA sections are
// not interleaved with the children; each carries a position: the number of child elements
// before it.
//
// Ownership: an element owns its whole subtree, except children listed in its borrowed-child
// table. Adding a node hands it to the element; DetachChild hands a child back. A child slot is
// empty (nullptr) only while that child is swapped out to a file; walks skip empty slots.
//
// Every walk over a subtree (destruction included) uses an explicit stack, so trees of any
// depth work on the default stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/node_list.h"
#include "xml/nodes.h"

class XmlHeader;
class XmlTransform;
struct XmlWriteReport;     // xml/writer.h
enum XmlOutputKind : int;  // xml/document.h
struct RECT;
struct WINDOWPLACEMENT;
struct LOGFONTA;

// Results of ReadBinary besides a length.
inline constexpr int32_t kXmlValueMissing = -3;   // no attribute of that name
inline constexpr int32_t kXmlSizeMismatch = -12;  // the caller's size differs from the data

// Layout settings read by the serializer.
struct XmlFormat {
  bool indentWithSpaces = false;  // false: the indentation unit is TABs
  int32_t indentCount = 1;        // characters per unit; <= 0 no indentation; at most 50
  bool contentNoIndent = false;   // contents without indentation and line break
  bool contentNoBreak = false;    // contents without line break
  bool operator==(const XmlFormat&) const = default;
};
inline constexpr int32_t kMaxIndentCount = 50;

class XmlElement {
 public:
  // Empty lists, default format; the parent pointer is set but the element is not added to the
  // parent's list. Then SetFromTag(tagText, verbatimName).
  explicit XmlElement(XmlElement* parent = nullptr, std::string_view tagText = {},
                      bool verbatimName = false, bool deleteMark = false);
  XmlElement(XmlElement* parent, std::u16string_view tagText);
  ~XmlElement();
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;
  // Elements come from a pool (xml/detail/node_pool.h).
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);

  // Empties all five lists and reads the name and attributes from a tag text such as
  // `<Conds Version="2">`: every '<' is skipped; the name ends at a blank, tab, '/', '>' or
  // '"'; attributes are name="value" pairs (double quotes only), taken in stored form.
  void SetFromTag(std::string_view tagText, bool verbatimName = false);

  void SetName(std::string_view text);  // escaped; no tag reading
  void SetName(std::u16string_view text);
  std::string GetName(bool raw = false) const;
  // The unescaped name without a copy, as XmlAttribute::GetValueView reads a value.
  std::string_view GetNameView(std::string& unescaped) const;
  std::string_view StoredName() const { return m_name.View(); }

  XmlElement* GetParent() const { return m_parent; }
  void SetParent(XmlElement* parent) { m_parent = parent; }

  // --- Children ------------------------------------------------------------------------
  int32_t GetChildCount() const { return m_children.Count(); }
  const auto& GetChildren() const { return m_children.Items(); }
  XmlElement* GetChild(int32_t index) const { return m_children[static_cast<size_t>(index)]; }
  int32_t IndexOfChild(const XmlElement* element) const;
  XmlElement* ContainsChild(const XmlElement* element) const;

  XmlElement* AddChild(std::unique_ptr<XmlElement> element);
  XmlElement* AddNewChild(std::string_view tagText);
  XmlElement* AddNewChild(std::u16string_view tagText);
  XmlElement* InsertChild(int32_t index, std::unique_ptr<XmlElement> element);
  // None when either index is out of range.
  XmlElement* MoveChild(int32_t from, int32_t to);
  // Hands child `index` to the caller (an empty slot is swapped in first), with no parent;
  // returns the count.
  int32_t DetachChild(int32_t index, std::unique_ptr<XmlElement>* out);
  // Replaces child `index`; the old child goes to *old when given, else is destroyed.
  bool ReplaceChild(int32_t index, std::unique_ptr<XmlElement> element,
                    std::unique_ptr<XmlElement>* old = nullptr);
  // Destroys child `index` (a borrowed child is unlinked, not destroyed; an empty slot has its
  // swap file deleted). Returns the count; an index out of range changes nothing.
  int32_t RemoveChild(int32_t index);
  int32_t RemoveChild(XmlElement* element);  // -1 when not a child
  void ClearChildren();

  int32_t FindChildIndex(std::string_view name) const;
  // The first child whose unescaped name equals name. With create and no match, a child made
  // from tagText (or from name used as a tag text) is appended and returned.
  XmlElement* FindChild(std::string_view name, bool create = false, const char* tagText = nullptr,
                        bool deleteMark = false);

  // --- Attributes ----------------------------------------------------------------------
  int32_t GetAttributeCount() const { return m_attributes.Count(); }
  const auto& GetAttributes() const { return m_attributes.Items(); }
  XmlAttribute* GetAttribute(int32_t index) const {
    return m_attributes[static_cast<size_t>(index)];
  }
  int32_t AddAttribute(std::unique_ptr<XmlAttribute> attribute);
  int32_t AddAttribute(std::string_view name, std::string_view value);
  int32_t AddAttribute(std::u16string_view name, std::u16string_view value);
  int32_t FindAttributeIndex(std::string_view name) const;
  // With create and no match, an attribute (name, value, escaped) is appended and the search
  // repeated: a name with trailing blanks is then still not found.
  XmlAttribute* FindAttribute(std::string_view name, bool create = false,
                              std::string_view value = {}, bool deleteMark = false);
  int32_t RemoveAttribute(int32_t index);
  int32_t RemoveAttribute(XmlAttribute* attribute);  // -1 when not listed
  void ClearAttributes();

  // --- Comments, contents, CDATA ---------------------------------------------------------
  int32_t GetCommentCount() const { return Extra().comments.Count(); }
  const auto& GetComments() const { return Extra().comments.Items(); }
  int32_t GetContentCount() const { return m_contents.Count(); }
  const auto& GetContents() const { return m_contents.Items(); }
  int32_t GetCDataCount() const { return Extra().cdatas.Count(); }
  const auto& GetCDatas() const { return Extra().cdatas.Items(); }

  int32_t AddComment(std::unique_ptr<XmlComment> comment, int32_t position);
  int32_t AddComment(std::string_view text, int32_t position);
  int32_t AddComment(std::u16string_view text, int32_t position);
  int32_t AddCData(std::unique_ptr<XmlCData> cdata, int32_t position);
  int32_t AddCData(std::string_view text, int32_t position);
  int32_t AddCData(std::u16string_view text, int32_t position);
  int32_t AddContent(std::unique_ptr<XmlContent> content, int32_t position);
  // binaryLength 0: text stored escaped; else the Base64 form of that many bytes of text.
  int32_t AddContent(std::string_view text, int32_t position, size_t binaryLength = 0);
  int32_t AddContent(std::u16string_view text, int32_t position);
  int32_t RemoveComment(int32_t index);
  int32_t RemoveCData(int32_t index);
  int32_t RemoveContent(int32_t index);
  void ClearComments();
  void ClearContents();
  void ClearCDatas();

  // List capacities as the list table defines them (children 20/+20, attributes 20/+20,
  // comments 10/+10, contents 4/+4, CDATA 10/+10).
  uint32_t ChildCapacity() const { return m_children.Capacity(IsCompacted()); }
  uint32_t AttributeCapacity() const { return m_attributes.Capacity(IsCompacted()); }
  uint32_t CommentCapacity() const { return Extra().comments.Capacity(IsCompacted()); }
  uint32_t ContentCapacity() const { return m_contents.Capacity(); }

  // --- Copying and maintenance -----------------------------------------------------------
  // A deep copy with `newParent` as parent (not added to it): named from the unescaped name
  // read as a tag text; attributes, contents, comments, CDATA, then children. Delete mark 0,
  // default format.
  std::unique_ptr<XmlElement> Clone(XmlElement* newParent = nullptr);
  // Comments, attributes and children lists to capacity max(count, 1), in the whole subtree.
  // Never takes more memory than the lists held.
  void Compact();
  // Bytes the serializer needs at most for this subtree (see the size rules in element.cpp).
  uint64_t EstimateSize() const;
  // False when a child slot of the subtree is empty.
  bool IsValid() const;
  // Applies the format (when given) to this element and all descendants, indentCount clamped
  // to 50. Returns the child count.
  int32_t SetFormat(const XmlFormat* format);
  const XmlFormat& GetFormat() const { return RareExtra().format; }
  void SetDeleteMark(bool flag) { m_name.SetFlag(kDeleteMarkFlag, flag); }
  bool GetDeleteMark() const { return m_name.Flag(kDeleteMarkFlag); }
  // Removes marked children (last to first); with alsoChildren, each remaining child then
  // sweeps its own children (two generations in all). Returns the number removed.
  int32_t RemoveMarkedChildren(bool alsoChildren);
  int32_t RemoveMarkedAttributes(bool alsoChildren);

  // Lists a child that this element never destroys (the caller keeps ownership).
  int32_t AddBorrowedChild(XmlElement* element, int32_t index);
  int32_t ReleaseBorrowedChildren();
  uint32_t BorrowedCapacity() const { return RareExtra().borrowedCapacity; }

  // Child count plus, when depth != 0, the descendants to depth - 1 (-1: unlimited).
  int32_t CountDescendants(int32_t depth) const;
  // Appends descendants in post-order (a child's own collection, then the child); nothing for
  // depth 0. Returns the number appended.
  int32_t CollectDescendants(std::vector<XmlElement*>& out, int32_t depth) const;
  // Parent steps to the topmost element, and that element.
  std::pair<int32_t, XmlElement*> GetDepth();

  // --- Writing ------------------------------------------------------------------------------
  // The whole output of this tree into sink: swapped-out children are brought back, then the
  // header's part 0 (when given), this element at depth 0, the header's part 1. With a
  // transform the text is built in memory, encoded and then appended (kinds 0 and 1 only).
  // Kinds: see XmlOutputKind in document.h.
  // report (when given) receives what the write changed and a name that failed it.
  void Export(std::string& sink, bool withChildren, bool storedForm, XmlOutputKind kind,
              const XmlHeader* header = nullptr, XmlTransform* transform = nullptr,
              XmlWriteReport* report = nullptr);

  // --- Swap files -------------------------------------------------------------------------
  // Child slots written to "<index path>.xmltmp" files in the current folder. A swapped-out
  // child keeps the file it was written to while its slot moves (children inserted, removed,
  // moved or sorted before it, or its ancestors' slots moving): SwapFileName of an empty slot
  // names that file. A swap-out never overwrites a file that exists. Removing an empty slot
  // deletes its file, and so does destroying the element that holds it. Swapping out a
  // borrowed child writes it out and hands it back to its lender; it comes back owned.
  bool SwapOutChild(int32_t index);
  bool SwapInChild(int32_t index);
  void SwapInAll();
  // Deletes the file of empty slot index; the slot stays empty (and every other slot keeps
  // its own file). True when a file was deleted.
  bool DeleteSwapFile(int32_t index);
  std::string GetIndexPath() const;
  std::string SwapFileName(int32_t index) const;

  // --- Tree utilities ----------------------------------------------------------------------
  // 0 when both subtrees are equal (stored names, attributes, texts, children, and the
  // document order of the texts among the children), else 1.
  int Compare(const XmlElement& other) const;
  // Sorts by the comparison (default: unescaped names, case-insensitive).
  using ChildLess = bool (*)(const XmlElement*, const XmlElement*);
  using AttributeLess = bool (*)(const XmlAttribute*, const XmlAttribute*);
  void SortChildren(ChildLess less = nullptr);
  void SortAttributes(AttributeLess less = nullptr);
  void Merge(const XmlElement& other, bool overwrite);
  // Names below the topmost element joined with '\'; empty for the topmost element.
  std::string GetPath(bool raw = false) const;
  XmlElement* FindElementByPath(std::string_view path);
  int32_t AddBinaryAttribute(std::string_view name, const void* bytes, size_t length);
  // Descendants (CollectDescendants(depth)) that pass every clause "key op value".
  int32_t Query(std::string_view expression, std::vector<XmlElement*>* out, int32_t depth);

  // --- Exchange (xml/exchange.h) ------------------------------------------------------------
  // Puts this element's XML text on the clipboard.
  void CopyToClipboard();
  // A new element with this element's name and one content holding the Base64 form of this
  // element's XML text encrypted with the password (see platform/crypto.h); none on failure.
  std::unique_ptr<XmlElement> Encrypt(std::string_view password);
  // The element an encrypted element stands for; none unless it has exactly one content that
  // decrypts and parses.
  std::unique_ptr<XmlElement> Decrypt(std::string_view password);
  // Replace child `index` by its encrypted (or decrypted) form, inserted as the first child.
  bool EncryptChild(int32_t index, std::string_view password);
  bool DecryptChild(int32_t index, std::string_view password);

  // --- Resource values (stored as attributes) -----------------------------------------------
  XmlElement* AddVersionedChild(std::string_view name, int32_t version);
  XmlElement* FindVersionedChild(std::string_view name, bool create, bool clear, int32_t version);
  // Children whose stored name equals pattern, or starts with it when it ends in '*'.
  int32_t CollectChildren(std::string_view pattern, std::vector<XmlElement*>& list);
  int32_t RemoveChildren(std::string_view pattern, bool recursive);
  int WriteInt(std::string_view name, int32_t value);
  int WriteLong(std::string_view name, int32_t value) { return WriteInt(name, value); }
  int WriteBool(std::string_view name, bool flag) { return WriteInt(name, flag ? 1 : 0); }
  int WriteInt64(std::string_view name, int64_t value);
  int WriteDouble(std::string_view name, double value);           // "%.16g"
  int WriteString(std::string_view name, std::string_view text);  // moves it to the end
  int WriteBinary(std::string_view name, const void* bytes, size_t length);
  void RemoveValue(std::string_view name);
  int32_t ReadInt(std::string_view name, int32_t fallback) const;
  int32_t ReadLong(std::string_view name, int32_t fallback) const {
    return ReadInt(name, fallback);
  }
  bool ReadBool(std::string_view name, bool fallback) const;
  int64_t ReadInt64(std::string_view name, int64_t fallback) const;
  double ReadDouble(std::string_view name, double fallback) const;
  std::string ReadString(std::string_view name, std::string_view fallback) const;
  // Cut to size - 1 characters and NUL-terminated into buffer (size >= 1). Returns 0.
  int ReadString(std::string_view name, std::string_view fallback, char* buffer, size_t size) const;
  // -3 missing; without a buffer the decoded length; with one 0, or -12 when size differs.
  int32_t ReadBinary(std::string_view name, void* buffer, size_t size) const;
  void WriteVersion(int32_t version);
  int32_t ReadVersion() const { return ReadInt("Version", 0); }
  void WriteRect(const RECT& rect);
  RECT ReadRect() const;
  void WritePlacement(const WINDOWPLACEMENT& placement);
  void ReadPlacement(WINDOWPLACEMENT& placement) const;
  void WriteFont(const LOGFONTA& font);
  void ReadFont(LOGFONTA& font) const;
  void WriteDescription(std::string_view text);
  std::string ReadDescription() const;
  std::string DescribeNode() const;

 private:
  // A load makes elements with no name and empty lists, fills them and links what it read
  // itself.
  friend class xml_detail::LoadAccess;
  struct Unfilled {};
  XmlElement(Unfilled, XmlElement* parent) noexcept : m_parent(parent) {}
  // Every node of the subtree takes copies of the texts it refers to in a loaded document's
  // text: done whenever a subtree leaves its document's tree (DetachChild, ReplaceChild,
  // XmlDocument::DetachRoot), since the document's text goes with the document.
  friend class XmlDocument;
  void OwnTexts();

  struct BorrowedEntry {
    bool inUse = false;
    XmlElement* element = nullptr;
  };
  // What most elements never use, kept apart so that a plain element stays small: comments and
  // CDATA sections, and (rarer still) the format settings, the borrowed-child table and the
  // swap files.
  struct Extras {
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    XmlNodeList<XmlComment, 10, 10> comments;
    XmlNodeList<XmlCData, 10, 10> cdatas;
    // The document order of the comments and CDATA sections among the contents, when the order
    // the positions and kinds give does not tell it (see XmlItemWalk): one entry per comment
    // and CDATA section, in document order, each the number of contents before it << 1, | 1
    // for a CDATA section. The n-th comment entry stands for comments[n], the n-th CDATA entry
    // for cdatas[n]. None while the kinds' order tells it: by position, and within a gap
    // comments, contents, then CDATA sections.
    struct OrderDeleter {
      void operator()(std::vector<uint32_t>* order) const;  // element.cpp
    };
    std::unique_ptr<std::vector<uint32_t>, OrderDeleter> order;
    // What only formatting, lending and swapping out use, made when first needed.
    struct Rare {
      XmlFormat format;
      uint32_t borrowedCapacity = 1;
      std::vector<BorrowedEntry> borrowed;
      // The swap file of each empty child slot, in slot order: the n-th empty slot's file is
      // swapFiles[n] (empty once DeleteSwapFile deleted it). Every operation keeps the empty
      // slots in their order or swaps them in.
      std::vector<std::string> swapFiles;
    };
    std::unique_ptr<Rare> rare;
    Rare& MakeRare();  // element.cpp
  };
  const Extras::Rare& RareExtra() const {
    return m_extras && m_extras->rare ? *m_extras->rare : kNoRare;
  }
  // The empty lists and the default settings of an element without extras: constants made before
  // any code runs, so that a read of them is a plain load. As functions holding a static they cost
  // the serializer a call and a guard check for each of three reads per element, some 6-10% of
  // its instructions (bench/real_files_bench.cpp, Real/Serialize).
  static const Extras::Rare kNoRare;
  const Extras& Extra() const { return m_extras ? *m_extras : kNoExtras; }
  Extras& MakeExtras(xml_detail::NodeArena* arena = nullptr);
  // The borrowed-child table and the swap files; none (null) until first used.
  std::vector<BorrowedEntry>* BorrowedTable() const {
    return m_extras && m_extras->rare ? &m_extras->rare->borrowed : nullptr;
  }
  const std::vector<std::string>* SwapFiles() const {
    return m_extras && m_extras->rare ? &m_extras->rare->swapFiles : nullptr;
  }
  std::vector<std::string>& MakeSwapFiles() { return MakeExtras().MakeRare().swapFiles; }
  static const Extras kNoExtras;

  // Whether Compact ran on this element: its children, attributes and comments lists without
  // a block of their own then have the capacity number 1.
  bool IsCompacted() const { return m_name.Flag(kCompactedFlag); }
  void SetCompacted() { m_name.SetFlag(kCompactedFlag, true); }
  bool IsBorrowed(const XmlElement* child) const;
  // How many empty (swapped-out) slots come before slot index.
  size_t EmptySlotsBefore(int32_t index) const;
  // The recorded swap file of empty slot index, or null when it has none.
  const std::string* RecordedSwapFile(int32_t index) const;
  // Before empty slot index leaves the list: deletes its file and drops its record.
  void ForgetEmptySlot(int32_t index);
  // Destroys (or, for a borrowed child, releases) what a removed slot held.
  void DisposeChild(int32_t index, std::unique_ptr<XmlElement> child);
  void ClearAllLists();
  // A child slot came in (delta 1) or went (-1) at `after`: the items that stood after it keep
  // their place among the children.
  void ShiftItemPositions(int32_t after, int32_t delta);
  // The document order as an order record (Extras::order), from the order the kinds give: done
  // before an item is added where that order would be wrong. arena: the load's, while a load
  // makes the record.
  void MakeOrderRecord(xml_detail::NodeArena* arena = nullptr);
  // Keeps the order record in step with a node added at the end of gap `position` (called
  // before the node is in its list).
  void PlaceInOrder(bool cdata, int32_t position);
  void ShiftOrderForContent(size_t index, int32_t position);
  // The position of each order entry from the last on, while f(entry, position) says go on.
  template <typename F>
  void OrderFromBack(F f);
  void DeleteSwapFiles();
  // Reads the name and attributes into an element whose lists are empty.
  // readableEnd: where the memory that may be read from the tag on ends (nullptr: the tag's).
  void ReadTag(std::string_view tag, bool verbatimName, bool refer,
               xml_detail::NodeArena* arena = nullptr, const char* readableEnd = nullptr);
  // A name read from a tag that holds a '<' (left out) or a character escaping may change.
  void StoreUnusualName(std::string_view name, bool refer);
  // The attributes of tag from position i on.
  void ReadAttributes(std::string_view tag, size_t i, bool refer, xml_detail::NodeArena* arena,
                      const char* readableEnd);

  friend class XmlItemWalk;

  static constexpr xml_layout::HolderFlag kDeleteMarkFlag = xml_layout::HolderFlag::kFirst;
  static constexpr xml_layout::HolderFlag kCompactedFlag = xml_layout::HolderFlag::kSecond;

  xml_layout::StoredText m_name;  // holds the delete mark and the compacted flag
  XmlElement* m_parent = nullptr;
  XmlNodeList<XmlElement, 20, 20> m_children;
  XmlNodeList<XmlAttribute, 20, 20> m_attributes;
  XmlNodeList<XmlContent, 4, 4> m_contents;
  // Destroyed out of line: most elements have none, and the check stays inline.
  struct ExtrasDeleter {
    void operator()(Extras* extras) const;
  };
  std::unique_ptr<Extras, ExtrasDeleter> m_extras;
};

// The comments, contents and CDATA sections of an element in document order: the order they
// were read in, or were added in (each at the end of the gap its position names). Every
// reader of the tree that writes it (the writer, the binary tree form, Clone) walks them so.
enum class XmlItemKind : uint8_t { kContent, kComment, kCData, kNone };

class XmlItemWalk {
 public:
  explicit XmlItemWalk(const XmlElement& e)
      : m_contents(e.m_contents.Items().begin()),
        m_contentCount(e.m_contents.Items().size()),
        m_comments(e.Extra().comments.Items().begin()),
        m_commentCount(e.Extra().comments.Items().size()),
        m_cdatas(e.Extra().cdatas.Items().begin()),
        m_cdataCount(e.Extra().cdatas.Items().size()) {
    if (e.m_extras && e.m_extras->order) {
      m_order = e.m_extras->order->data();
      m_orderCount = e.m_extras->order->size();
    }
    Find();
  }
  // kNone once every item was walked.
  XmlItemKind Kind() const { return m_kind; }
  bool Done() const { return m_kind == XmlItemKind::kNone; }
  int32_t Position() const {
    switch (m_kind) {
      case XmlItemKind::kContent:
        return m_contents[m_content]->GetPosition();
      case XmlItemKind::kComment:
        return m_comments[m_comment]->GetPosition();
      case XmlItemKind::kCData:
        return m_cdatas[m_cdata]->GetPosition();
      default:
        return INT32_MAX;
    }
  }
  const XmlContent& Content() const { return *m_contents[m_content]; }
  const XmlComment& Comment() const { return *m_comments[m_comment]; }
  const XmlCData& CData() const { return *m_cdatas[m_cdata]; }
  void Next() {
    switch (m_kind) {
      case XmlItemKind::kContent:
        ++m_content;
        break;
      case XmlItemKind::kComment:
        ++m_comment;
        break;
      case XmlItemKind::kCData:
        ++m_cdata;
        break;
      default:
        return;
    }
    if (m_order && m_kind != XmlItemKind::kContent) ++m_orderNext;
    Find();
  }

 private:
  void Find() {
    if (m_order) {
      // Entries whose list is used up (an order record out of step) are passed over.
      while (m_orderNext < m_orderCount) {
        const uint32_t entry = m_order[m_orderNext];
        const bool cdata = (entry & 1) != 0;
        if (cdata ? m_cdata >= m_cdataCount : m_comment >= m_commentCount) {
          ++m_orderNext;
          continue;
        }
        if ((entry >> 1) <= m_content || m_content >= m_contentCount) {
          m_kind = cdata ? XmlItemKind::kCData : XmlItemKind::kComment;
          return;
        }
        break;
      }
      if (m_content < m_contentCount) m_kind = XmlItemKind::kContent;
      else if (m_comment < m_commentCount) m_kind = XmlItemKind::kComment;
      else if (m_cdata < m_cdataCount) m_kind = XmlItemKind::kCData;
      else m_kind = XmlItemKind::kNone;
      return;
    }
    // Without a record: by position; within a gap comments, contents, CDATA sections.
    int32_t best = INT32_MAX;
    m_kind = XmlItemKind::kNone;
    if (m_comment < m_commentCount) {
      best = m_comments[m_comment]->GetPosition();
      m_kind = XmlItemKind::kComment;
    }
    if (m_content < m_contentCount &&
        (m_kind == XmlItemKind::kNone || m_contents[m_content]->GetPosition() < best)) {
      best = m_contents[m_content]->GetPosition();
      m_kind = XmlItemKind::kContent;
    }
    if (m_cdata < m_cdataCount &&
        (m_kind == XmlItemKind::kNone || m_cdatas[m_cdata]->GetPosition() < best)) {
      m_kind = XmlItemKind::kCData;
    }
  }

  const std::unique_ptr<XmlContent>* m_contents;
  size_t m_contentCount;
  const std::unique_ptr<XmlComment>* m_comments;
  size_t m_commentCount;
  const std::unique_ptr<XmlCData>* m_cdatas;
  size_t m_cdataCount;
  const uint32_t* m_order = nullptr;
  size_t m_orderCount = 0;
  size_t m_content = 0, m_comment = 0, m_cdata = 0, m_orderNext = 0;
  XmlItemKind m_kind = XmlItemKind::kNone;
};
