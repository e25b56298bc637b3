/*
 * Evaluates a keyword condition against the keyword dictionary and the link tables, and delivers
 * the matching record numbers as bits or marks. MarkRecordsNew and MarkRecordsBit both go through
 * Evaluate, which checks the handles, takes the read locks, refuses an outdated index and then
 * runs a TEvaluation. That class parses by recursive descent and evaluates in the same pass: Expr,
 * Term and Factor combine bit sets, Word finds the fitting keywords, and Links turns a keyword ID
 * into record bits. CheckCondition runs the same parser without tables.
 */
#include "QlnFullTextSearch.h"

#include <bitset>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "QlnFullTextBuild.h"
#include "QlnFullTextWords.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnFTIndex.h"
#include "foundation/QlnString.h"
#include "platform/RtlExceptions.h"
#include "tables/Qln00.h"
#include "tables/QlnRelation.h"

namespace QlnFullTextSearch {

namespace {

using QlnBitArray::TQlnBitArray;
using QlnRelation::TKeyBuffer;
using QlnRelation::TQlnRelation;

TQlnRelation* OpenRelation(int16_t handle) {
  return QlnRelation::DF != nullptr && QlnRelation::DF->IsValidRltnHdl(handle) ? QlnRelation::DF->GetRelation(handle)
                                                                                : nullptr;
}

// The parser of a condition; with tables (Keywords set) it evaluates too.
class TEvaluation {
 public:
  // A condition beyond the limit is cut, not refused. Extra word characters win over an operator
  // inside a word: with '-' as an extra character "a-b" is one word, while in "a -b" the '-' is
  // still taken as NOT.
  TEvaluation(const std::string& condition, const std::string& extraWordChars, const std::string& operators)
      : text_(condition.substr(0, std::min(condition.size(), MaxConditionLength))) {
    if (operators.size() == 3) {
      and_ = operators[0];
      or_ = operators[1];
      not_ = operators[2];
    }
    for (char c : extraWordChars) extra_.set(static_cast<uint8_t>(c));
  }

  TQlnRelation* Keywords = nullptr;
  std::vector<TQlnRelation*> LinkTables;
  int32_t WeightMask = 0;
  int32_t Size = 1;  // bits per set: record count + 1

  // The whole condition into result: 0 or a negative code.
  int16_t Run(TQlnBitArray* result) {
    Expr(result);
    // One character may remain: "a+" leaves its '+' unread, since TakeOperator does not take a
    // last character, and 2 - 1 = 1 passes. "a)b" leaves 3 - 1 = 2 and is refused.
    if (error_ == 0 && text_.size() - pos_ > 1) error_ = QlnCode::FullTextTextLeft;
    return error_;
  }

 private:
  bool IsWordChar(uint8_t c) const {
    return c == '*' || c == '?' || extra_[c] || QlnFullTextWords::IsWordChar(c);
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool TakeOperator(char op) {
    if (pos_ + 1 < text_.size() && text_[pos_] == op) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The sets follow Keywords: while it is null, result and next are null throughout the parser,
  // which is why Expr and Term test result alone before they dereference next.
  std::unique_ptr<TQlnBitArray> NewSet() const {
    return Keywords != nullptr ? std::make_unique<TQlnBitArray>(Size) : nullptr;
  }

  // OR binds weakest. With the default operators "a+b,c" is a OR (b AND c): the first Term stops
  // at '+', the second takes "b,c" into a new set, which is then joined to result.
  void Expr(TQlnBitArray* result) {
    Term(result);
    for (;;) {
      if (error_ != 0) return;
      SkipBlanks();
      if (!TakeOperator(or_)) return;
      auto next = NewSet();
      Term(next.get());
      if (error_ == 0 && result != nullptr) TQlnBitArray::OrBitArray(*result, *next);
    }
  }

  // Combines from left to right, so "a,b-c" is (a AND b) AND NOT c. For "-a" the first Factor is
  // the empty set and a is taken away from it, so nothing matches.
  void Term(TQlnBitArray* result) {
    Factor(result);
    for (;;) {
      if (error_ != 0) return;
      SkipBlanks();
      bool negate;
      if (TakeOperator(and_)) {
        SkipBlanks();
        negate = TakeOperator(not_);
      } else if (TakeOperator(not_)) {
        negate = true;
      } else {
        return;
      }
      auto next = NewSet();
      Factor(next.get());
      if (error_ != 0 || result == nullptr) continue;
      if (negate)
        TQlnBitArray::AndNotBitArray(*result, *next);
      else
        TQlnBitArray::AndBitArray(*result, *next);
    }
  }

  void Factor(TQlnBitArray* result) {
    SkipBlanks();
    // Cleared first, so that a missing factor or a word without matches counts as the empty set.
    if (result != nullptr) result->Clear();
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '(') {
      ++pos_;
      Expr(result);
      if (error_ != 0) return;
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == ')')
        ++pos_;
      else
        error_ = QlnCode::FullTextMissingParenthesis;
      return;
    }
    const size_t start = pos_;
    while (pos_ < text_.size() && IsWordChar(static_cast<uint8_t>(text_[pos_]))) ++pos_;
    if (pos_ > start && result != nullptr) Word(text_.substr(start, pos_ - start), *result);
  }

  void Word(const std::string& pattern, TQlnBitArray& result);
  void Links(int32_t keywordId, TQlnBitArray& result);

  std::string text_;
  size_t pos_ = 0;
  char and_ = ',';
  char or_ = '+';
  char not_ = '-';
  std::bitset<256> extra_;
  int16_t error_ = 0;
};

// Walks the dictionary in index order and joins the links of each fitting keyword. For "ha?s" the
// walk starts at the key made from "ha"; "haus" fits, "hat" is passed over, and the first keyword
// sorting past "ha" ends the walk. If the index does not open, the set stays empty.
void TEvaluation::Word(const std::string& pattern, TQlnBitArray& result) {
  TQlnRelation& kw = *Keywords;
  QlnDataFile::TQlnDataFile& data = *kw.DataFile;
  if (!kw.CheckIndexOpen(1, false)) return;
  Qln00::TIndexFile& index = *kw.IndexFiles[1];
  const size_t wild = pattern.find_first_of("*?");
  const std::string prefix = pattern.substr(0, wild);
  const bool literal = wild == std::string::npos;
  std::vector<uint8_t> rec(data.RecordSize);
  TKeyBuffer key{};
  int16_t r;
  if (prefix.empty()) {
    r = index.Erster_Index(key);
  } else {
    // The prefix goes through a record buffer and MachIndex to get the form of a key; only the
    // keyword part of the index is filled in.
    data.SetAsString(rec.data(), 1, prefix);
    QlnDataFile::TIndexVector first{};
    Qln00::SetPart(first, 0, Qln00::GetPart(index.Header.Vector, 0));
    Qln00::MachIndex(kw, rec.data(), first, 0, key);
    r = index.Suche_Index(key);
  }
  QlnServices::TQlnServices& services = *kw.Services;
  for (; r == 0; r = index.Naechster_Index(key)) {
    if (data.ReadDirect(rec.data(), Qln00::KeyRecNo(key)) != 0) continue;
    std::string keyword;
    data.GetAsString(rec.data(), 1, keyword, 255);
    if (!prefix.empty() && services.StrCompare(keyword.substr(0, prefix.size()), prefix, {}) > 0) break;
    // A word without wildcards can stop sooner: "hausbau" still begins with "haus" but sorts after
    // it, so no later keyword can match.
    if (literal && services.StrCompare(keyword, pattern, {}) > 0) break;
    if (!QlnString::Match1(keyword, pattern)) continue;
    int32_t id = 0;
    if (data.GetRecordId(rec.data(), id) == 4) Links(id, result);
  }
}

// Adds to result and clears nothing, because Word calls it once for each fitting keyword. A link
// table whose keyword-side index does not open is skipped.
void TEvaluation::Links(int32_t keywordId, TQlnBitArray& result) {
  for (TQlnRelation* rel : LinkTables) {
    const uint8_t slot = QlnFullTextBuild::KeywordSideSlot(*rel, Keywords->GetRltnHdl());
    if (!rel->CheckIndexOpen(slot, false)) continue;
    Qln00::TIndexFile& index = *rel->IndexFiles[slot];
    const QlnDataFile::TIndexVector& vector = index.Header.Vector;
    const Qln00::TIndexPart keyPart = Qln00::GetPart(vector, 0);
    const Qln00::TIndexPart recPart = Qln00::GetPart(vector, 1);
    const Qln00::TIndexPart weightPart = Qln00::GetPart(vector, 2);
    QlnDataFile::TQlnDataFile& rd = *rel->DataFile;
    // Slot 1 means that column 1 links the keyword and column 2 the record; otherwise the columns
    // change places.
    const uint16_t otherColumn = slot == 1 ? 2 : 1;
    const bool otherOpen = rd.ColumnCount >= 2 && OpenRelation(static_cast<int16_t>(rd.Column(otherColumn).LinkRltnHdl));
    if (recPart.Kind != Qln00::kindLinkedRecNo || recPart.Size != 4 || !otherOpen)
      throw rtl::Exception("Kein Relindex");
    // The keys of the keyword: from the keyword with nothing after it up to
    // the next keyword with nothing after it (a linked record number is 1
    // or more), walked leaf by leaf.
    std::vector<uint8_t> rec(rd.RecordSize);
    QlnDataFile::TIndexVector first{};
    Qln00::SetPart(first, 0, keyPart);
    TKeyBuffer from{}, to{};
    rd.SetLinkValue(rec.data(), rd.VRecNr(slot == 1 ? 1 : 2), keywordId);
    Qln00::MachIndex(*rel, rec.data(), first, 0, from);
    rd.SetLinkValue(rec.data(), rd.VRecNr(slot == 1 ? 1 : 2), keywordId + 1);
    Qln00::MachIndex(*rel, rec.data(), first, 0, to);
    // A key has 4 bytes ahead of its parts, then the keyword part, the record number and perhaps a
    // weight. With a keyword part of 4 bytes the record number is at 8 and the weight at 12, so
    // keySize must be at least 12, or 14 for weights.
    const size_t recAt = 4 + keyPart.Size;
    // Each item of a run: a page link of 2 bytes, then the key.
    const size_t stride = index.BTree ? index.BTree->ItemSize() : 0;
    const size_t keySize = stride >= 2 ? stride - 2 : 0;
    if (recAt + 4 + 2 > from.size() || keywordId == std::numeric_limits<int32_t>::max() || keySize < recAt + 4)
      continue;
    const bool weighted =
        weightPart.FieldNo == Qln00::fnExpression && weightPart.Size == 2 && keySize >= recAt + 6;
    index.WalkRange(&from, &to, [&](const uint8_t* keys, int count) {
      for (int i = 0; i < count; ++i, keys += stride) {
        // Keys of another keyword, such as the next one at the upper bound, are left out here
        // whatever the walk hands over.
        if (std::memcmp(keys + 4, from.data() + 4, keyPart.Size) != 0) continue;
        // A mask of 0 takes links of any weight. Otherwise one common bit is enough: weight 6
        // passes mask 2 and fails mask 1. Without a weight part weight stays 0, so a mask other
        // than 0 takes no link of that table.
        if (WeightMask != 0) {
          int16_t weight = 0;
          if (weighted) std::memcpy(&weight, keys + recAt + 4, 2);
          if ((weight & WeightMask) == 0) continue;
        }
        int32_t recNo = 0;
        std::memcpy(&recNo, keys + recAt, 4);
        if (recNo >= 1 && recNo < Size) result.SetBit(recNo);
      }
    });
  }
}

// Whether the table's definition of each link table describes an index
// built for the table as it is now (see the header).
bool IsCurrent(TQlnRelation& table, const std::vector<TQlnRelation*>& linkTables) {
  // Only definitions that lead to one of linkTables have a say, so a table without such a
  // definition counts as current. An index built at 100 records and next ID 101 is outdated once
  // the table stands at 101 and 102.
  QlnDataFile::TQlnDataFile& data = *table.DataFile;
  const QlnFTIndex::TFullTextIndexes& stored = table.StoredFullTextList();
  int32_t nextId = 0;
  if (data.HasAutoInc) data.DoGetRecordId(nextId);
  for (int slot = 1; slot <= QlnFTIndex::TFullTextIndexes::MaxFullTextIndexes; ++slot) {
    const QlnFTIndex::TFullTextIndex* d = stored.Slot(slot);
    if (d == nullptr) continue;
    const uint16_t field = table.FindField(d->RelationField);
    const uint16_t column = field == 0 ? 0 : table.GetFieldIndex(field);
    if (column == 0 || data.Column(column).DataType != QlnDataFile::ctRelation) continue;
    TQlnRelation* rel = OpenRelation(static_cast<int16_t>(data.Column(column).LinkRltnHdl));
    bool used = false;
    for (TQlnRelation* l : linkTables) used = used || l == rel;
    if (!used) continue;
    if (!d->Built || d->BuiltRecordCount != data.RecCount || d->BuiltNextRecordId != nextId) return false;
  }
  return true;
}

// The checks and the evaluation both searches share, under the table's
// read lock.
int32_t Evaluate(int16_t table, int16_t keywordTable, const std::string& condition,
                 const std::string& extraWordChars, const std::string& operators, const TLinkTables& linkTables,
                 int32_t weightMask, TQlnBitArray& bits) {
  // Cleared before the first check, so that each refusal below returns an empty set.
  bits.Clear();
  TQlnRelation* t = OpenRelation(table);
  TQlnRelation* kw = OpenRelation(keywordTable);
  if (t == nullptr || !t->DataFile->HasAutoInc) return QlnCode::FullTextNoRecordIds;
  TEvaluation e(condition, extraWordChars, operators);
  for (int16_t h : linkTables) {
    if (h == 0) continue;
    TQlnRelation* rel = OpenRelation(h);
    if (rel == nullptr || !rel->IsRelTable) return QlnCode::FullTextInvalidLinkTable;
    e.LinkTables.push_back(rel);
  }
  if (kw == nullptr) return QlnCode::FullTextInvalidLinkTable;
  // Read locks on the table, then on the keyword table and the link
  // tables, so that another session's build or change is seen whole.
  QlnFullTextBuild::TTableLock tableLock(*t, false);
  if (!tableLock.Held()) return -QlnErr::TableInUse;
  // Tested with the table's lock already held, so that the counts compared here still hold during
  // the evaluation.
  if (!IsCurrent(*t, e.LinkTables)) return QlnCode::FullTextIndexOutdated;
  std::vector<std::unique_ptr<QlnFullTextBuild::TTableLock>> locks;
  locks.push_back(std::make_unique<QlnFullTextBuild::TTableLock>(*kw, false));
  for (TQlnRelation* r : e.LinkTables) locks.push_back(std::make_unique<QlnFullTextBuild::TTableLock>(*r, false));
  for (const auto& l : locks)
    if (!l->Held()) return -QlnErr::TableInUse;
  e.Keywords = kw;
  e.WeightMask = weightMask;
  e.Size = bits.Size;
  const int32_t result = e.Run(&bits);
  // An error can come after sets were combined, as in "a,(b", so the partial result is thrown
  // away.
  if (result != 0) bits.Clear();
  return result;
}

}  // namespace

int16_t CheckCondition(const std::string& condition, const std::string& extraWordChars, const std::string& operators) {
  TEvaluation e(condition, extraWordChars, operators);
  return e.Run(nullptr);
}

int16_t MarkRecordsNew(int16_t table, int16_t keywordTable, const std::string& condition,
                       const std::string& extraWordChars, const std::string& operators,
                       const TLinkTables& linkTables, int32_t weightMask) {
  TQlnRelation* t = OpenRelation(table);
  // A table that is not open gives 0 records here and a negative code from Evaluate, so the
  // function returns before t is used.
  const int32_t records = t == nullptr ? 0 : std::max<int32_t>(t->DataFile->RecCount, 0);
  TQlnBitArray bits(records + 1);
  const int32_t r = Evaluate(table, keywordTable, condition, extraWordChars, operators, linkTables, weightMask, bits);
  if (r < 0) return static_cast<int16_t>(r);
  // The old marks go only after the evaluation has succeeded; a refused search keeps them.
  t->KillMark();
  for (int32_t n = 1; n <= records; ++n)
    if (bits.TestBit(n) && QlnMarks::SetMark(t->Marks, n) != 0) return -QlnErr::NotEnoughMemory;
  return 0;
}

int32_t MarkRecordsBit(int16_t table, int16_t keywordTable, const std::string& condition,
                       const std::string& extraWordChars, const std::string& operators,
                       const TLinkTables& linkTables, int32_t weightMask, TQlnBitArray& bits) {
  const int32_t r = Evaluate(table, keywordTable, condition, extraWordChars, operators, linkTables, weightMask, bits);
  return r < 0 ? r : bits.nBits();
}

}  // namespace QlnFullTextSearch
