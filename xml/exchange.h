// Moving elements and values in and out without a document file: the library's version, the
// clipboard, element encryption, the registry export, and single values of an XML file or
// document addressed by an element path ("a\b\c"; empty for the root) and an attribute name.
//
// Element encryption keeps the stored format of earlier versions: AES-256-CBC with an all-zero
// IV and a key derived from the password by one unsalted SHA-1 (platform/crypto.h). That is
// weak by today's standards and is kept only so that data encrypted before can be read.
// Passwords are never logged or kept beyond the call; buffers that held one, or decrypted
// text, are cleared before they are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

class XmlDocument;
class XmlElement;

struct XmlLibraryVersion {
  int32_t major = 0;
  int32_t minor = 0;
  char date[11] = {};
};
// Fills and returns the record: 1, 101, "24-01-2012".
XmlLibraryVersion* GetXmlLibraryVersion(XmlLibraryVersion* version);

// A new element tree from an XML text, or from the clipboard's text when text is null. None
// when the text has a start tag without an end or holds no element.
std::unique_ptr<XmlElement> ParseXmlText(const std::string* text);

// Encrypts or decrypts bytes with a key derived from the password. False for an empty input
// or any failure.
bool CryptXmlData(bool decrypt, std::string_view password, std::string_view input,
                  std::string& output);

// The registry export of an element and its subtree under an open key: a key "E<index><name>"
// per element, values "V<attribute>", "C<n>" per comment, "D<n>" per content and CDATA section.
void WriteXmlElementToRegistry(platform::registry::KeyHandle key, XmlElement* element,
                               bool storedForm);

// --- Values by path ---------------------------------------------------------------------------
// Each works on `document` when given (not saved), else on the XML file `fileName`, which the
// writing functions save back (atomically).

// The value's length. The value (or, when it is missing or empty, the default) is copied with
// its NUL only when out holds it; nothing is ever written past outSize.
int32_t XmlGetValue(std::string_view path, std::string_view name, std::string_view fallback,
                    char* out, size_t outSize, const char* fileName, XmlDocument* document);
// The value, or the default when it is missing or empty.
std::string XmlGetValue(std::string_view path, std::string_view name, std::string_view fallback,
                        const char* fileName, XmlDocument* document);
// Sets the value (creating missing elements), removes the attribute when value is null, or
// the element when name is null. Returns 1 (0 when a file cannot be saved).
int XmlSetValue(std::string_view path, const char* name, const char* value, const char* fileName,
                XmlDocument* document);
int XmlSetValueWide(std::string_view path, const char* name, std::u16string_view value,
                    const char* fileName, XmlDocument* document = nullptr);
// A value in the system's 8-bit code page (UTF-8 here), on a file.
int XmlSetValueAnsi(std::string_view path, const char* name, const char* value,
                    const char* fileName);
// The value converted to a code page (65001 or 0: UTF-8; 28591: ISO-8859-1) into out.
int32_t XmlGetValueCodePage(std::string_view path, std::string_view name, std::string_view fallback,
                            char* out, size_t outSize, unsigned codePage, const char* fileName);

int32_t XmlGetInt(std::string_view path, std::string_view name, int32_t fallback,
                  const char* fileName, XmlDocument* document);
uint32_t XmlGetUInt(std::string_view path, std::string_view name, uint32_t fallback,
                    const char* fileName, XmlDocument* document);
int64_t XmlGetInt64(std::string_view path, std::string_view name, int64_t fallback,
                    const char* fileName, XmlDocument* document);
uint64_t XmlGetUInt64(std::string_view path, std::string_view name, uint64_t fallback,
                      const char* fileName, XmlDocument* document);
float XmlGetFloat(std::string_view path, std::string_view name, float fallback,
                  const char* fileName, XmlDocument* document);
// The decoded bytes of the value (or of the default text), at most size of them copied.
size_t XmlGetBinary(std::string_view path, std::string_view name, std::string_view fallbackText,
                    void* out, size_t size, const char* fileName, XmlDocument* document);
int XmlSetInt(std::string_view path, const char* name, int32_t value, const char* fileName,
              XmlDocument* document);
int XmlSetUInt(std::string_view path, const char* name, uint32_t value, const char* fileName,
               XmlDocument* document);
int XmlSetInt64(std::string_view path, const char* name, int64_t value, const char* fileName,
                XmlDocument* document);
int XmlSetUInt64(std::string_view path, const char* name, uint64_t value, const char* fileName,
                 XmlDocument* document);
int XmlSetFloat(std::string_view path, const char* name, float value, const char* fileName,
                XmlDocument* document);
int XmlSetBinary(std::string_view path, const char* name, const void* bytes, size_t length,
                 const char* fileName, XmlDocument* document);

// Renames the element at the path (never creating). 0 when a part is missing, else 1.
int XmlRenameElement(std::string_view path, std::string_view newName, const char* fileName,
                     XmlDocument* document);
// On a file: the unescaped names and values of the attributes, or names of the children, of the
// element at the path. Returns the count (0 when the path is missing).
int32_t XmlListAttributes(std::string_view path, const char* fileName,
                          std::vector<std::string>& names, std::vector<std::string>& values);
int32_t XmlListChildren(std::string_view path, const char* fileName,
                        std::vector<std::string>& names);
