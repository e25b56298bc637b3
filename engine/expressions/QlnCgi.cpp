#include "QlnCgi.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "foundation/QlnRamFiles.h"
#include "foundation/QlnString.h"
#include "platform/WinPaths.h"

namespace QlnCgi {

namespace {

int16_t DefaultWrite(const char* Text) {
  std::fputs(Text, stdout);
  std::fflush(stdout);
  return 0;
}

int16_t DefaultRead(char* Buffer, int16_t Count) {
  if (Count <= 0) return 0;
  return static_cast<int16_t>(std::fread(Buffer, 1, static_cast<size_t>(Count), stdin));
}

int32_t DefaultGetVariable(const char* Name, char* Buffer, int32_t Size) {
  const char* value = std::getenv(Name);
  if (value == nullptr) {
    if (Size > 0) Buffer[0] = 0;
    return 0;
  }
  const std::string text = win::FromHostPath(value);
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX - 1));
  if (length >= Size) return length + 1;
  std::memcpy(Buffer, text.c_str(), static_cast<size_t>(length) + 1);
  return length;
}

// One parameter; the tree owns its nodes through Left and Right.
struct CGIRec {
  std::string Name;
  std::string Value;
  std::unique_ptr<CGIRec> Left, Right;
};

int CompareNames(std::string_view A, std::string_view B) {
  return QlnString::StrCmpIAnsi(A.substr(0, 255), B.substr(0, 255));
}

struct NameLess {
  bool operator()(const std::string& A, const std::string& B) const { return CompareNames(A, B) < 0; }
};

// The tree keeps the order of insertion's descent (which its pre-order
// enumeration shows); the index finds a name's place in it without walking
// down, so that names that come in order (a tree as deep as the request is
// long) cost no more than others. The pre-order list is made when asked.
std::unique_ptr<CGIRec> root;
std::map<std::string, CGIRec*, NameLess> index;
std::vector<const CGIRec*> preOrder;

// A new name hangs below its in-order neighbour: as the right child of the
// next smaller name when that has none, else as the left child of the next
// greater one.
void Insert(const std::string& Name, const std::string& Value) {
  const auto next = index.lower_bound(Name);
  if (next != index.end() && CompareNames(Name, next->first) == 0) return;
  auto node = std::make_unique<CGIRec>();
  node->Name = Name;
  node->Value = Value;
  CGIRec* added = node.get();
  if (!root) {
    root = std::move(node);
  } else if (next != index.begin() && !std::prev(next)->second->Right) {
    std::prev(next)->second->Right = std::move(node);
  } else {
    next->second->Left = std::move(node);
  }
  index.emplace(Name, added);
  preOrder.clear();
}

// Frees the tree without recursion: a tree of names that came in order is
// a list as deep as the request is long.
void FreeTree() {
  index.clear();
  preOrder.clear();
  std::vector<std::unique_ptr<CGIRec>> pending;
  if (root) pending.push_back(std::move(root));
  while (!pending.empty()) {
    std::unique_ptr<CGIRec> node = std::move(pending.back());
    pending.pop_back();
    if (node->Left) pending.push_back(std::move(node->Left));
    if (node->Right) pending.push_back(std::move(node->Right));
  }
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return 0;
}

constexpr size_t LongValue = 256;

// Parses name=value pairs of Text.
void Parse(std::string_view Text) {
  std::string name, value;
  bool inValue = false, ramText = false;
  int hexCount = 0;
  char hex[2] = {0, 0};
  const auto finish = [&] {
    Insert(name, value);
    if (ramText) {
      QlnRamFiles::SaveRamText(name);
    } else if (value.size() >= LongValue) {
      QlnRamFiles::RewriteRamText();
      QlnRamFiles::WriteRamTextL(value);
      QlnRamFiles::SaveRamText(name);
    }
    name.clear();
    value.clear();
    inValue = ramText = false;
    hexCount = 0;
  };
  const auto append = [&](char C) {
    if (inValue) {
      value += C;
      if (ramText) QlnRamFiles::WriteRamText(std::string_view(&C, 1));
    } else if (name.size() < 255) {
      name += C;
    }
  };
  for (const char c : Text) {
    if (c == 0) break;
    if (c == '%') {
      hexCount = 2;
    } else if (c == '&') {
      finish();
    } else if (c == '=') {
      // A second "=" in a value is dropped; it does not start the memory
      // text again.
      if (inValue) continue;
      inValue = true;
      if (QlnString::Match(name, "TEXT*")) {
        QlnRamFiles::RewriteRamText();
        ramText = true;
      }
    } else if (hexCount > 0) {
      hex[2 - hexCount] = c;
      if (--hexCount == 0) append(static_cast<char>(HexDigit(hex[0]) * 16 + HexDigit(hex[1])));
    } else {
      append(c == '+' ? ' ' : c);
    }
  }
  if (!name.empty()) finish();
}

// The decimal number of Text when it is one from 0 to MaxContentLength.
bool ContentLength(const std::string& Text, int64_t& Length) {
  if (Text.empty() || Text.size() > 18) return false;
  Length = 0;
  for (const char c : Text) {
    if (c < '0' || c > '9') return false;
    Length = Length * 10 + (c - '0');
  }
  return Length <= MaxContentLength;
}

}  // namespace

TCGIWriteProc CGIWrite = DefaultWrite;
TCGIReadProc CGIRead = DefaultRead;
TCGIGetVariableProc CGIGetVariable = DefaultGetVariable;
int64_t MaxContentLength = DefaultMaxContentLength;

std::string GetVariable(std::string_view Name) {
  const std::string name(Name);
  std::string value(256, '\0');
  int32_t n = CGIGetVariable(name.c_str(), value.data(), 255);
  if (n > 255) {
    value.assign(static_cast<size_t>(n) + 1, '\0');
    n = CGIGetVariable(name.c_str(), value.data(), n);
    if (n < 0 || static_cast<size_t>(n) >= value.size()) n = 0;  // changed between the calls
  }
  value.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return value;
}

bool CgiInit() {
  CgiExit();
  const std::string lengthText = GetVariable("CONTENT_LENGTH");
  Parse(GetVariable("QUERY_STRING"));
  if (lengthText.empty()) return true;
  int64_t length = 0;
  if (!ContentLength(lengthText, length)) return false;
  std::string body(static_cast<size_t>(length), '\0');
  size_t got = 0;
  while (got < body.size()) {
    const auto piece = static_cast<int16_t>(std::min<size_t>(body.size() - got, 32767));
    const int16_t n = CGIRead(body.data() + got, piece);
    if (n <= 0) break;
    got += static_cast<size_t>(std::min(n, piece));
  }
  body.resize(got);
  Parse(body);
  return true;
}

void CgiExit() {
  FreeTree();
  QlnRamFiles::ClearAllRamTexts();
}

std::string CGIFindParameter(std::string_view Name) {
  if (QlnString::Match(Name, "TEXT*")) QlnRamFiles::RestoreRamText(Name);
  const auto it = index.find(std::string(Name));
  return it == index.end() ? std::string() : it->second->Value;
}

std::string CGIGetParamName(int32_t N) {
  if (preOrder.empty() && root) {
    std::vector<const CGIRec*> pending{root.get()};
    while (!pending.empty()) {
      const CGIRec* node = pending.back();
      pending.pop_back();
      preOrder.push_back(node);
      if (node->Right) pending.push_back(node->Right.get());
      if (node->Left) pending.push_back(node->Left.get());
    }
  }
  if (N < 0 || static_cast<size_t>(N) >= preOrder.size()) return std::string(1, '\0');
  return preOrder[static_cast<size_t>(N)]->Name;
}

void CGIOut(std::string_view S) { CGIWrite(std::string(S.substr(0, 255)).c_str()); }

void CGIOutLn(std::string_view S) {
  CGIOut(S);
  CGIWrite("\r\n");
}

void CGIOutHTM(std::string_view S) {
  for (const char c : S.substr(0, 255)) CGIWrite(QlnString::CharToHtml(c).c_str());
}

}  // namespace QlnCgi
