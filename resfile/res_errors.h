// The resource store's error codes. Users see these numbers in messages, so the values are
// part of the interface.
#pragma once

#include <cstdint>

namespace res {

constexpr int16_t kResOk = 0;
// The operation does not apply to this kind of store; the file is missing and was not to be
// created; it cannot be opened or created; no temporary file; the XML file cannot be loaded;
// CopyTo between stores of different kinds.
constexpr int16_t kResNotApplicable = -1;
// Resource not found; no further resource with the id; some binary operations on an XML store.
constexpr int16_t kResNotFound = -3;
// The store is read-only and the operation would change it.
constexpr int16_t kResReadOnly = -4;
// The file's version is above 2.0, or a block header has a size the version does not allow.
constexpr int16_t kResBadVersion = -6;
// Not a resource file (short header, wrong magic), a file error while opening, or an XML
// store whose root element has another name.
constexpr int16_t kResNotResourceFile = -7;
// Resource element not found and not created; CopyTo failed for want of memory.
constexpr int16_t kResNoElement = -8;
// A read, write or seek failed, or a block was shorter than expected (or, in a damaged file,
// ran past the end of the file).
constexpr int16_t kResFileError = -9;
// The file's attached name differs from the expected one.
constexpr int16_t kResWrongName = -10;
// Ordinal out of range; DeleteAllExcept on an XML store.
constexpr int16_t kResBadOrdinal = -11;
// The caller's data size differs from the stored data size.
constexpr int16_t kResSizeMismatch = -12;
// FindFirst, FindNext, DeleteAllOfId or DeleteIdRange on an XML store.
constexpr int16_t kResBinaryOnly = -14;

}  // namespace res
