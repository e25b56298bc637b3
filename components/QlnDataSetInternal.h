// Inside the components' library (not installed): what the units of the
// dataset components share beyond their headers: the engine's value modes,
// text and name helpers, property-stream helpers, file paths and
// file-linked blobs.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QlnComponentsExport.h"
#include "QlnDataSetCallbacksInternal.h"
#include "QlnDataSetTypesInternal.h"
#include "QlnFilePaths.h"
#include "platform/WinPaths.h"
#include "platform/data/Components.h"
#include "platform/data/DbStrings.h"
#include "platform/data/Fields.h"

namespace QlnDataSet {

// A wide text with its terminating zero, as the engine takes texts.
inline std::u16string Terminated(std::u16string text) {
  text.push_back(u'\0');
  return text;
}

// A table, alias or file name in upper case, as the engine compares names.
inline std::string Upper(std::string_view text) { return win::UpperCaseName(text); }

// A published string-list property of a component class: its lines read
// through get, written (as a new list) through set.
template <class C, class L>
data::TPropInfo StringsProp(std::string name, L& (C::*get)(), void (C::*set)(const data::TStrings&)) {
  data::TPropInfo p;
  p.Name = std::move(name);
  p.Kind = data::TPropKind::Strings;
  p.GetLines = [get](const data::TPersistent& o) {
    const data::TStrings& lines = (const_cast<C&>(static_cast<const C&>(o)).*get)();
    std::vector<std::string> v;
    for (int k = 0; k < lines.Count(); ++k) v.push_back(lines.Get(k));
    return v;
  };
  p.SetLines = [set](data::TPersistent& o, const std::vector<std::string>& v) {
    data::TStringList lines;
    for (const std::string& line : v) lines.Add(line);
    (static_cast<C&>(o).*set)(lines);
  };
  return p;
}

// ===== File-linked blobs =====
//
// A blob column's stored bytes begin with a 16-bit header word
// (little-endian). An even header: the content follows. An odd header: a
// file link, a 16-bit name length L (at most 255) and L bytes of the file
// name, relative to the database's directory.

// What ParseBlobLink found.
enum class TBlobLinkKind : uint8_t { blkContent, blkLink, blkDamaged };

// Reads stored blob bytes: blkContent (content := the bytes after the
// header; an empty blob has no header and is empty content), blkLink (name
// := the linked name), or blkDamaged when the bytes are too short for
// their header or name, or the stored name length is above 255 or beyond
// the bytes present.
QLN_COMPONENTS_EXPORT TBlobLinkKind ParseBlobLink(std::string_view stored, std::string& content,
                                                  std::string& name);

// The engine path of a linked name inside baseDir (an engine path):
// "." steps are dropped, ".." steps take one directory off the name's own
// path; false when the name is empty, absolute, has a drive or a ".."
// step that would leave baseDir.
[[nodiscard]] QLN_COMPONENTS_EXPORT bool ResolveBlobLink(std::string_view baseDir, std::string_view name,
                                                         std::string& path);

// Reads the linked file path (from ResolveBlobLink) into content. Raises
// EDatabaseError (texts naming fieldName and the link) when the file lies
// outside baseDir once symbolic links are followed, is not a regular file
// or holds more than maxSize bytes; the platform's file-open error when it
// cannot be opened.
QLN_COMPONENTS_EXPORT void ReadLinkedBlobFile(std::string_view baseDir, const std::string& path,
                                              const std::string& name, const std::string& fieldName,
                                              int64_t maxSize, std::string& content);

// A value of type T in bytes that need not be aligned (record buffers).
template <class T>
T LoadUnaligned(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}
template <class T>
void StoreUnaligned(void* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

}  // namespace QlnDataSet
