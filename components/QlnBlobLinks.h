// Inside the components' library (not installed): file-linked blobs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QlnComponentsExport.h"

namespace QlnDataSet {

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

}  // namespace QlnDataSet
