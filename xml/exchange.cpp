// Clipboard, element encryption, registry export and values by path.
#include "xml/exchange.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clipboard.h"
#include "platform/crypto.h"
#include "platform/message_box.h"
#include "platform/number_locale.h"
#include "platform/utf.h"
#include "xml/base64.h"
#include "xml/detail/node_vector.h"
#include "xml/document.h"
#include "xml/element.h"
#include "xml/entities.h"
#include "xml/detail/tree_walk.h"

namespace {

std::string ElementText(XmlElement& e) {
  std::string text;
  text.reserve(static_cast<size_t>(e.EstimateSize()));
  e.Export(text, true, true, kMemoryText);
  return text;
}

// A document to work on: the caller's, or the named file loaded for the call.
class Target {
 public:
  Target(const char* fileName, XmlDocument* document) : m_fileName(fileName) {
    if (document) {
      m_document = document;
    } else {
      m_own = std::make_unique<XmlDocument>();
      if (fileName) m_own->Load(fileName, kLoadFile);
      m_document = m_own.get();
    }
  }
  XmlDocument& Doc() { return *m_document; }
  // Writes a loaded file back to its own name (also when loading forgot it, e.g. for a file
  // without a declaration). 1 when saved or when working on the caller's document.
  int Save() {
    if (!m_own || !m_fileName) return 1;
    return m_own->Save(m_fileName, true, kFileStream);
  }

 private:
  const char* m_fileName;
  XmlDocument* m_document = nullptr;
  std::unique_ptr<XmlDocument> m_own;
};

int32_t CopyOut(const std::string& text, char* out, size_t outSize) {
  if (out && text.size() + 1 <= outSize) std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

using platform::FormatText;

std::string RegistryText(std::string_view stored, bool storedForm) {
  return storedForm ? std::string(stored) : UnescapeXmlText(stored);
}

}  // namespace

XmlLibraryVersion* GetXmlLibraryVersion(XmlLibraryVersion* version) {
  if (!version) return nullptr;
  version->major = 1;
  version->minor = 101;
  std::strcpy(version->date, "24-01-2012");
  return version;
}

void XmlElement::CopyToClipboard() {
  std::string text = ElementText(*this);
  if (!platform::clipboard::Open()) return;
  platform::clipboard::Empty();
  platform::clipboard::SetText(text);
  platform::clipboard::Close();
}

std::unique_ptr<XmlElement> ParseXmlText(const std::string* text) {
  std::string source;
  if (text) {
    source = *text;
  } else {
    if (!platform::clipboard::Open()) return nullptr;
    std::optional<std::string> held = platform::clipboard::GetText();
    platform::clipboard::Close();
    if (!held) return nullptr;
    source = *held;
  }
  XmlDocument temporary(source, kLoadText);
  if (temporary.GetStatus() == kXmlUnclosed || !temporary.GetRoot()) return nullptr;
  return temporary.GetRoot()->Clone(nullptr);
}

bool CryptXmlData(bool decrypt, std::string_view password, std::string_view input,
                  std::string& output) {
  if (input.empty()) return false;
  platform::crypto::AesKey key = platform::crypto::DeriveKeyFromPassword(password);
  bool ok = decrypt ? platform::crypto::DecryptAes256Cbc(key, input, output)
                    : platform::crypto::EncryptAes256Cbc(key, input, output);
  platform::crypto::Cleanse(key.data(), key.size());
  return ok;
}

std::unique_ptr<XmlElement> XmlElement::Encrypt(std::string_view password) {
  std::string text = ElementText(*this);
  std::string cipher;
  bool ok = CryptXmlData(false, password, text, cipher);
  platform::crypto::Cleanse(text);
  if (!ok) return nullptr;
  auto encrypted = std::make_unique<XmlElement>(nullptr, "<el />");
  encrypted->SetName(GetName());
  encrypted->AddContent(cipher, 0, cipher.size());
  return encrypted;
}

std::unique_ptr<XmlElement> XmlElement::Decrypt(std::string_view password) {
  if (GetContentCount() != 1) return nullptr;
  std::vector<unsigned char> bytes;
  if (!GetContents()[0]->GetBinary(bytes) || bytes.empty()) return nullptr;
  std::string plain;
  bool ok = CryptXmlData(
      true, password, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      plain);
  if (!ok) return nullptr;
  std::unique_ptr<XmlElement> element = ParseXmlText(&plain);
  platform::crypto::Cleanse(plain);
  return element;
}

bool XmlElement::EncryptChild(int32_t index, std::string_view password) {
  if (index < 0 || index >= GetChildCount() || !GetChild(index)) return false;
  std::unique_ptr<XmlElement> encrypted = GetChild(index)->Encrypt(password);
  if (!encrypted) return false;
  RemoveChild(index);
  InsertChild(0, std::move(encrypted));
  return true;
}

bool XmlElement::DecryptChild(int32_t index, std::string_view password) {
  if (index < 0 || index >= GetChildCount() || !GetChild(index)) return false;
  std::unique_ptr<XmlElement> decrypted = GetChild(index)->Decrypt(password);
  if (!decrypted) return false;
  RemoveChild(index);
  InsertChild(0, std::move(decrypted));
  return true;
}

namespace {

// The tree as registry keys: a key for each element (made on entering it, under its parent's),
// its attributes as values; its comments, contents and CDATA sections as values in order
// before each child slot, the rest on leaving.
class RegistryWriter {
 public:
  struct State {
    platform::registry::KeyHandle key{};
    size_t comment = 0, content = 0, cdata = 0;
  };
  RegistryWriter(platform::registry::KeyHandle topKey, bool storedForm)
      : m_parentKey(topKey), m_storedForm(storedForm) {}

  xml_detail::Walk Enter(XmlElement* e, int, State& state) {
    namespace reg = platform::registry;
    e->SwapInAll();
    XmlElement* parent = e->GetParent();
    int32_t index = parent ? std::max(parent->IndexOfChild(e), 0) : 0;
    state.key = reg::CreateKey(m_parentKey, FormatText("E%u", static_cast<unsigned>(index)) +
                                                RegistryText(e->StoredName(), m_storedForm));
    for (const auto& a : e->GetAttributes()) {
      std::string valueName = "V";
      valueName += RegistryText(a->StoredName(), m_storedForm);
      reg::SetStringValue(state.key, valueName, RegistryText(a->StoredValue(), m_storedForm));
    }
    return xml_detail::Walk::kDescend;
  }
  bool BeforeChild(XmlElement* e, int, State& state, size_t slot) {
    Leaves(e, state, static_cast<int64_t>(slot));
    m_parentKey = state.key;  // the key the child's own key goes under
    return true;
  }
  void Leave(XmlElement* e, int, State& state) {
    Leaves(e, state, -1);
    platform::registry::CloseKey(state.key);
  }

 private:
  // Writes the comments, contents and CDATA sections standing before child m (or all that
  // are left when m is negative).
  void Leaves(XmlElement* e, State& f, int64_t m) {
    namespace reg = platform::registry;
    const auto& comments = e->GetComments();
    const auto& contents = e->GetContents();
    const auto& cdatas = e->GetCDatas();
    while (f.comment < comments.size() && (m < 0 || comments[f.comment]->GetPosition() <= m)) {
      reg::SetStringValue(f.key, FormatText("C%u", static_cast<unsigned>(f.comment)),
                          std::string(comments[f.comment]->GetText()));
      ++f.comment;
    }
    while (f.content < contents.size() && (m < 0 || contents[f.content]->GetPosition() <= m)) {
      reg::SetStringValue(f.key, FormatText("D%u", static_cast<unsigned>(f.content)),
                          RegistryText(contents[f.content]->StoredText(), m_storedForm));
      ++f.content;
    }
    while (f.cdata < cdatas.size() && (m < 0 || cdatas[f.cdata]->GetPosition() <= m)) {
      reg::SetStringValue(f.key, FormatText("D%u", static_cast<unsigned>(f.cdata)),
                          std::string(cdatas[f.cdata]->GetText()));
      ++f.cdata;
    }
  }

  platform::registry::KeyHandle m_parentKey;
  const bool m_storedForm;
};

}  // namespace

void WriteXmlElementToRegistry(platform::registry::KeyHandle key, XmlElement* element,
                               bool storedForm) {
  if (!key || !element) return;
  RegistryWriter writer(key, storedForm);
  xml_detail::TraverseTree(element, writer);
}

// --- Values by path ---------------------------------------------------------------------------

int32_t XmlGetValue(std::string_view path, std::string_view name, std::string_view fallback,
                    char* out, size_t outSize, const char* fileName, XmlDocument* document) {
  std::string value;
  Target target(fileName, document);
  int32_t length = target.Doc().GetAttributeByPath(path, name, &value);
  if (length == 0) return CopyOut(std::string(fallback), out, outSize);
  return CopyOut(value, out, outSize);
}

std::string XmlGetValue(std::string_view path, std::string_view name, std::string_view fallback,
                        const char* fileName, XmlDocument* document) {
  std::string value;
  Target target(fileName, document);
  if (target.Doc().GetAttributeByPath(path, name, &value) == 0) return std::string(fallback);
  return value;
}

int XmlSetValue(std::string_view path, const char* name, const char* value, const char* fileName,
                XmlDocument* document) {
  Target target(fileName, document);
  target.Doc().SetAttributeByPath(path, name, value);
  return target.Save();
}

int XmlSetValueWide(std::string_view path, const char* name, std::u16string_view value,
                    const char* fileName, XmlDocument* document) {
  std::string utf8 = platform::Utf8FromWide(value);
  return XmlSetValue(path, name, utf8.c_str(), fileName, document);
}

int XmlSetValueAnsi(std::string_view path, const char* name, const char* value,
                    const char* fileName) {
  // The 8-bit code page is UTF-8 here; the way through UTF-16 repairs invalid sequences.
  std::string utf8 = value ? platform::Utf8FromWide(platform::WideFromUtf8(value)) : "";
  return XmlSetValue(path, name, value ? utf8.c_str() : nullptr, fileName, nullptr);
}

int32_t XmlGetValueCodePage(std::string_view path, std::string_view name, std::string_view fallback,
                            char* out, size_t outSize, unsigned codePage, const char* fileName) {
  std::string value = XmlGetValue(path, name, fallback, fileName, nullptr);
  if (value == fallback) return static_cast<int32_t>(value.size());
  std::string converted;
  if (codePage == 28591) {
    for (char16_t unit : platform::WideFromUtf8(value)) {
      converted += unit <= 0xFF ? static_cast<char>(unit) : '?';
    }
  } else {
    converted = value;
  }
  return CopyOut(converted, out, outSize);
}

int32_t XmlGetInt(std::string_view path, std::string_view name, int32_t fallback,
                  const char* fileName, XmlDocument* document) {
  std::string text = XmlGetValue(path, name, FormatText("%i", fallback), fileName, document);
  platform::ClassicNumbers classic;
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

uint32_t XmlGetUInt(std::string_view path, std::string_view name, uint32_t fallback,
                    const char* fileName, XmlDocument* document) {
  std::string text = XmlGetValue(path, name, FormatText("%u", fallback), fileName, document);
  platform::ClassicNumbers classic;
  unsigned value = 0;
  return std::sscanf(text.c_str(), "%u", &value) == 1 ? value : 0;
}

int64_t XmlGetInt64(std::string_view path, std::string_view name, int64_t fallback,
                    const char* fileName, XmlDocument* document) {
  std::string text = XmlGetValue(path, name, FormatText("%lld", static_cast<long long>(fallback)),
                                 fileName, document);
  platform::ClassicNumbers classic;
  long long value = 0;
  return std::sscanf(text.c_str(), "%lld", &value) == 1 ? value : 0;
}

uint64_t XmlGetUInt64(std::string_view path, std::string_view name, uint64_t fallback,
                      const char* fileName, XmlDocument* document) {
  std::string text =
      XmlGetValue(path, name, FormatText("%llu", static_cast<unsigned long long>(fallback)),
                  fileName, document);
  platform::ClassicNumbers classic;
  unsigned long long value = 0;
  return std::sscanf(text.c_str(), "%llu", &value) == 1 ? value : 0;
}

float XmlGetFloat(std::string_view path, std::string_view name, float fallback,
                  const char* fileName, XmlDocument* document) {
  std::string text =
      XmlGetValue(path, name, FormatText("%f", static_cast<double>(fallback)), fileName, document);
  platform::ClassicNumbers classic;
  return static_cast<float>(std::atof(text.c_str()));
}

size_t XmlGetBinary(std::string_view path, std::string_view name, std::string_view fallbackText,
                    void* out, size_t size, const char* fileName, XmlDocument* document) {
  // The value is read as an attribute's binary value is ("__" for CR LF, Base64).
  XmlAttribute value("b", XmlGetValue(path, name, fallbackText, fileName, document));
  std::vector<unsigned char> bytes = value.GetBinary();
  size_t copied = std::min(bytes.size(), size);
  if (out && copied) std::memcpy(out, bytes.data(), copied);
  return out ? copied : 0;
}

int XmlSetInt(std::string_view path, const char* name, int32_t value, const char* fileName,
              XmlDocument* document) {
  return XmlSetValue(path, name, FormatText("%i", value).c_str(), fileName, document);
}

int XmlSetUInt(std::string_view path, const char* name, uint32_t value, const char* fileName,
               XmlDocument* document) {
  return XmlSetValue(path, name, FormatText("%u", value).c_str(), fileName, document);
}

int XmlSetInt64(std::string_view path, const char* name, int64_t value, const char* fileName,
                XmlDocument* document) {
  return XmlSetValue(path, name, FormatText("%lld", static_cast<long long>(value)).c_str(),
                     fileName, document);
}

int XmlSetUInt64(std::string_view path, const char* name, uint64_t value, const char* fileName,
                 XmlDocument* document) {
  return XmlSetValue(path, name, FormatText("%llu", static_cast<unsigned long long>(value)).c_str(),
                     fileName, document);
}

int XmlSetFloat(std::string_view path, const char* name, float value, const char* fileName,
                XmlDocument* document) {
  return XmlSetValue(path, name, FormatText("%f", static_cast<double>(value)).c_str(), fileName,
                     document);
}

int XmlSetBinary(std::string_view path, const char* name, const void* bytes, size_t length,
                 const char* fileName, XmlDocument* document) {
  XmlAttribute encoder("b", "");
  encoder.SetBinary(bytes, length);
  std::string value = encoder.GetValue();
  return XmlSetValue(path, name, value.c_str(), fileName, document);
}

int XmlRenameElement(std::string_view path, std::string_view newName, const char* fileName,
                     XmlDocument* document) {
  Target target(fileName, document);
  XmlElement* root = target.Doc().GetRoot();
  XmlElement* e = root ? root->FindElementByPath(path) : nullptr;
  if (!e) return 0;
  e->SetName(newName);
  return target.Save();
}

int32_t XmlListAttributes(std::string_view path, const char* fileName,
                          std::vector<std::string>& names, std::vector<std::string>& values) {
  Target target(fileName, nullptr);
  XmlElement* root = target.Doc().GetRoot();
  XmlElement* e = root ? root->FindElementByPath(path) : nullptr;
  if (!e) return 0;
  for (const auto& a : e->GetAttributes()) {
    names.push_back(a->GetName());
    values.push_back(a->GetValue());
  }
  return e->GetAttributeCount();
}

int32_t XmlListChildren(std::string_view path, const char* fileName,
                        std::vector<std::string>& names) {
  Target target(fileName, nullptr);
  XmlElement* root = target.Doc().GetRoot();
  XmlElement* e = root ? root->FindElementByPath(path) : nullptr;
  if (!e) return 0;
  int32_t count = 0;
  for (const auto& child : e->GetChildren()) {
    if (!child) continue;
    names.push_back(child->GetName());
    ++count;
  }
  return count;
}
