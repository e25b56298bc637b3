/*
 * Stores, measures, joins and frees the lines of a text list. AppendString builds the chain, and
 * the other functions walk it through Next, reading characters through LineText and turning each
 * EOL into two, one or no bytes. CalcTextListLength and the joining functions must agree on those
 * sizes, since TextListToAnsiString allocates by the first and fills by the second.
 */
#include "QlnTextLines.h"

#include <algorithm>
#include <cstring>

namespace QlnText {

namespace {

constexpr char kLineCR = '\r';
constexpr char kLineLF = '\n';
constexpr int32_t kScratchSize = 65535;

}  // namespace

// Byte 0 of the block is the length and the characters follow it; a line without a block counts as
// empty. The view is valid only while the line lives.
std::string_view LineText(const TTextZeile& Line) {
  if (!Line.Text) return {};
  return std::string_view(reinterpret_cast<const char*>(Line.Text.get() + 1), Line.Text[0]);
}

void AppendString(std::string& S, TTextZeile*& First, TTextZeile*& Last, TEOLState State) {
  auto* line = new TTextZeile{nullptr, nullptr, State};
  QlnString::MakeDynString(S, line->Text);
  // Last alone decides whether the list is empty, so a caller starts with both pointers at
  // nullptr.
  if (Last) Last->Next = line;
  else First = line;
  Last = line;
  S.clear();
}

// "ab" e_hard, "cd" e_soft and "ef" e_none give 4 + 3 + 2 = 9. The sum runs in 64 bits and is
// capped at INT32_MAX.
int32_t CalcTextListLength(const TTextZeile* List) {
  int64_t length = 0;
  for (const TTextZeile* line = List; line; line = line->Next) {
    length += static_cast<int64_t>(LineText(*line).size());
    if (line->EOL == e_hard) length += 2;
    else if (line->EOL == e_soft) length += 1;
  }
  return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
}

void LoescheText(TTextZeile*& List) {
  while (List) {
    TTextZeile* next = List->Next;
    delete List;
    List = next;
  }
}

void TextListToAnsiString(const TTextZeile* List, std::string& S) {
  S.assign(static_cast<size_t>(CalcTextListLength(List)), '\0');
  TextListToPChar(List, S.data(), static_cast<int32_t>(S.size()));
}

void TextListToPChar(const TTextZeile* List, char* Buffer, int32_t Size) {
  if (Size <= 0) return;
  const auto room = static_cast<size_t>(Size);
  size_t used = 0;
  for (const TTextZeile* line = List; line; line = line->Next) {
    const std::string_view text = LineText(*line);
    const size_t n = std::min(text.size(), room - used);
    std::memcpy(Buffer + used, text.data(), n);
    used += n;
    if (n < text.size() || used == room) break;
    if (line->EOL == e_hard) {
      // A CR LF pair is never split: with one byte left, writing stops and that byte takes the
      // zero.
      if (room - used < 2) break;
      Buffer[used++] = kLineCR;
      Buffer[used++] = kLineLF;
    } else if (line->EOL == e_soft) {
      Buffer[used++] = ' ';
    }
  }
  if (used < room) Buffer[used] = 0;
}

int32_t TLToPChar(const TTextZeile* List, std::unique_ptr<char[]>& Buffer, bool Html) {
  std::string text;
  auto add = [&text](std::string_view piece) {
    // Leaves room for the closing zero, so the text has at most 65534 bytes and the answer is at
    // most 65535.
    if (text.size() + piece.size() >= static_cast<size_t>(kScratchSize)) return false;
    text += piece;
    return true;
  };
  for (const TTextZeile* line = List; line; line = line->Next) {
    for (char c : LineText(*line))
      if (!add(Html ? QlnString::CharToHtml(c) : std::string(1, c))) return -1;
    if (line->EOL == e_hard && !add("\r\n")) return -1;
    if (line->EOL == e_soft && !add(" ")) return -1;
  }
  Buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(Buffer.get(), text.data(), text.size());
  Buffer[text.size()] = 0;
  return static_cast<int32_t>(text.size() + 1);
}

}  // namespace QlnText
