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

#include "QlnBlobLinks.h"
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
