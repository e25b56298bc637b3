// The cursor: its filter and its marks (TQlnCursor::SetFilter, ActivateFilter,
// Mark, UnMark; the scan itself is QlnCursorFilter's).
#include "sessions/QlnCursor.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "expressions/QlnToken.h"
#include "foundation/QlnError.h"
#include "foundation/QlnResult.h"
#include "platform/CodePages.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "sessions/QlnCursorInternal.h"
#include "sessions/QlnNativeCondition.h"
#include "tables/Qln00.h"

namespace QlnCursor {

using namespace QlnCursorFilter;  // NOLINT: the mode word and its helpers
using namespace Internal;

int16_t TQlnCursor::TokenizeSelection(std::string& code, const std::u16string& text) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  return QlnCursorFilter::TokenizeSelection(*Session, RltnIdx, code, text);
}

int16_t TQlnCursor::TokenizeExpression(std::string&, const std::u16string&) {
  rtl::Assert(false, "QlnCursorFilter");
  return QlnCode::Unspecified;
}

int16_t TQlnCursor::SetFilter(const std::u16string& filter, uint16_t mode) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  if (TokenizeSelection(code, filter) != 0) return QlnCode::InvalidCondition;
  FilterCode = code;
  FilterMode = mode;
  QlnMarks::DeleteMarks(FilterMarks);
  const int32_t result = Search(FilterCode, mode, nullptr);
  return result < 0 ? static_cast<int16_t>(result) : int16_t{0};
}

int16_t TQlnCursor::ActivateFilter(bool active) {
  if (!Alive()) return QlnCode::InvalidRltnHdl;
  if (!active) {
    if (!FilterActive) return QlnCode::InvalidAccess;
    QlnMarks::DeleteMarks(FilterMarks);
    MoveMarks(AccessMarks, FilterMarks);
    MoveMarks(SavedAccessMarks, AccessMarks);
    AccessKind = SavedAccessKind;
    FilterActive = false;
    SavedAccessKind = QlnRelation::NummerZgr;
    return 0;
  }
  MoveMarks(AccessMarks, SavedAccessMarks);
  SavedAccessKind = AccessKind;
  MoveMarks(FilterMarks, AccessMarks);
  if (IndexNo != 0 && AccessMarks.Count > 1) {
    QlnRelation::TQlnRelation& r = *Relation();
    if (r.CheckIndexOpen(IndexNo, false)) {
      TRelationLoan loan(r);
      r.DoSortMarkList(Qln00::IndDefStr(r, r.IndexFiles[IndexNo]->Header.Vector, false, false), AccessMarks);
    }
  }
  AccessKind = QlnRelation::MarkZgr;
  FilterActive = true;
  // One question about marks that are walked next: answered by the pass
  // that places them for the walk, not by a look-up built for it.
  if (QlnMarks::PlaceOfMark(AccessMarks, GetPhysicalRecordNo()) < 0) {
    // A record that does not match has no next mark (a step from it
    // fails): the cursor comes to the last match.
    if (FirstRecNo(false) != 0) return 1;
    QlnResult::Discard(ReadRel(), QlnCursor::PositionOnly);
  }
  return 0;
}

std::optional<size_t> TQlnCursor::RecordOrderSlot(const QlnMarks::MarkList& list) const {
  if (&list == &AccessMarks) return 0;
  if (&list == &FilterMarks) return 1;
  if (&list == &SavedAccessMarks) return 2;
  return std::nullopt;
}

bool TQlnCursor::InRecordOrder(const QlnMarks::MarkList& list) const {
  const std::optional<size_t> slot = RecordOrderSlot(list);
  return slot && recordOrderStamps_[*slot] == list.Stamp;
}

void TQlnCursor::KeepRecordOrder(const QlnMarks::MarkList& list, bool known) {
  if (const std::optional<size_t> slot = RecordOrderSlot(list); slot)
    recordOrderStamps_[*slot] = known ? std::optional<uint64_t>(list.Stamp) : std::nullopt;
}

void TQlnCursor::MoveMarks(QlnMarks::MarkList& from, QlnMarks::MarkList& to) {
  if (&from == &to) return;
  const bool known = InRecordOrder(from);
  QlnMarks::DeleteMarks(to);
  QlnMarks::TakeMarks(from, to);
  KeepRecordOrder(to, known);
}

std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> Internal::NativeTest(QlnSession::TQlnSession& session,
                                                                              QlnServices::TQlnRltnIdx rltnIdx,
                                                                              QlnRelation::TQlnRelation& r,
                                                                              const std::string& code) {
  if (r.IndexOnly()) return nullptr;
  std::unique_ptr<QlnNativeCondition::TQlnNativeCondition> test =
      QlnNativeCondition::TQlnNativeCondition::Compile(session, code, {rltnIdx});
  if (test != nullptr && !test->ReadsOnly(r.DataFile->RecBuffer)) test.reset();
  return test;
}

namespace {

uint64_t codeChecks = 0;

}  // namespace

uint64_t CodeChecks() { return codeChecks; }

void Internal::CountCodeCheck() { ++codeChecks; }

namespace {

// The quoted texts a kept condition takes anew: at most this many.
constexpr size_t kMaxKeptTexts = 16;

// Whether c may stand in a name of a condition that is kept: a field name
// of letters (Windows-1252's too), digits, "_", "$" and ".".
bool NameCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$' || c == u'.' || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

// The text of a condition with its quoted texts left empty (the coder takes
// what is between two quotes of a kind as a text, unread), those texts in
// order, and where each goes in the shape. Only a plain comparison of
// names and texts is kept: outside the texts names, blanks, parentheses
// and the comparison operators, no name called as a function (which the
// coder may run while it compiles), a text only after the start, a blank,
// an operator or "(". False for any other condition, for a quote left open
// or too many texts: such a condition is not kept.
bool SplitQuoted(std::u16string_view text, std::u16string& shape, std::vector<std::u16string_view>& quoted,
                 std::vector<size_t>& at) {
  char16_t before = 0;  // the last character outside the texts but blanks
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    shape += c;
    const bool afterText = i > 0 && (text[i - 1] == u'"' || text[i - 1] == u'\'');
    if (NameCharacter(c)) {
      if (afterText) return false;
    } else if (c == u'(') {
      if (NameCharacter(before)) return false;
    } else if (c == u'"' || c == u'\'') {
      const size_t close = text.find(c, i + 1);
      if ((i > 0 && NameCharacter(text[i - 1])) || afterText || close == std::u16string_view::npos ||
          close - i - 1 > 0xFFFF || quoted.size() == kMaxKeptTexts)
        return false;
      quoted.push_back(text.substr(i + 1, close - i - 1));
      at.push_back(shape.size());
      shape += c;
      i = close;
    } else if (c != u' ' && c != u')' && c != u'=' && c != u'<' && c != u'>') {
      return false;
    }
    if (c != u' ') before = c;
  }
  return true;
}

// The stand-in for the i-th quoted text: units of the private-use area that
// no other text of a condition gives in that order.
std::u16string StandIn(size_t i) {
  return {u'\uF8F0', static_cast<char16_t>(0xE000 + i), u'\uE7A1', u'\uF3C1', u'\uE0D9', u'\uF2B7'};
}

std::string TextToken(std::u16string_view text) {
  std::string token;
  QlnResult::Discard(QlnToken::AppendString(token, text), "the texts were checked against the longest one");
  return token;
}

// What the code of a condition over relation r was compiled under: the
// session's tables, the record's layout and the indexes.
std::string Definitions(QlnSession::TQlnSession& session, const QlnRelation::TQlnRelation& r) {
  std::string stamp;
  // The slots' generations, the serial, the sizes and a few names: one block.
  stamp.reserve(sizeof(QlnSession::TSlotGenerations) + 64);
  const auto append = [&stamp](auto value) { stamp.append(reinterpret_cast<const char*>(&value), sizeof value); };
  if (const std::shared_ptr<const QlnSession::TSlotGenerations> slots = session.Generations().lock())
    append(slots->Slot);
  append(QlnRelation::IndexDefinitionSerial());
  append(r.DataFile->RecordSize);
  append(r.DataFile->ColumnCount);
  r.AppendIndexNames(stamp);
  return stamp;
}

// The kept code with its stand-ins replaced by texts (the i-th text for
// the i-th stand-in).
std::string Filled(const TQlnCursor::TKeptCondition& kept, const std::vector<std::u16string_view>& texts) {
  static const size_t standIn = TextToken(StandIn(0)).size();
  std::string code;
  code.reserve(kept.Code.size() + 2 * kMaxKeptTexts);
  size_t from = 0;
  for (const auto& [place, i] : kept.Places) {
    code.append(kept.Code, from, place - from);
    QlnResult::Discard(QlnToken::AppendString(code, texts[i]), "the texts were checked against the longest one");
    from = place + standIn;
  }
  code.append(kept.Code, from);
  return code;
}

// The native test of the kept code, when it has one whose text literals
// are the stand-ins of its texts (each text's place noted).
void KeepNativeTest(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx, QlnRelation::TQlnRelation& r,
                    size_t texts, TQlnCursor::TKeptCondition& kept) {
  std::shared_ptr<QlnNativeCondition::TQlnNativeCondition> native = NativeTest(session, rltnIdx, r, kept.Code);
  if (native == nullptr) return;
  std::vector<size_t> places;
  for (size_t i = 0; i < native->TextCount(); ++i) {
    size_t k = 0;
    while (k < texts && native->Text(i) != StandIn(k)) ++k;
    if (k == texts) return;
    places.push_back(k);
  }
  kept.Native = std::move(native);
  kept.NativeTexts = std::move(places);
}

}  // namespace

int32_t TQlnCursor::Mark(const std::u16string& condition, uint16_t mode, TQlnProgress progress) {
  QlnRelation::TQlnRelation* r = Relation();
  if (r == nullptr) return QlnCode::InvalidRltnHdl;
  if (!ValidMode(mode)) return RefuseMode(*Session->Services);
  std::string code;
  std::u16string shape;
  std::vector<std::u16string_view> quoted;
  std::vector<size_t> at;
  const bool keepable = SplitQuoted(condition, shape, quoted, at);
  const std::string definitions = keepable ? Definitions(*Session, *r) : std::string();
  if (keepable && !KeptCondition.Code.empty() && KeptCondition.Shape == shape &&
      KeptCondition.Definitions == definitions) {
    // The same condition for other values: its code with the new texts,
    // checked as a compiled one is (unless any texts pass alike).
    code = Filled(KeptCondition, quoted);
    if (!KeptCondition.Checked) {
      QlnServices::TQlnServices& services = *Session->Services;
      if (!AsPrimary(*Session, *r, RltnIdx, [&] { return CheckedCode(services, code); }))
        return QlnCode::InvalidExpression;
    }
    // Its native test with these texts, for this search only.
    if (KeptCondition.Native == nullptr || progress != nullptr) return Search(code, mode, progress);
    for (size_t i = 0; i < KeptCondition.NativeTexts.size(); ++i)
      KeptCondition.Native->SetText(i, quoted[KeptCondition.NativeTexts[i]]);
    KeptCondition.NativeCode = code;
    const rtl::TScopeExit offered([this] { KeptCondition.NativeCode.clear(); });
    return Search(code, mode, progress);
  }
  KeptCondition = {};
  if (!CompileChecked(*Session, *r, RltnIdx, RltnHdl, condition, code)) return QlnCode::InvalidExpression;
  if (keepable && !quoted.empty()) {
    // The code of the condition with stand-ins for its texts is kept when
    // each stands in it once and it gives this condition's code back.
    std::u16string standing;
    for (size_t i = 0, from = 0; i <= quoted.size(); ++i) {
      const size_t to = i < quoted.size() ? at[i] : shape.size();
      standing.append(shape, from, to - from);
      if (i < quoted.size()) standing += StandIn(i);
      from = to;
    }
    TKeptCondition kept{shape, {}, {}, definitions, false, nullptr, {}, {}};
    bool once = CompileChecked(*Session, *r, RltnIdx, RltnHdl, standing, kept.Code);
    for (size_t i = 0; once && i < quoted.size(); ++i) {
      const std::string token = TextToken(StandIn(i));
      const size_t place = kept.Code.find(token);
      once = place != std::string::npos && kept.Code.find(token, place + 1) == std::string::npos;
      kept.Places.emplace_back(place, i);
    }
    std::sort(kept.Places.begin(), kept.Places.end());
    // The check of an equality of a string column with a text reads the
    // column and the text and compares two texts: none fails, whatever
    // the text.
    uint16_t column = 0;
    std::u16string text;
    const QlnDataFile::TColumnDefinition* columns = r->GetMaske();
    kept.Checked = TextEquality(kept.Code, RltnIdx, column, text) && columns != nullptr && column >= 1 &&
                   column <= r->DataFile->ColumnCount && columns[column - 1].DataType == QlnDataFile::ctString;
    if (once && Filled(kept, quoted) == code) {
      KeepNativeTest(*Session, RltnIdx, *r, quoted.size(), kept);
      KeptCondition = std::move(kept);
    }
  }
  return Search(code, mode, progress);
}

int16_t TQlnCursor::UnMark() {
  QlnMarks::DeleteMarks(FilterMarks);
  return 0;
}

}  // namespace QlnCursor
