// The statement's SELECT: live table cursors, static result sets, grouped
// queries computed into a work table, and DISTINCT.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "expressions/QlnSolver.h"
#include "expressions/QlnToken.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnHash.h"
#include "foundation/QlnInterfaceCodes.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnVars.h"
#include "foundation/QlnVariant.h"
#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "sessions/QlnCursorFilter.h"
#include "sessions/QlnResultSet.h"
#include "sql/QlnStatement.h"
#include "sql/QlnStatementInternal.h"

namespace QlnStatement {

using Internal::Narrow;

using QlnCursor::TQlnCursor;
using QlnCursorColumns::TCursorColumn;
using QlnSqlCommand::TQlnSqlSelectCommand;

namespace {

// Engine error 98: Invalid index specification "%s".
// The index slot of the ID index (".id") of a table with an auto-increment
// column (slot 0 holds its numbers).
constexpr size_t IdIndexSlot = 1;
// The runs of a SELECT whose tables writers change while it reads (see
// RunSelect).
constexpr int SelectAttempts = 4;

// A sort list as an index definition: the columns without their "$".
std::string IndexDefinition(std::string sort) {
  std::erase(sort, '$');
  return sort;
}

std::string SortText(const std::vector<std::unique_ptr<QlnSqlCommand::TSqlSortSpecification>>& specs) {
  std::string text;
  for (const auto& spec : specs) {
    if (!text.empty()) text += ',';
    text += spec->GetQlnExpression();
  }
  return text;
}

// The expression-language text of GROUP BY item k of Select: "$" and its
// column, or, for a name that no table of the query has but that labels a
// select expression (not an aggregate), that expression, as ORDER BY may
// name it.
std::string GroupText(const TQlnSqlSelectCommand& Select, size_t k) {
  const std::string& name = Select.GroupBy[k]->ColumnName;
  uint16_t field = 0;
  if (name.find('.') == std::string::npos && Select.FindColumn(name, field) == nullptr)
    for (size_t i = 0; i < Select.SelectExpressions.size() && i < Select.Labels.size(); ++i) {
      const QlnSqlExpression::TQlnSqlExpression& e = *Select.SelectExpressions[i];
      if (Select.Labels[i].empty() || !win::SameName(Select.Labels[i], name) || e.GetIsAggregation())
        continue;
      const std::string translation = Narrow(e.GetQlnExpression());
      return e.GetIsColumnName() ? translation : "(" + translation + ")";
    }
  return "$" + name;
}

bool IsChain(uint8_t type) {
  return type == QlnDataFile::ctMemo || type == QlnDataFile::ctBlob || type == QlnDataFile::ctWideMemo;
}

// How DISTINCT tells the values of one column apart. A text column (and
// an expression column shown as text) by its text and the session's
// comparison; a memo or blob by its whole contents; every other column by
// its value in binary form: a float as a double (zero without sign), a
// boolean as 0 or 1, any other as its stored bytes - values that are equal
// have the same bytes there. A null (a cleared null flag, an outer join's
// empty side, a text without characters) is apart from every value; memos
// without contents are one value.
enum TDistinctForm : uint8_t { dfBytes, dfFloat, dfBoolean, dfText, dfChain };

struct TDistinctColumn {
  int32_t ColNo = 0;
  TDistinctForm Form = dfBytes;
  int32_t Position = 0;
  int Length = 0;         // the value's stored bytes
  int32_t NullAt = -1;    // the column record's null-flag byte; -1: none
  int32_t OwnNullAt = -1;  // the byte that says an outer join's side is there; -1: none
};

std::vector<TDistinctColumn> DistinctColumns(TQlnCursor& Source) {
  std::vector<TDistinctColumn> columns;
  for (int32_t c = 1; c <= Source.GetCountFields(); ++c) {
    TDistinctColumn k;
    k.ColNo = c;
    const TCursorColumn* column = Source.Columns.Column(c);
    if (column == nullptr) {
      k.Form = dfText;
      columns.push_back(k);
      continue;
    }
    const QlnDataFile::TColumnDefinition& d = column->Definition;
    const uint8_t type = d.DataType;
    k.Position = column->Position;
    k.Length = QlnDataFile::ValueLength(d);
    if (QlnDataFile::HasUndefFlag(&d, 1) && !column->OwnNullFlag) k.NullAt = column->Position + k.Length;
    if (column->Kind == QlnCursorColumns::ckField && column->OwnNullFlag)
      k.OwnNullAt = column->Position + QlnCursorColumns::ColumnSize(d) - 1;
    if (IsChain(type))
      k.Form = dfChain;
    else if (type == QlnDataFile::ctString || type == QlnDataFile::ctChar || type == QlnDataFile::ctWideString ||
             type == QlnDataFile::ctRelation)
      k.Form = dfText;
    else if (type == QlnDataFile::ctFloat && (k.Length == 6 || k.Length == 8))
      k.Form = dfFloat;
    else if (type == QlnDataFile::ctBoolean)
      k.Form = dfBoolean;
    columns.push_back(k);
  }
  return columns;
}

// Appends the value of a column of the cursor's current row (its column
// record at record) to Key in its DISTINCT form: a tag byte (1 null, 2 a
// value, 3 a memo or blob), then a fixed-size value, or a text's or
// contents' length and bytes (a text switched around its first "^").
void AppendDistinctValue(TQlnCursor& cursor, const uint8_t* record, const TDistinctColumn& k, std::string& Key) {
  if (k.OwnNullAt >= 0 && record[k.OwnNullAt] == 0) {
    Key += '\x01';
    return;
  }
  const auto appendSized = [&Key](char tag, const char* data, size_t size) {
    const auto n = static_cast<uint32_t>(size);
    Key += tag;
    Key.append(reinterpret_cast<const char*>(&n), sizeof n);
    Key.append(data, size);
  };
  switch (k.Form) {
    case dfChain: {
      std::string data;
      const QlnCursorColumns::TCursorColumn* column = cursor.Columns.Column(k.ColNo);
      if (column->Definition.DataType == QlnDataFile::ctMemo ? cursor.GetMemo(k.ColNo, data)
                                                              : cursor.GetBlob(k.ColNo, data))
        data.clear();
      appendSized('\x03', data.data(), data.size());
      return;
    }
    case dfText: {
      char buffer[1024] = {};
      bool isSet = false;
      if (cursor.GetRecordField(record, k.ColNo, QlnRelation::gfText, buffer, sizeof buffer - 1, isSet) != 0 ||
          !isSet) {
        Key += '\x01';
        return;
      }
      // In its switched form, as a condition compares it.
      std::string text(buffer);
      QlnString::SwitchStringL(text);
      appendSized('\x02', text.data(), text.size());
      return;
    }
    default: break;
  }
  if (k.NullAt >= 0 && record[k.NullAt] == 0) {
    Key += '\x01';
    return;
  }
  Key += '\x02';
  const uint8_t* value = record + k.Position;
  if (k.Form == dfFloat) {
    double x = 0;
    if (k.Length == 6)
      x = QlnDataFile::RealToDouble(value);
    else
      std::memcpy(&x, value, sizeof x);
    if (x == 0) x = 0;  // -0 is 0
    Key.append(reinterpret_cast<const char*>(&x), sizeof x);
  } else if (k.Form == dfBoolean) {
    Key += value[0] != 0 ? '\x01' : '\x00';
  } else {
    Key.append(reinterpret_cast<const char*>(value), static_cast<size_t>(std::max(k.Length, 0)));
  }
}

// A set of byte strings found through an open-addressed table (linear
// probing, at most half full) of 16-byte slots. A key of up to SmallKey
// bytes lives in its slot (its length + 1, then its bytes), so that finding
// it touches the slot alone; a longer one is kept in a block of its own
// and its slot holds 0xFF, its hash and its number. The hash takes a seed
// of its own for each set, so that no table's contents can be made to
// collide on purpose.
class TByteKeySet {
 public:
  TByteKeySet() : seed_(QlnHash::RandomSeed()) {}
  // Whether Key is new (it is kept then).
  bool Insert(std::string_view Key) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    const uint64_t hash = Hash(Key);
    const TSlot probe = Head(Key, hash);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      TSlot& slot = slots_[i];
      if (slot.Head[0] == 0) {
        slot = probe;
        if (Key.size() > SmallKey) {
          keys_.push_back({bytes_.size(), Key.size()});
          bytes_.append(Key);
          slot.Key = static_cast<uint32_t>(keys_.size());
        }
        ++count_;
        return true;
      }
      if (slot.Head == probe.Head && (Key.size() <= SmallKey || Stored(slot.Key) == Key)) return false;
    }
  }

 private:
  static constexpr size_t SmallKey = 11;
  struct TSlot {
    std::array<uint8_t, 12> Head{};  // Head[0] 0: a free slot
    uint32_t Key = 0;                // 1-based number of a long key in keys_
  };
  struct TKey {
    size_t At = 0;  // in bytes_
    size_t Size = 0;
  };
  static TSlot Head(std::string_view Key, uint64_t Hash) {
    TSlot slot;
    if (Key.size() <= SmallKey) {
      slot.Head[0] = static_cast<uint8_t>(Key.size() + 1);
      std::memcpy(slot.Head.data() + 1, Key.data(), Key.size());
    } else {
      slot.Head[0] = 0xFF;
      std::memcpy(slot.Head.data() + 1, &Hash, sizeof Hash);
    }
    return slot;
  }
  std::string_view Stored(uint32_t k) const {
    const TKey& key = keys_[k - 1];
    return std::string_view(bytes_).substr(key.At, key.Size);
  }
  uint64_t Hash(std::string_view Key) const { return QlnHash::OfBytes(Key, seed_); }
  void Grow() {
    std::vector<TSlot> old(std::max<size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const TSlot& slot : old) {
      if (slot.Head[0] == 0) continue;
      uint64_t hash = 0;
      if (slot.Head[0] == 0xFF)
        std::memcpy(&hash, slot.Head.data() + 1, sizeof hash);
      else
        hash = Hash(std::string_view(reinterpret_cast<const char*>(slot.Head.data() + 1), slot.Head[0] - 1U));
      size_t i = hash & mask;
      while (slots_[i].Head[0] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  uint64_t seed_;
  std::vector<TSlot> slots_;
  size_t count_ = 0;
  std::vector<TKey> keys_;
  std::string bytes_;
};

// The rows DISTINCT has seen, each as the joined DISTINCT forms of its
// columns (AppendDistinctValue). Without a text column equal rows have
// equal keys, and a hash set finds them; a text column needs the session's
// comparison (without regard to case, as a WHERE compares): the keys are
// then kept in order, their text parts compared that way.
class TSeenRows {
 public:
  TSeenRows(QlnServices::TQlnServices& Services, std::vector<TDistinctColumn> Columns)
      : columns_(std::move(Columns)),
        byBytes_(std::none_of(columns_.begin(), columns_.end(),
                              [](const TDistinctColumn& k) { return k.Form == dfText; })),
        ordered_(TKeyLess{&Services, &columns_}) {}
  // Whether the cursor's current row (its column record at record) is new
  // (it is kept then).
  bool Insert(TQlnCursor& cursor, const uint8_t* record) {
    key_.clear();
    for (const TDistinctColumn& k : columns_) AppendDistinctValue(cursor, record, k, key_);
    if (byBytes_) return hashed_.Insert(key_);
    if (ordered_.contains(key_)) return false;
    ordered_.insert(key_);
    return true;
  }

 private:
  // Orders two keys column by column: texts by the session's comparison,
  // everything else by its bytes.
  struct TKeyLess {
    QlnServices::TQlnServices* Services;
    const std::vector<TDistinctColumn>* Columns;
    bool operator()(const std::string& a, const std::string& b) const {
      size_t p = 0, q = 0;
      for (const TDistinctColumn& k : *Columns) {
        const std::string_view x = Part(a, p, k), y = Part(b, q, k);
        int32_t order = 0;
        if (k.Form == dfText && x.size() > 5 && y.size() > 5)
          order = Services->StrCompareL(x.data() + 5, y.data() + 5, static_cast<int32_t>(x.size() - 5),
                                        static_cast<int32_t>(y.size() - 5), Services->CompareOptions);
        else
          order = x.compare(y);
        if (order != 0) return order < 0;
      }
      return false;
    }
    // The part of key at p of column k (its tag and value); p moves past it.
    static std::string_view Part(const std::string& key, size_t& p, const TDistinctColumn& k) {
      const size_t at = p;
      if (p >= key.size()) return {};
      const char tag = key[p++];
      if (tag == '\x01') return std::string_view(key).substr(at, 1);
      size_t size = 0;
      if (tag == '\x03' || k.Form == dfText) {
        uint32_t n = 0;
        if (p + sizeof n <= key.size()) std::memcpy(&n, key.data() + p, sizeof n);
        size = sizeof n + n;
      } else {
        size = k.Form == dfFloat     ? sizeof(double)
               : k.Form == dfBoolean ? 1
                                     : static_cast<size_t>(std::max(k.Length, 0));
      }
      p = std::min(key.size(), p + size);
      return std::string_view(key).substr(at, p - at);
    }
  };

  std::vector<TDistinctColumn> columns_;
  bool byBytes_;
  std::string key_;
  std::set<std::string, TKeyLess> ordered_;
  TByteKeySet hashed_;
};

// Lets the DISTINCT rows of a query over one table come from the keys of an
// index alone, as a walk that meets equal values side by side: when no
// condition is left to test on the records and the first parts of the
// index are the table's columns that the rows show, every one of them and
// nothing else (see TQlnQueryExecutionPlan::SetKeyWalk). The rows the walk
// gives pass the DISTINCT filter, which sees fewer of them, unless the
// walk finds them apart already (KeysApart).
// The walking node, nullptr when there is none.
const QlnQueryPlan::TQlnQueryRelationNode* WalkDistinctKeys(QlnSession::TQlnSession& session,
                                                            TQlnQueryExecutionPlan& plan, const TQlnCursor& rows) {
  if (plan.RelationCount() != 1 || !plan.Condition.empty() || plan.Root() == nullptr) return nullptr;
  const TQlnRltnIdx idx = plan.GetRltnIdx(0);
  if (!session.IsValidRltnIdx(idx)) return nullptr;
  std::set<uint16_t> shown;
  for (int32_t c = 1; c <= rows.Columns.Count(); ++c) {
    const TCursorColumn& column = *rows.Columns.Column(c);
    if (column.Kind != QlnCursorColumns::ckField || column.RltnIdx != idx || column.OwnNullFlag) return nullptr;
    shown.insert(column.FieldNo);
  }
  if (shown.empty() || shown.size() >= Qln00::MaxParts) return nullptr;
  QlnRelation::TQlnRelation& r = *session.GetRelation(idx);
  const auto parts = static_cast<uint8_t>(shown.size());
  for (uint16_t slot = 1; slot <= r.IndexCount && slot < r.IndexFiles.size(); ++slot) {
    if (!r.CheckIndexOpen(static_cast<uint8_t>(slot), false)) continue;
    const QlnDataFile::TIndexVector& vector = r.IndexFiles[slot]->Header.Vector;
    std::set<uint16_t> leading;
    for (int i = 0; i < parts; ++i) {
      const uint16_t field = Qln00::GetPart(vector, i).FieldNo;
      if (field == 0 || field == Qln00::fnExpression || (field & Qln00::fnVariable) != 0) break;
      leading.insert(r.DataFile->VRecNr(field & 0x3FFF));
    }
    if (leading == shown && plan.SetKeyWalk(idx, static_cast<uint8_t>(slot), parts))
      return plan.Root()->FindRelation(idx);
  }
  return nullptr;
}

// A GROUP BY column of a grouped query's rows: its compiled reference and
// the field column of the rows that holds it (nullptr: none does).
struct TGroupValue {
  std::string Code;
  const TCursorColumn* Column = nullptr;
};

// The first field column of cursor that shows the field a compiled
// reference names; nullptr when the code is no single field or no column
// shows it.
const TCursorColumn* FieldColumn(QlnSession::TQlnSession& session, TQlnCursor& cursor, const std::string& code) {
  TQlnRltnIdx idx = 0;
  uint16_t column = 0;
  const QlnRelation::TQlnRelation* relation = session.FieldReference(code, idx, column);
  if (relation == nullptr) return nullptr;
  const uint16_t fieldNo = relation->DataFile->VRecNr(column);
  for (int32_t c = 1; c <= cursor.Columns.Count(); ++c) {
    const TCursorColumn& candidate = *cursor.Columns.Column(c);
    if (candidate.Kind == QlnCursorColumns::ckField && candidate.RltnIdx == idx && candidate.FieldNo == fieldNo &&
        QlnCursorColumns::ColumnSize(candidate.Definition) > 0)
      return &candidate;
  }
  return nullptr;
}

// Whether two texts are the same value as a condition finds them: in their
// switched form (the parts around the first "^" exchanged), so that texts
// the comparison reads alike unswitched ("x^y" and "x y") stay apart.
bool SameText(QlnServices::TQlnServices& services, std::u16string a, std::u16string b) {
  QlnString::SwitchStringW(a);
  QlnString::SwitchStringW(b);
  return services.StrCompareW(a, b, services.CompareOptions) == 0;
}

// Whether two column records hold the same value in a field column: a null
// only equals a null, a text equals a text that the session's comparison
// finds equal (without regard to case, as a WHERE compares), any other
// value its bytes. A null flag of the column record's own (an outer join's
// empty side) is not looked at: such a row groups as its empty record
// reads.
bool SameValue(QlnServices::TQlnServices& services, const TCursorColumn& column, const uint8_t* a, const uint8_t* b) {
  const QlnDataFile::TColumnDefinition& d = column.Definition;
  const uint8_t* x = a + column.Position;
  const uint8_t* y = b + column.Position;
  const int length = QlnDataFile::ValueLength(d);
  if (QlnDataFile::HasUndefFlag(&d, 1) && !column.OwnNullFlag) {
    const bool xNull = x[length] == 0;
    const bool yNull = y[length] == 0;
    if (xNull || yNull) return xNull == yNull;
  }
  const QlnString::TStrCmpOptions options = services.CompareOptions;
  if (d.DataType == QlnDataFile::ctString) {
    const auto most = static_cast<uint8_t>(std::clamp(length - 1, 0, 255));
    const int32_t nx = std::min(x[0], most), ny = std::min(y[0], most);
    const std::string_view tx(reinterpret_cast<const char*>(x + 1), static_cast<size_t>(nx));
    const std::string_view ty(reinterpret_cast<const char*>(y + 1), static_cast<size_t>(ny));
    if (tx.find('^') != std::string_view::npos || ty.find('^') != std::string_view::npos)
      return SameText(services, rtl::AnsiToWide(tx), rtl::AnsiToWide(ty));
    return services.StrCompareL(reinterpret_cast<const char*>(x + 1), reinterpret_cast<const char*>(y + 1), nx, ny,
                                options) == 0;
  }
  if (d.DataType == QlnDataFile::ctChar)
    return services.StrCompareL(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y), x[0] != 0,
                                y[0] != 0, options) == 0;
  if (d.DataType == QlnDataFile::ctWideString && length >= 2) {
    const auto text = [length](const uint8_t* v) {
      uint16_t chars = 0;
      std::memcpy(&chars, v, sizeof chars);
      std::u16string t(std::min<size_t>(chars, static_cast<size_t>(length - 2) / 2), u'\0');
      std::memcpy(t.data(), v + 2, t.size() * 2);
      return t;
    };
    return SameText(services, text(x), text(y));
  }
  return std::memcmp(x, y, static_cast<size_t>(length)) == 0;
}

bool SameVariant(QlnServices::TQlnServices& services, const QlnVariant::TQlnVariant& a,
                 const QlnVariant::TQlnVariant& b) {
  if (a.DataType != b.DataType) return false;
  if (a.DataType == QlnDataFile::ctString || a.DataType == QlnDataFile::ctWideString)
    return SameText(services, a.StrValue, b.StrValue);
  return a.StrValue == b.StrValue && std::memcmp(a.Value, b.Value, sizeof a.Value) == 0;
}

// The groups of a grouped query kept in memory as its rows come, in the
// plan's order: each group under the bytes of its GROUP BY values (field
// columns whose values are equal when their bytes are, as SameValue finds
// them: no text), with its aggregates apart from the solver's variables
// (TQlnSolverBase::AddAggregates). Fold keeps the first row of each group
// and passes the others. Past Budget bytes it gives up (GaveUp): it keeps
// no row from then on, and the groups must be made by sorting the rows.
class THashedGroups {
 public:
  THashedGroups(QlnServices::TQlnSolverBase& solver, TQlnRltnIdxSet tables, size_t budget)
      : solver_(solver), tables_(tables), budget_(budget) {}

  // Whether a GROUP BY value whose compiled reference is code can be held
  // by its bytes.
  static bool Holds(QlnSession::TQlnSession& session, const std::string& code) {
    TQlnRltnIdx idx = 0;
    uint16_t column = 0;
    QlnRelation::TQlnRelation* relation = session.FieldReference(code, idx, column);
    if (relation == nullptr) return false;
    const uint16_t field = relation->DataFile->VRecNr(column);
    if (field == 0) return false;
    const uint8_t type = relation->GetDataType(field);
    return type != QlnDataFile::ctString && type != QlnDataFile::ctChar && type != QlnDataFile::ctWideString &&
           !IsChain(type);
  }

  [[nodiscard]] bool Fold(QlnSession::TQlnSession& session, const std::vector<TGroupValue>& values, TQlnCursor& rows) {
    if (gaveUp_) return false;
    if (columns_.empty()) {
      for (const TGroupValue& g : values) {
        const TCursorColumn* c = FieldColumn(session, rows, g.Code);
        if (c == nullptr) {
          gaveUp_ = true;
          return false;
        }
        columns_.push_back(c);
      }
      PrepareAggregates(session);
    }
    MakeKey(rows.RecBuffer.data());
    const auto [at, added] = index_.try_emplace(key_, static_cast<uint32_t>(index_.size()));
    if (added) {
      // The key twice (the map's node and its hash), the state and the row.
      bytes_ += 2 * key_.size() + 64 + names_.size() * sizeof(TState);
      if (bytes_ > budget_) {
        gaveUp_ = true;
        return false;
      }
      states_.resize(states_.size() + names_.size());
    }
    AddRow(session, states_.data() + static_cast<size_t>(at->second) * names_.size());
    return added;
  }
  bool GaveUp() const { return gaveUp_; }
  // The aggregate variables take the state of the group of the column
  // record (one of the rows Fold kept).
  void SetAggregates(const uint8_t* record) {
    MakeKey(record);
    const auto at = index_.find(key_);
    if (at != index_.end())
      solver_.SetAggregates(names_, states_.data() + static_cast<size_t>(at->second) * names_.size());
  }

 private:
  using TState = QlnServices::TQlnSolverBase::TAggregateState;
  // An aggregate of a number column alone, read from its table's record
  // as the solver reads it (QlnDataFile::GetNumberData).
  struct TDirect {
    const QlnDataFile::TQlnDataFile* File;
    uint16_t Column;
    uint8_t Op;
  };
  // The aggregates of the groups: those read directly first (direct_),
  // then those the solver computes (viaSolver_).
  void PrepareAggregates(QlnSession::TQlnSession& session) {
    const QlnVars::TQlnVariables& vars = *session.Services->Variables;
    for (uint16_t n : solver_.Aggregates(tables_)) {
      const auto* v = dynamic_cast<const QlnVars::TQlnDefVariable*>(vars.VarGetVariable(n));
      uint8_t table = 0;
      uint16_t column = 0;
      const QlnRelation::TQlnRelation* r = nullptr;
      if (v != nullptr && v->Name.size() > 2 &&
          QlnToken::SingleField(std::string_view(v->Name).substr(2), table, column) && table != 0)
        r = session.TableRelation(table);
      const uint16_t c = r != nullptr ? r->FieldColumn(QlnSession::TQlnSession::FieldOf(*r, column)) : 0;
      if (c != 0) {
        direct_.push_back({r->DataFile.get(), c, static_cast<uint8_t>(v->Name[0])});
        names_.insert(names_.begin() + static_cast<std::ptrdiff_t>(direct_.size() - 1), n);
      } else {
        viaSolver_.push_back(n);
        names_.push_back(n);
      }
    }
  }
  // Adds the current records to a group's states.
  void AddRow(QlnSession::TQlnSession& session, TState* states) {
    if (session.Services->Variables->AggregateGuard > 0) return;
    for (size_t i = 0; i < direct_.size(); ++i) {
      const TDirect& d = direct_[i];
      double x = 0;
      if (QlnDataFile::GetNumberData(d.Column, d.File->RecBuffer.data(), d.File->ColumnArray(), d.File->Level, x)) {
        // SQL leaves a null out of every aggregate of a column.
        if (!(QlnDataFile::CheckUnDef && QlnDataFile::UnDef)) QlnSolver::AddAggregateValue(d.Op, x, states[i]);
      } else
        solver_.AddAggregates({names_[i]}, states + i);
    }
    if (!viaSolver_.empty()) solver_.AddAggregates(viaSolver_, states + direct_.size());
  }
  // The group's bytes: per column a null's mark alone, or the value.
  void MakeKey(const uint8_t* record) {
    key_.clear();
    for (const TCursorColumn* c : columns_) {
      const uint8_t* x = record + c->Position;
      const auto length = static_cast<size_t>(std::max(QlnDataFile::ValueLength(c->Definition), 0));
      if (QlnDataFile::HasUndefFlag(&c->Definition, 1) && !c->OwnNullFlag) {
        const bool isNull = x[length] == 0;
        key_.push_back(isNull ? '\0' : '\1');
        if (isNull) continue;
      }
      key_.append(reinterpret_cast<const char*>(x), length);
    }
  }

  QlnServices::TQlnSolverBase& solver_;
  TQlnRltnIdxSet tables_;
  size_t budget_;
  size_t bytes_ = 0;
  bool gaveUp_ = false;
  std::vector<const TCursorColumn*> columns_;
  std::vector<uint16_t> names_;
  std::vector<TDirect> direct_;
  std::vector<uint16_t> viaSolver_;
  std::string key_;
  std::unordered_map<std::string, uint32_t> index_;
  std::vector<TState> states_;
};

}  // namespace

int16_t TQlnStatement::ExecuteSelectCommand(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                            TQlnCursorType CursorType, bool Live) {
  std::unique_ptr<TQlnCursor> cursor;
  resultCursor_.reset();
  const int16_t r = RunSelect(Select, Plan, CursorType, Live, cursor);
  if (r == 0) resultCursor_ = std::move(cursor);
  return r;
}

const TQlnStatement::TSelectTexts& TQlnStatement::SelectTexts(TQlnSqlSelectCommand& Select, TSelectTexts& Made) {
  const auto prepared = preparations_.find(&Select);
  if (prepared != preparations_.end() && prepared->second.Texts.has_value()) return *prepared->second.Texts;
  TSelectTexts& texts = Made;
  bool grouped = !Select.GroupBy.empty();
  for (size_t i = 0; i < Select.SelectExpressions.size(); ++i) {
    const TQlnSqlExpression& e = *Select.SelectExpressions[i];
    const std::string translation = Narrow(e.GetQlnExpression());
    // A column or an aggregate alone stands as it is (an aggregate column
    // must be the aggregate itself); anything else in parentheses.
    const QlnSqlExpression::TSqlFactor* single = e.SingleFactor();
    const bool bare = e.GetIsColumnName() || (single != nullptr && single->Sign == QlnSqlExpression::sfsNone &&
                                              single->GetIsFunction() && single->Function->IsAggregate());
    texts.Columns += (i > 0 ? "\n" : "") + (bare ? translation : "(" + translation + ")");
    const std::string label = i < Select.Labels.size() ? Select.Labels[i] : std::string();
    texts.Labels += (i > 0 ? "\n" : "") + (label.empty() ? std::string() : "\"" + label + "\"");
    grouped = grouped || e.GetIsAggregation();
  }
  texts.Order = SortText(Select.OrderBy);
  texts.Group = SortText(Select.GroupBy);
  if (Select.Having != nullptr) texts.Having = Select.Having->GetQlnExpression();
  texts.Grouped = grouped;
  bool parameters = false;
  const auto visit = [&parameters](const QlnSqlExpression::TSqlFactor& f) {
    parameters = parameters || f.GetIsParam();
  };
  for (const auto& e : Select.SelectExpressions) e->ForEachFactor(visit);
  if (Select.Having != nullptr) Select.Having->ForEachFactor(visit);
  if (prepared == preparations_.end() || parameters) return Made;
  return *(prepared->second.Texts = std::move(Made));
}

int16_t TQlnStatement::RunSelect(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan, TQlnCursorType,
                                 bool Live, std::unique_ptr<TQlnCursor>& Result) {
  for (const auto& ref : Select.TableReferences) ref->GetQlnExpression();
  TSelectTexts made;
  const TSelectTexts& texts = SelectTexts(Select, made);
  // The SELECT reads its tables under one read access, as a database reads
  // a statement in one read transaction: its rows, sorts, groups and
  // distinct rows cost no lock-file work of their own. A writer that waits
  // meanwhile gets its turn (TQlnReadAccess); when it changed a table, what
  // was read is void and the SELECT runs again, the last of SelectAttempts
  // runs holding its access to the end.
  TQlnRltnIdxSet tables = 0;
  for (TQlnRltnIdx idx : Plan.RelationVector()) QlnServices::IncludeRltnIdx(tables, idx);
  for (int attempt = 1;; ++attempt) {
    QlnSession::TQlnReadAccess access(*session_, tables, attempt < SelectAttempts);
    if (access.Result() != 0) return QlnCode::TableLocked;
    // A second occurrence of a table (a self join's copy) reads the table
    // as it is now, not as it was when an earlier statement opened it.
    session_->FollowBases(Plan.RelationVector());
    std::unique_ptr<TQlnCursor> rows;
    stamped_ = nullptr;
    int16_t r = texts.Grouped
                    ? ExecuteGroupedQuery(Select, Plan, texts, rows)
                    : ExecuteSortedQuery(Select, Plan, texts, Live && !Select.Distinct, Select.Distinct, rows);
    // The distinct rows of a result set stay there, frozen, while they fit
    // into the work memory; beyond it (and after grouping) they go to a
    // work table.
    const auto* set = dynamic_cast<const QlnResultSet::TQlnResultSet*>(rows.get());
    const bool held =
        set != nullptr && set->Frozen() && set->HeldBytes() <= session_->Services->WorkTableMemory;
    if (r == 0 && Select.Distinct && !held) {
      std::unique_ptr<TQlnCursor> distinct;
      r = MakeDistinct(*rows, distinct);
      rows = std::move(distinct);
    }
    if (access.Changed()) continue;
    // Only the one cursor of a plain SELECT is made with the kept columns
    // it was stamped with: any other result is made from other cursors.
    if (r != 0 || texts.Grouped || Select.Distinct || !texts.Order.empty() || rows.get() != stamped_)
      stamped_ = nullptr;
    if (r == 0) Result = std::move(rows);
    return r;
  }
}

int16_t TQlnStatement::Transform(TQlnRltnIdx RltnIdx, std::u16string_view Text, std::string& Code,
                                 TQlnRltnIdxSet* Tables) {
  Code.clear();
  TQlnRltnIdxSet tables = 0;
  const TQlnRltnIdx saved = session_->GetPrimaryRelation();
  session_->SetPrimaryRelation(RltnIdx);
  const int16_t e = session_->Services->Coder->Transform(session_->CalcRltnHdl(RltnIdx), Code, tables, Text);
  session_->SetPrimaryRelation(saved);
  if (Tables != nullptr) *Tables = tables;
  return e;
}

int16_t TQlnStatement::CompileCondition(TQlnRltnIdx RltnIdx, const std::u16string& Text, std::string& Code) {
  Code.clear();
  if (Text.empty()) return 0;
  const int16_t e = Transform(RltnIdx, Text, Code);
  return e == 0 ? CheckCondition(RltnIdx, Code) : ConditionFailed(e);
}

int16_t TQlnStatement::CheckCondition(TQlnRltnIdx RltnIdx, const std::string& Code) {
  const TQlnRltnIdx saved = session_->GetPrimaryRelation();
  session_->SetPrimaryRelation(RltnIdx);
  const int16_t e = session_->Services->Solver->TestSelektion(Code, 0);
  session_->SetPrimaryRelation(saved);
  return e == 0 ? int16_t{0} : ConditionFailed(e);
}

int16_t TQlnStatement::ConditionFailed(int16_t Error) {
  QlnServices::TQlnServices& services = *session_->Services;
  if (services.LastError == 0) services.SetLastError(QlnResult::ErrorNumber(Error), "");
  return Error;
}

namespace {

using QlnSqlExpression::TSqlFactor;

}  // namespace

std::u16string MarkValue(size_t k, int Variant) {
  std::u16string mark = u"\uF8F0";
  mark += static_cast<char16_t>(0xE000 + k);
  mark.append(static_cast<size_t>(1 + Variant), u'\uF8F1');
  return mark;
}

std::string MarkCode(size_t k, int Variant) {
  std::string code;
  QlnResult::Discard(QlnToken::AppendString(code, MarkValue(k, Variant)), "a mark is a few characters");
  return code;
}

namespace {

// Most parameters a shape marks (the marks' characters stay private-use).
constexpr size_t MaxMarkedParameters = 4096;

// The translation of Where with the value of each of Params marked
// (Variant as MarkValue's); false when a value was not written through its
// mark.
bool MarkedTranslation(const QlnSqlExpression::TSqlSearchCondition& Where, const std::vector<TSqlFactor*>& Params,
                       int Variant, std::u16string& Text) {
  for (size_t k = 0; k < Params.size(); ++k) {
    Params[k]->Mark = QlnSqlExpression::QuoteText(MarkValue(k, Variant));
    Params[k]->MarkWrites = 0;
  }
  struct TUnmark {
    const std::vector<TSqlFactor*>& Params;
    ~TUnmark() {
      for (TSqlFactor* f : Params) f->Mark.clear();
    }
  } unmark{Params};
  Text = Where.GetQlnExpression();
  return std::all_of(Params.begin(), Params.end(), [](const TSqlFactor* f) { return f->MarkWrites > 0; });
}

}  // namespace

bool IsLiteralCode(const std::string& Code) {
  size_t p = 0;
  while (p < Code.size()) {
    const auto b = static_cast<uint8_t>(Code[p]);
    size_t n = 0;
    switch (b) {
      case QlnToken::tkNull:
      case QlnToken::tkOpen:
      case QlnToken::tkClose:
      case QlnToken::tkSubtract: n = 1; break;
      case QlnToken::tkByte: n = 2; break;
      case QlnToken::tkWord: n = 3; break;
      case QlnToken::tkDouble: n = 9; break;
      case QlnToken::tkString:
        if (p + 3 > Code.size()) return false;
        n = 3 + 2 * (static_cast<uint8_t>(Code[p + 1]) | static_cast<size_t>(static_cast<uint8_t>(Code[p + 2])) << 8);
        break;
      default: return false;
    }
    if (p + n > Code.size()) return false;
    p += n;
  }
  return !Code.empty();
}

namespace {

// Pieces joined with the k-th entry of Values in each gap of parameter k
// (Gaps[g] the parameter of the gap behind Pieces[g]).
std::string Assemble(const std::vector<std::string>& Pieces, const std::vector<size_t>& Gaps,
                     const std::vector<std::string>& Values) {
  std::string code = Pieces[0];
  for (size_t g = 0; g < Gaps.size(); ++g) code += Values[Gaps[g]] + Pieces[g + 1];
  return code;
}

// Whether columns of Type hold whole numbers, from Lowest to Highest.
bool WholeNumbers(uint8_t Type, double& Lowest, double& Highest) {
  switch (Type) {
    case QlnDataFile::ctInteger:
    case QlnDataFile::ctAutoInc:
      Lowest = -2147483648.0;
      Highest = 2147483647.0;
      return true;
    case QlnDataFile::ctSmallInt:
      Lowest = -32768;
      Highest = 32767;
      return true;
    case QlnDataFile::ctByte:
      Lowest = 0;
      Highest = 255;
      return true;
    default: return false;
  }
}

// The column and the number of Code when Code is "$column = number" on
// the table RltnIdx, or, for a column that keeps a null flag, "$column AND
// $column = number" (the test for a value that the translation puts beside
// the comparison; ValueTest then set).
bool EqualityCode(TQlnRltnIdx RltnIdx, const std::string& Code, uint16_t& Column, double& Value, bool& ValueTest) {
  using namespace QlnToken;
  constexpr size_t fieldBytes = 4;  // tkField, the relation index, the column
  ValueTest = Code.size() > 2 * fieldBytes + 1 && static_cast<uint8_t>(Code[fieldBytes]) == tkAnd &&
              Code.compare(0, fieldBytes, Code, fieldBytes + 1, fieldBytes) == 0;
  const std::string_view comparison = std::string_view(Code).substr(ValueTest ? fieldBytes + 1 : 0);
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(comparison[i]); };
  if (comparison.size() < 7 || byte(0) != tkField || byte(1) != RltnIdx || byte(4) != tkEqual) return false;
  Column = static_cast<uint16_t>(byte(2) | byte(3) << 8);
  if (byte(5) == tkByte && comparison.size() == 7) {
    Value = byte(6);
  } else if (byte(5) == tkWord && comparison.size() == 8) {
    Value = byte(6) | byte(7) << 8;
  } else if (byte(5) == tkDouble && comparison.size() == 6 + sizeof Value) {
    std::memcpy(&Value, comparison.data() + 6, sizeof Value);
  } else {
    return false;
  }
  return true;
}

// Whether the key range Low..High of the index of Slot of r (of RltnIdx)
// answers Code for every record (see SetKeyRanges): Code is an equality
// (EqualityCode) of the column that is the index's first part itself,
// whose values are whole numbers; the number is one of them (a bound
// beyond them is held to the nearest, which the range would then answer
// instead), and both ends of the range hold the same first part - with a
// null flag, one that says the column holds a value - so that every key of
// the range holds that value and no key of a null.
// The same for the equality of column with value, the column's code
// testing it for a value beside (valueTest).
bool EqualityRangeAnswers(QlnRelation::TQlnRelation& r, uint8_t Slot, const QlnRelation::TKeyBuffer& Low,
                          const QlnRelation::TKeyBuffer& High, uint16_t column, double value, bool valueTest) {
  if (!r.CheckIndexOpen(Slot, false)) return false;
  const Qln00::TIndexPart first = Qln00::GetPart(r.IndexFiles[Slot]->Header.Vector, 0);
  if (first.FieldNo == Qln00::fnExpression || (first.FieldNo & Qln00::fnVariable) != 0 ||
      (first.FieldNo & 0x3FFF) != column)
    return false;
  const QlnDataFile::TColumnDefinition* maske = r.GetMaske();
  if (maske == nullptr || column == 0 || column > r.DataFile->ColumnCount) return false;
  const bool nullFlag = QlnDataFile::HasUndefFlag(maske, column);
  if (nullFlag != valueTest) return false;
  const QlnDataFile::TColumnDefinition& definition = maske[column - 1];
  const auto length = static_cast<size_t>(QlnDataFile::ValueLength(definition));
  const uint8_t* low = Low.data() + 4;
  const uint8_t* high = High.data() + 4;
  if (first.Size < length + (nullFlag ? 1 : 0) || 4 + size_t{first.Size} > Low.size() ||
      std::memcmp(low, high, first.Size) != 0 || (nullFlag && low[length] != 1))
    return false;
  double lowest = 0, highest = 0;
  return WholeNumbers(definition.DataType, lowest, highest) && std::floor(value) == value && value >= lowest &&
         value <= highest;
}

bool RangeAnswers(QlnRelation::TQlnRelation& r, TQlnRltnIdx RltnIdx, uint8_t Slot, const QlnRelation::TKeyBuffer& Low,
                  const QlnRelation::TKeyBuffer& High, const std::string& Code) {
  uint16_t column = 0;
  double value = 0;
  bool valueTest = false;
  return EqualityCode(RltnIdx, Code, column, value, valueTest) &&
         EqualityRangeAnswers(r, Slot, Low, High, column, value, valueTest);
}

// The records whose auto-increment numbers lie in the range the relation
// has on its auto-increment index (slot 0), as a range of record numbers
// (the one a plan node reads from slot 0): from the least to the greatest
// record the index names there, the condition deciding each; an empty
// range when it names none. False without both ends of the range or when
// the index cannot be read.
bool NumberRange(QlnRelation::TQlnRelation& r, QlnRelation::TKeyBuffer& Start, QlnRelation::TKeyBuffer& End) {
  if (r.RangeStart == nullptr || r.RangeEnd == nullptr || !r.CheckIndexOpen(0, false)) return false;
  Qln00::TIndexFile& file = *r.IndexFiles[0];
  const size_t stride = file.BTree != nullptr ? file.BTree->ItemSize() : 0;
  if (stride == 0) return false;
  int32_t least = INT32_MAX, greatest = 0;
  const int16_t walked = file.WalkRange(r.RangeStart.get(), r.RangeEnd.get(), [&](const uint8_t* keys, int count) {
    for (int k = 0; k < count; ++k, keys += stride) {
      int32_t recNo = 0;
      std::memcpy(&recNo, keys, sizeof recNo);
      least = std::min(least, recNo);
      greatest = std::max(greatest, recNo);
    }
  });
  if (walked != 0) return false;
  Start = {};
  End = {};
  Qln00::SetKeyRecNo(Start, greatest > 0 ? std::max(least, 1) : 2);
  Qln00::SetKeyRecNo(End, greatest > 0 ? greatest : 1);
  return true;
}

// The number that digits (decimal digits alone, at most 15 of them) write,
// as the coder reads such a value; false for any other text.
bool DigitsNumber(std::u16string_view digits, double& Value) {
  if (digits.empty() || digits.size() > 15) return false;
  int64_t n = 0;
  for (const char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  Value = static_cast<double>(n);
  return true;
}

// Whether a parameter value of Type written in digits is the number they
// write in the code of a condition (see ValueText).
bool NumberType(uint8_t Type) {
  return Type == QlnDataFile::ctInteger || Type == QlnDataFile::ctSmallInt || Type == QlnDataFile::ctByte ||
         Type == QlnDataFile::ctFloat;
}

// Whether Code, an equality (EqualityCode) of a whole-number column of the
// table RltnIdx, passes the check of a condition whatever its number: a
// shape of it passed that check once, and comparing such a column with a
// number fails for no number.
bool CheckedAlways(QlnSession::TQlnSession& Session, TQlnRltnIdx RltnIdx, const std::string& Code) {
  uint16_t column = 0;
  double value = 0, lowest = 0, highest = 0;
  bool valueTest = false;
  if (!EqualityCode(RltnIdx, Code, column, value, valueTest) || !Session.IsValidRltnIdx(RltnIdx)) return false;
  QlnRelation::TQlnRelation& r = *Session.GetRelation(RltnIdx);
  const QlnDataFile::TColumnDefinition* maske = r.GetMaske();
  return maske != nullptr && column != 0 && column <= r.DataFile->ColumnCount &&
         WholeNumbers(maske[column - 1].DataType, lowest, highest);
}

}  // namespace

namespace {

// The stamps of kept column sets (see LentColumnStamp), one process-wide
// count.
uint64_t columnStamps = 0;

}  // namespace

bool TQlnStatement::LiteralCode(TQlnRltnIdx RltnIdx, const QlnSqlExpression::TSqlFactor& Param, std::string& Code) {
  const std::u16string value = Param.LikePattern ? QlnSqlExpression::PatternText(Param.Text)
                                                 : QlnSqlExpression::ValueText(Param.Text, Param.ColumnType);
  Code.clear();
  if (!value.empty() && value[0] >= u'0' && value[0] <= u'9' && QlnToken::AppendNumericText(Code, value) == 0)
    return true;
  return Transform(RltnIdx, value, Code) == 0 && IsLiteralCode(Code);
}

int16_t TQlnStatement::ConditionCode(TQlnSqlSelectCommand& Select, TQlnRltnIdx RltnIdx, bool WantText,
                                     std::u16string& Text, std::string& Code, TConditionShape*& Shape) {
  Text.clear();
  Code.clear();
  Shape = nullptr;
  if (Select.Where == nullptr) return 0;
  // The parameters with a value, and what the translation takes from every
  // parameter: whether it has a value, and its type.
  std::vector<TSqlFactor*> params;
  std::string signature;
  Select.Where->ForEachFactor([&](TSqlFactor& f) {
    if (!f.GetIsParam()) return;
    signature += f.HasValue ? '1' : '0';
    signature += static_cast<char>(f.ColumnType);
    if (f.HasValue && !f.IsNullValue()) params.push_back(&f);
  });
  // The code of each value, compiled on its own: false when one is no
  // literal. A value written as a number (only a number's text starts with
  // a digit) is the one token the coder makes of that text.
  std::vector<std::string> values(params.size());
  const auto compileValues = [&] {
    for (size_t k = 0; k < params.size(); ++k)
      if (!LiteralCode(RltnIdx, *params[k], values[k])) return false;
    return true;
  };
  // The shape compiled before, while the tables its code names are still
  // those it was compiled for; with the same signature the translation is
  // that shape again, else it is made and compared.
  const auto found = shapes_.find(&Select);
  TConditionShape* known = nullptr;
  if (found != shapes_.end() &&
      std::all_of(found->second.Tables.begin(), found->second.Tables.end(), [this](const auto& t) {
        return session_->IsValidRltnIdx(t.first) && session_->SlotGeneration(t.first) == t.second;
      }))
    known = &found->second;
  std::u16string shape;
  bool marked = true;
  if (known == nullptr || known->Signature != signature) {
    marked = params.size() <= MaxMarkedParameters && MarkedTranslation(*Select.Where, params, 0, shape);
    if (known != nullptr && (!marked || known->Shape != shape)) known = nullptr;
    if (known != nullptr) known->Signature = signature;
  }
  if (WantText) Text = Select.Where->GetQlnExpression();
  if (known != nullptr && known->Usable && compileValues()) {
    Shape = known;
    Code = Assemble(Shape->Pieces, Shape->Gaps, values);
    // A value's kind for the choice of an index: a text, or a number
    // (whatever token holds it).
    Shape->Kinds.clear();
    for (const std::string& v : values) Shape->Kinds += v[0] == QlnToken::tkString ? 's' : '#';
    // One parameter factor in all (its signature entry is two bytes).
    Shape->Single = signature.size() == 2 && params.size() == 1 ? params[0] : nullptr;
    Shape->SingleType = Shape->Single != nullptr ? Shape->Single->ColumnType : uint8_t{0};
    return CheckedAlways(*session_, RltnIdx, Code) ? int16_t{0} : CheckCondition(RltnIdx, Code);
  }
  if (Text.empty()) Text = Select.Where->GetQlnExpression();
  ++Internal::Counts().ConditionCompiles;
  if (const int16_t e = CompileCondition(RltnIdx, Text, Code); e != 0) return e;
  if (!marked || known != nullptr) return 0;
  // A new shape: compiled with marks of two lengths, taken apart at the
  // marks, and taken only when it gives both compiles and this one back.
  TConditionShape& entry = shapes_[&Select];
  entry = TConditionShape();
  entry.Shape = shape;
  entry.Signature = signature;
  TQlnRltnIdxSet named = 0;
  std::u16string longer;
  std::string first, second;
  if (Transform(RltnIdx, shape, first, &named) != 0 || !MarkedTranslation(*Select.Where, params, 1, longer) ||
      Transform(RltnIdx, longer, second) != 0 || !compileValues())
    return 0;
  QlnServices::IncludeRltnIdx(named, RltnIdx);
  for (TQlnRltnIdx idx = 1; idx <= QlnRelation::MaxRltnIdx; ++idx)
    if (QlnServices::InSetRltnIdx(idx, named)) {
      entry.Tables.emplace_back(idx, session_->SlotGeneration(idx));
      entry.Definitions.push_back(TableDefinition(idx));
    }
  std::vector<std::string> marks(params.size()), longMarks(params.size());
  for (size_t k = 0; k < params.size(); ++k) {
    marks[k] = MarkCode(k, 0);
    longMarks[k] = MarkCode(k, 1);
  }
  std::vector<uint32_t> seen(params.size(), 0);
  size_t from = 0;
  for (size_t p = 0; p < first.size();) {
    size_t k = 0;
    while (k < params.size() && first.compare(p, marks[k].size(), marks[k]) != 0) ++k;
    if (k == params.size()) {
      ++p;
      continue;
    }
    entry.Pieces.push_back(first.substr(from, p - from));
    entry.Gaps.push_back(k);
    ++seen[k];
    p += marks[k].size();
    from = p;
  }
  entry.Pieces.push_back(first.substr(from));
  for (size_t k = 0; k < params.size(); ++k)
    if (seen[k] != params[k]->MarkWrites) return 0;
  entry.Usable = Assemble(entry.Pieces, entry.Gaps, longMarks) == second &&
                 Assemble(entry.Pieces, entry.Gaps, values) == Code;
  return 0;
}

bool TQlnStatement::SetKeyRanges(TQlnQueryExecutionPlan& Plan, const std::string& Code, TConditionShape* Shape) {
  if (Code.empty()) return false;
  QlnServices::TQlnSolverBase& solver = *session_->Services->Solver;
  const bool savedRanges = solver.SetIndexRanges;
  const TQlnRltnIdx savedPrimary = session_->GetPrimaryRelation();
  using TChoice = TConditionShape::TChoice;
  std::vector<TChoice> choices;
  for (TQlnRltnIdx idx : Plan.RelationVector())
    choices.push_back({idx, -1, session_->GetRelation(idx)->IndexCount});
  const auto sameTables = [](const TChoice& a, const TChoice& b) {
    return a.RltnIdx == b.RltnIdx && a.IndexCount == b.IndexCount;
  };
  const bool again =
      Shape != nullptr && Shape->ChoiceKinds == Shape->Kinds &&
      std::equal(choices.begin(), choices.end(), Shape->Choices.begin(), Shape->Choices.end(), sameTables);
  if (again && AnswerAgain(Plan, Code, *Shape)) return true;
  bool answered = false;
  for (size_t i = 0; i < choices.size(); ++i) {
    const TQlnRltnIdx idx = choices[i].RltnIdx;
    QlnRelation::TQlnRelation& r = *session_->GetRelation(idx);
    // The choice starts from record order with no range and leaves the
    // relation as it found it.
    const QlnCursor::TRelationLoan loan(r);
    r.ClrFilter();
    r.AccessKind = QlnRelation::NummerZgr;
    session_->SetPrimaryRelation(idx);
    uint8_t savedIndex = 0;
    QlnRelation::ZugriffsArt savedAccess = QlnRelation::NummerZgr;
    if (again)
      r.UseIndexAutomatik(Shape->Choices[i].Slot, Code, savedIndex, savedAccess);
    else
      r.CheckIndexAutomatik(Code, savedIndex, savedAccess);
    // The auto-increment index (slot 0) is no index a plan node walks (a
    // node's slot 0 reads its range as one of record numbers): its range
    // becomes the range of the records it names there.
    const bool autoIncIndex = r.AccessKind == QlnRelation::IndexZgr && r.CurIndex == 0;
    if (solver.SetIndexRanges && autoIncIndex) {
      choices[i].Slot = 0;
      QlnRelation::TKeyBuffer start{}, end{};
      if (NumberRange(r, start, end)) QlnResult::Discard(Plan.SetFilter(idx, 0, &start, &end), "a node given a range already keeps it");
    } else if (solver.SetIndexRanges) {
      choices[i].Slot = r.CurIndex;
      if (Plan.SetFilter(idx, r.CurIndex, r.RangeStart.get(), r.RangeEnd.get()))
        answered = choices.size() == 1 && r.AccessKind == QlnRelation::IndexZgr && r.RangeStart != nullptr &&
                   r.RangeEnd != nullptr && RangeAnswers(r, idx, r.CurIndex, *r.RangeStart, *r.RangeEnd, Code);
      double value = 0;
      if (answered && Shape != nullptr &&
          EqualityCode(idx, Code, Shape->AnswerColumn, value, Shape->AnswerValueTest)) {
        Shape->AnswerVector = r.IndexFiles[r.CurIndex]->Header.Vector;
        Shape->AnswerStart = *r.RangeStart;
        Shape->AnswerEnd = *r.RangeEnd;
      }
    }
    r.ClearIndexAutomatik(savedIndex, savedAccess);
  }
  session_->SetPrimaryRelation(savedPrimary);
  solver.SetIndexRanges = savedRanges;
  if (Shape != nullptr) Shape->AnswerSlot = answered ? static_cast<uint8_t>(choices[0].Slot) : uint8_t{0};
  if (Shape != nullptr && !again) {
    Shape->Choices = std::move(choices);
    Shape->ChoiceKinds = Shape->Kinds;
  }
  return answered;
}

bool TQlnStatement::AnswerAgain(TQlnQueryExecutionPlan& Plan, const std::string& Code, TConditionShape& Shape) {
  if (Shape.AnswerSlot == 0 || Shape.Choices.size() != 1) return false;
  uint16_t column = 0;
  double value = 0;
  bool valueTest = false;
  return EqualityCode(Shape.Choices[0].RltnIdx, Code, column, value, valueTest) && column == Shape.AnswerColumn &&
         valueTest == Shape.AnswerValueTest && AnswerNumber(Plan, value, Shape);
}

bool TQlnStatement::AnswerNumber(TQlnQueryExecutionPlan& Plan, double Value, TConditionShape& Shape, bool Kept) {
  QlnRelation::TKeyBuffer low{}, high{};
  if (!AnswerBounds(Value, Shape, low, high)) return false;
  const TQlnRltnIdx idx = Shape.Choices[0].RltnIdx;
  const uint8_t slot = Shape.AnswerSlot;
  return Kept ? Plan.MoveRange(idx, slot, low, high) : Plan.SetFilter(idx, slot, &low, &high);
}

bool TQlnStatement::AnswerBounds(double Value, TConditionShape& Shape, QlnRelation::TKeyBuffer& Low,
                                 QlnRelation::TKeyBuffer& High) {
  if (Shape.AnswerSlot == 0 || Shape.Choices.size() != 1) return false;
  const TQlnRltnIdx idx = Shape.Choices[0].RltnIdx;
  const uint8_t slot = Shape.AnswerSlot;
  const uint16_t column = Shape.AnswerColumn;
  QlnRelation::TQlnRelation& r = *session_->GetRelation(idx);
  if (!r.CheckIndexOpen(slot, false) || r.IndexFiles[slot]->Header.Vector != Shape.AnswerVector) return false;
  QlnDataFile::TQlnDataFile& f = *r.DataFile;
  const QlnDataFile::TColumnDefinition* maske = r.GetMaske();
  double lowest = 0, highest = 0;
  if (maske == nullptr || column == 0 || column > f.ColumnCount ||
      !WholeNumbers(maske[column - 1].DataType, lowest, highest) || std::floor(Value) != Value || Value < lowest ||
      Value > highest)
    return false;
  // The solver's bounds of an equality (TQlnRelation::SetInd) differ from
  // one number to the next in the first key part alone, which holds the
  // column's value as the index keys every record that holds it.
  const auto number = static_cast<int32_t>(Value);
  uint8_t temp[QlnDataFile::FieldTempSize] = {};
  std::memcpy(temp, &number, sizeof number);
  std::vector<uint8_t>& record = Shape.KeyRecord;
  record.assign(f.RecordSize + size_t{1}, 0);
  QlnDataFile::CopyTempRec(column, record.data(), temp, false, f.ColumnArray(), f.Level);
  QlnRelation::TKeyBuffer key{};
  Qln00::MachIndex(r, record.data(), Shape.AnswerVector, Qln00::FirstKeyMode, key);
  const size_t part = Qln00::GetPart(Shape.AnswerVector, 0).Size;
  if (4 + part > key.size()) return false;
  Low = Shape.AnswerStart;
  High = Shape.AnswerEnd;
  std::memcpy(Low.data() + 4, key.data() + 4, part);
  std::memcpy(High.data() + 4, key.data() + 4, part);
  return EqualityRangeAnswers(r, slot, Low, High, column, Value, Shape.AnswerValueTest);
}

void TQlnStatement::KnowLiveRange(const TQlnQueryExecutionPlan& Plan, const std::string& Code, TConditionShape* Shape,
                                  QlnBrowser::TQlnBrowser& Browser) {
  if (Shape == nullptr || !Shape->Usable || Plan.RelationCount() != 1 || Plan.GetRltnIdx(0) != Browser.RltnIdx)
    return;
  if (Shape->Choices.empty()) {
    TQlnQueryExecutionPlan scratch(Plan);
    QlnResult::Discard(SetKeyRanges(scratch, Code, Shape), "only the shape's answer is wanted of the choice");
  }
  const TQlnRltnIdx idx = Plan.GetRltnIdx(0);
  uint16_t column = 0;
  double value = 0;
  bool valueTest = false;
  if (Shape->Choices.size() != 1 || Shape->Choices[0].RltnIdx != idx || Shape->ChoiceKinds != Shape->Kinds ||
      session_->GetRelation(idx)->IndexCount != Shape->Choices[0].IndexCount ||
      !EqualityCode(idx, Code, column, value, valueTest) || column != Shape->AnswerColumn ||
      valueTest != Shape->AnswerValueTest)
    return;
  QlnBrowser::TQlnBrowser::TKnownRange range;
  if (!AnswerBounds(value, *Shape, range.Start, range.End)) return;
  range.Slot = Shape->AnswerSlot;
  Browser.SubsetRange = range;
}

bool TQlnStatement::BindKey(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan, bool Kept) {
  const auto found = shapes_.find(&Select);
  if (found == shapes_.end()) return false;
  TConditionShape& shape = found->second;
  const TSqlFactor* param = shape.Single;
  if (param == nullptr || !shape.Usable || shape.AnswerSlot == 0 || shape.Choices.size() != 1 ||
      shape.ChoiceKinds != "#" || !param->HasValue || param->ColumnType != shape.SingleType ||
      !NumberType(param->ColumnType) || Plan.RelationCount() != 1 || Plan.GetRltnIdx(0) != shape.Choices[0].RltnIdx)
    return false;
  double value = 0;
  if (!DigitsNumber(param->Text, value)) return false;
  // The tables the code names are those it was compiled for, and the
  // relation has the indexes it had at the choice.
  for (const auto& [idx, generation] : shape.Tables)
    if (!session_->IsValidRltnIdx(idx) || session_->SlotGeneration(idx) != generation) return false;
  if (session_->GetRelation(shape.Choices[0].RltnIdx)->IndexCount != shape.Choices[0].IndexCount) return false;
  return AnswerNumber(Plan, value, shape, Kept);
}

int16_t TQlnStatement::ExecuteSimpleQuery(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                          const TSelectTexts& Texts, bool Live, bool Distinct,
                                          std::unique_ptr<TQlnCursor>& Result, const TRowFold& Fold) {
  uint8_t slot = 0;
  TQlnRltnIdx liveIdx = 0;
  if (const std::string tableList = Live ? Select.GetTableList() : std::string();
      Live && tableList.find(',') == std::string::npos) {
    liveIdx = FindTable(tableList);
    if (liveIdx == 0) return QlnCode::CannotOpenTable;
    if (!Texts.Order.empty()) {
      const int16_t found = session_->GetRelation(liveIdx)->FindIndex(IndexDefinition(Texts.Order));
      if (found > 0)
        slot = static_cast<uint8_t>(found);
      else
        liveIdx = 0;
    }
  }
  bound_ = nullptr;
  std::unique_ptr<QlnResultSet::TQlnResultSet> rows;
  bool bound = false;
  // A lookup run again takes the parts of the result set its last run lent
  // (see TakeBack) while they are of the same SELECT and schema: its plan,
  // with the range of the new value, and the room of its buffers.
  if (liveIdx == 0 && !Distinct && !Fold && !Texts.Grouped && spare_.Command == &Select &&
      spareParts_.Plan != nullptr) {
    const TSchemaEntry* kept = KeptSchema(Select, Plan, Texts);
    if (kept != nullptr && kept->Serial == spare_.Schema &&
        spareParts_.Plan->RelationVector() == Plan.RelationVector() && BindKey(Select, *spareParts_.Plan, true)) {
      rows = std::make_unique<QlnResultSet::TQlnResultSet>(0, session_);
      rows->TakeParts(spareParts_);
      bound = true;
      stamped_ = rows.get();
      stampedColumns_ = kept->Stamp;
    }
    spare_ = {};
    spareParts_.Plan.reset();
  }
  if (rows == nullptr) {
    // A lookup whose new value only moves its key range takes the range of
    // that value; any other condition is coded, checked and ranged here.
    // A live cursor walks its table without a plan.
    std::unique_ptr<TQlnQueryExecutionPlan> plan;
    if (liveIdx == 0) {
      plan = std::make_unique<TQlnQueryExecutionPlan>(Plan);
      bound = BindKey(Select, *plan);
    }
    if (!bound) {
      std::u16string where;
      std::string code;
      TConditionShape* shape = nullptr;
      // A live cursor on the table the condition is coded for takes that
      // code as its filter; any other is given the condition's text.
      const TQlnRltnIdx coded = Plan.GetRltnIdx(0);
      if (ConditionCode(Select, coded, liveIdx != 0 && liveIdx != coded, where, code, shape) != 0)
        return QlnCode::InvalidQuery;
      if (liveIdx != 0) {
        auto browser = std::make_unique<QlnBrowser::TQlnBrowser>(0, session_, liveIdx);
        if (const int16_t r = TakeLiveColumns(Select, liveIdx, Texts, *browser); r < 0) return r;
        // The live rows compare texts as the static ones do: without case.
        constexpr uint16_t mode = QlnCursorFilter::moAdd | QlnCursorFilter::ModeIgnoreCase;
        if (liveIdx == coded && !code.empty()) {
          browser->SubsetCode = code;
          browser->SubsetMode = mode;
          KnowLiveRange(Plan, code, shape, *browser);
        } else {
          if (where.empty() && Select.Where != nullptr) where = Select.Where->GetQlnExpression();
          if (!where.empty()) ++Internal::Counts().LiveFilterCompiles;
          if (!where.empty() && browser->SetSubsetFilter(where, mode) < 0) return QlnCode::InvalidQuery;
        }
        browser->SetSorting(Texts.Order);
        if (const int16_t r = browser->Open(); r < 0) return r;
        if (slot != 0 && browser->SetIndex(session_->GetRelation(liveIdx)->IndexNames[slot]) < 0)
          return QlnCode::InvalidQuery;
        Result = std::move(browser);
        return 0;
      }
      // A condition that the key range answers for every record is not
      // tested on the rows again.
      if (!SetKeyRanges(*plan, code, shape)) plan->Condition = code;
    }
    rows = std::make_unique<QlnResultSet::TQlnResultSet>(0, session_);
    rows->SetQueryExecutionPlan(std::move(plan));
    if (const int16_t r = TakeSchema(Select, Plan, Texts, *rows); r < 0) return r;
  }
  // DISTINCT keeps the first of equal rows as the rows are collected.
  std::optional<TSeenRows> seen;
  std::vector<uint8_t> own;
  bool unread = false;
  if (Distinct) {
    std::vector<TDistinctColumn> columns = DistinctColumns(*rows);
    // The rows are frozen as a work table would keep them. A memo or blob,
    // which lives in its table's file, is copied into one, and a counter,
    // link or relation column, which reads as a number only there (see
    // ColumnSpecs), goes there too.
    bool frozen = true;
    for (int32_t c = 1; c <= rows->Columns.Count(); ++c) {
      const uint8_t type = rows->Columns.Column(c)->Definition.DataType;
      frozen = frozen && !IsChain(type) && type != QlnDataFile::ctAutoInc && type != QlnDataFile::ctLink &&
               type != QlnDataFile::ctRelation;
    }
    rows->SetFrozen(frozen);
    const QlnQueryPlan::TQlnQueryRelationNode* keys = WalkDistinctKeys(*session_, *rows->Plan(), *rows);
    seen.emplace(*session_->Services, std::move(columns));
    rows->SetRowFilter([&seen, &own, &unread, &rows = *rows, keys] {
      if (keys != nullptr && keys->KeysApart()) return true;
      int16_t read = 0;
      const uint8_t* record = rows.CurrentRecord(own, read);
      unread = unread || record == nullptr;
      return record != nullptr && seen->Insert(rows, record);
    });
  } else if (Fold) {
    rows->SetRowFilter([&Fold, &rows = *rows] { return Fold(rows); }, true);
  }
  const int16_t opened = rows->Open();
  rows->SetRowFilter(nullptr);
  if (opened < 0) return opened;
  if (unread) return QlnCode::ReadFailed;
  // A result of a bound key may be lent for its parts (see TakeBack).
  if (const auto schema = schemas_.find(&Select);
      bound && !Distinct && !Fold && !Texts.Grouped && schema != schemas_.end()) {
    bound_ = rows.get();
    boundCommand_ = &Select;
    boundSchema_ = schema->second.Serial;
  }
  Result = std::move(rows);
  return 0;
}

int16_t TQlnStatement::ExecuteSortedQuery(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                          const TSelectTexts& Texts, bool Live, bool Distinct,
                                          std::unique_ptr<TQlnCursor>& Result) {
  if (Texts.Order.empty()) return ExecuteSimpleQuery(Select, Plan, Texts, Live, Distinct, Result);
  // The result's columns tell which sort items name none of them.
  QlnCursorColumns::TCursorColumns shown;
  if (shown.CalcColumns(*session_, Plan.GetRltnIdx(0), Texts.Columns, Texts.Labels, Plan.RelationVector()) != 0)
    return ExecuteSimpleQuery(Select, Plan, Texts, Live, Distinct, Result);
  TSelectTexts wide = Texts;
  wide.Order.clear();
  int32_t added = 0;
  for (const auto& spec : Select.OrderBy) {
    const std::string item = spec->GetQlnExpression();
    const std::string name = item.substr(spec->Ascending ? 0 : 1);
    std::string part = item;
    if (shown.FindField(*session_, name) <= 0) {
      // A column of the tables that the select list leaves out: the rows
      // carry it after the shown columns, sorted by its number there.
      wide.Columns += "\n" + name;
      wide.Labels += "\n";
      part = (spec->Ascending ? "$" : "-$") + std::to_string(shown.Count() + ++added);
    }
    wide.Order += (wide.Order.empty() ? "" : ",") + part;
  }
  // A live cursor that walks an index of the sort order shows the rows in
  // it, whatever columns it shows.
  if (added == 0 || (Live && Plan.RelationCount() == 1 &&
                     session_->GetRelation(Plan.GetRltnIdx(0))->FindIndex(IndexDefinition(Texts.Order)) > 0))
    return ExecuteSimpleQuery(Select, Plan, Texts, Live, Distinct, Result);
  // Rows told apart by the shown columns alone cannot be sorted by others.
  if (Select.Distinct) {
    session_->Services->SetLastError(QlnErr::InvalidSpecifications, Texts.Order);
    return QlnCode::InvalidQuery;
  }
  std::unique_ptr<TQlnCursor> rows;
  if (const int16_t r = ExecuteSimpleQuery(Select, Plan, wide, false, false, rows); r != 0) return r;
  return StoreRows(*rows, shown.Count(), nullptr, Result);
}

std::tuple<TQlnRltnIdx, uint32_t, uint16_t> TQlnStatement::SchemaTable(TQlnRltnIdx Idx) const {
  return {Idx, session_->SlotGeneration(Idx),
          session_->IsValidRltnIdx(Idx) ? session_->GetRelation(Idx)->DataFile->RecordSize : uint16_t{0}};
}

const TQlnStatement::TSchemaEntry* TQlnStatement::KeptSchema(const TQlnSqlSelectCommand& Select,
                                                            const TQlnQueryExecutionPlan& Plan,
                                                            const TSelectTexts& Texts) {
  const std::vector<TQlnRltnIdx>& relations = Plan.RelationVector();
  const auto found = schemas_.find(&Select);
  if (found == schemas_.end()) return nullptr;
  const TSchemaEntry& e = found->second;
  const auto kept = [this](const std::tuple<TQlnRltnIdx, uint32_t, uint16_t>& table, TQlnRltnIdx idx) {
    return table == SchemaTable(idx);
  };
  if (std::equal(e.Tables.begin(), e.Tables.end(), relations.begin(), relations.end(), kept) &&
      e.Columns == Texts.Columns && e.Labels == Texts.Labels && e.Order == Texts.Order)
    return &e;
  schemas_.erase(found);
  return nullptr;
}

int16_t TQlnStatement::TakeLiveColumns(const TQlnSqlSelectCommand& Select, TQlnRltnIdx RltnIdx,
                                       const TSelectTexts& Texts, QlnBrowser::TQlnBrowser& Browser) {
  std::string inputs;
  const bool known = TableInputs(RltnIdx, inputs);
  if (const auto found = liveColumns_.find(&Select); found != liveColumns_.end()) {
    const TLiveColumns& e = found->second;
    if (known && e.Inputs == inputs && e.Columns == Texts.Columns && e.Labels == Texts.Labels) {
      Browser.Columns = e.Computed;
      stamped_ = &Browser;
      stampedColumns_ = e.Stamp;
      return 0;
    }
    liveColumns_.erase(found);
  }
  ++Internal::Counts().LiveColumnSetups;
  if (const int16_t r = Browser.SetColumns(Texts.Columns, Texts.Labels); r < 0) return r;
  // Only the table's own fields: an expression's code, and a field read
  // through a link, depend on more than this table.
  for (int32_t c = 1; c <= Browser.Columns.Count(); ++c)
    if (const QlnCursorColumns::TCursorColumn& column = *Browser.Columns.Column(c);
        column.Kind != QlnCursorColumns::ckField || column.RltnIdx != RltnIdx)
      return 0;
  if (known) {
    liveColumns_[&Select] = {Texts.Columns, Texts.Labels,    std::move(inputs),       Browser.Columns,
                             ++columnStamps, RltnIdx, TableDefinition(RltnIdx)};
    stamped_ = &Browser;
    stampedColumns_ = columnStamps;
  }
  return 0;
}

int16_t TQlnStatement::TakeSchema(const TQlnSqlSelectCommand& Select, const TQlnQueryExecutionPlan& Plan,
                                  const TSelectTexts& Texts, QlnResultSet::TQlnResultSet& Rows) {
  const std::vector<TQlnRltnIdx>& relations = Plan.RelationVector();
  if (const TSchemaEntry* kept = KeptSchema(Select, Plan, Texts); kept != nullptr) {
    Rows.UseSchema(kept->Schema);
    stamped_ = &Rows;
    stampedColumns_ = kept->Stamp;
    return 0;
  }
  if (const int16_t r = Rows.SetSchema(Plan.RelationVector(), Texts.Columns, Texts.Labels, Texts.Order); r < 0)
    return r;
  for (int32_t c = 1; c <= Rows.Columns.Count(); ++c)
    if (Rows.Columns.Column(c)->Kind != QlnCursorColumns::ckField) return 0;
  TSchemaTables tables;
  std::string definitions;
  bool carried = true;
  for (TQlnRltnIdx idx : relations) {
    tables.push_back(SchemaTable(idx));
    const std::string definition = TableDefinition(idx);
    carried = carried && !definition.empty();
    definitions += definition;
  }
  if (!carried) definitions.clear();
  schemas_[&Select] = {Texts.Columns, Texts.Labels,   Texts.Order,   std::move(tables),
                       Rows.Schema(), ++schemaSerial_, ++columnStamps, std::move(definitions)};
  stamped_ = &Rows;
  stampedColumns_ = columnStamps;
  return 0;
}

std::string TQlnStatement::TableDefinition(TQlnRltnIdx Idx) const {
  if (!session_->IsValidRltnIdx(Idx)) return {};
  const QlnRelation::TQlnRelation& r = *session_->GetRelation(Idx);
  const QlnDataFile::TQlnDataFile& f = *r.DataFile;
  if (f.IsView) return {};
  std::string d;
  const auto append = [&d](auto value) { d.append(reinterpret_cast<const char*>(&value), sizeof value); };
  const auto text = [&d, &append](std::string_view t) {
    append(t.size());
    d.append(t);
  };
  append(Idx);
  append(QlnRelation::IndexDefinitionSerial());
  text(f.Directory);
  text(f.FileName);
  text(f.LangDriver.View());
  append(f.Level);
  append(f.RecordSize);
  append(f.ColumnCount);
  append(f.VisibleCount);
  append(f.AutoIncColumn);
  append(f.HasAutoInc);
  for (const QlnDataFile::TColumnDefinition& c : f.Columns) {
    if (c.DataType == QlnDataFile::ctLink || c.DataType == QlnDataFile::ctRelation ||
        c.DataType == QlnDataFile::ctAutoInc)
      return {};
    append(c.X);
    append(c.Y);
    text(c.Name.View());
    append(c.Size);
    append(c.Width);
    append(c.DataType);
    append(c.Flags);
  }
  for (const QlnDataFile::TCalcNode& c : f.CalcList) {
    append(c.Column);
    text(c.Text);
  }
  for (const QlnDataFile::TRangeNode& c : f.RangeList) {
    append(c.Column);
    append(c.Min);
    append(c.Max);
  }
  for (const QlnDataFile::TEnumNode& e : f.EnumList) {
    append(e.Column);
    append(e.Values.size());
    for (const QlnString::Str20& v : e.Values) text(v.View());
  }
  d.append(reinterpret_cast<const char*>(f.IDIndexVector.data()), f.IDIndexVector.size());
  append(r.IndexCount);
  append(f.IndexNames.size());
  for (const std::string& name : f.IndexNames) text(name);
  return d;
}

TQlnStatement::TCarriedColumns TQlnStatement::TakeColumnSets() {
  TCarriedColumns carried;
  for (size_t i = 0; i < commands_.size(); ++i) {
    const TQlnSqlCommand* command = commands_[i].get();
    if (const auto found = liveColumns_.find(command);
        found != liveColumns_.end() && !found->second.Definition.empty())
      carried.Live.emplace_back(i, std::move(found->second));
    if (const auto found = schemas_.find(command); found != schemas_.end() && !found->second.Definitions.empty())
      carried.Schemas.emplace_back(i, std::move(found->second));
    if (const auto found = shapes_.find(command);
        found != shapes_.end() && found->second.Usable &&
        std::none_of(found->second.Definitions.begin(), found->second.Definitions.end(),
                     [](const std::string& d) { return d.empty(); }))
      carried.Shapes.emplace_back(i, std::move(found->second));
  }
  liveColumns_.clear();
  schemas_.clear();
  shapes_.clear();
  return carried;
}

void TQlnStatement::CarryColumns(TCarriedColumns& Carried) {
  const auto select = [this](size_t i) -> const TQlnSqlCommand* {
    return i < commands_.size() && QlnEng::AsClass<TQlnSqlSelectCommand>(commands_[i].get()) != nullptr
               ? commands_[i].get()
               : nullptr;
  };
  for (auto& [i, e] : Carried.Live) {
    const TQlnSqlCommand* command = select(i);
    std::string inputs;
    if (command == nullptr || TableDefinition(e.RltnIdx) != e.Definition || !TableInputs(e.RltnIdx, inputs)) continue;
    e.Inputs = std::move(inputs);
    liveColumns_[command] = std::move(e);
  }
  for (auto& [i, e] : Carried.Schemas) {
    const TQlnSqlCommand* command = select(i);
    if (command == nullptr) continue;
    std::string definitions;
    TSchemaTables tables;
    for (const auto& table : e.Tables) {
      definitions += TableDefinition(std::get<0>(table));
      tables.push_back(SchemaTable(std::get<0>(table)));
    }
    if (definitions != e.Definitions) continue;
    e.Tables = std::move(tables);
    schemas_[command] = std::move(e);
  }
  for (auto& [i, e] : Carried.Shapes) {
    const TQlnSqlCommand* command = select(i);
    bool same = command != nullptr && e.Definitions.size() == e.Tables.size();
    for (size_t t = 0; same && t < e.Tables.size(); ++t) same = TableDefinition(e.Tables[t].first) == e.Definitions[t];
    if (!same) continue;
    for (auto& [idx, generation] : e.Tables) generation = session_->SlotGeneration(idx);
    // Its parameter is one of the commands parsed before: bound again by
    // the next coding.
    e.Single = nullptr;
    shapes_[command] = std::move(e);
  }
  Carried = {};
}

void TQlnStatement::ColumnSpecs(TQlnCursor& Source, std::vector<QlnTypes::TQlnFieldSpec>& Fields) {
  for (int32_t c = 1; c <= Source.GetCountFields(); ++c) {
    QlnTypes::TQlnFieldSpec spec;
    QlnResult::Discard(Source.GetFieldSpec(c, spec), "every column 1..count of a live cursor has one");
    // A work table keeps the values, not their rules: no calculation,
    // range, counter or link of the source column.
    spec.FieldNo = 0;
    spec.Flags &= QlnDataFile::cfNullable;
    // A column that reads as null in outer rows keeps its null flag.
    if (const QlnCursorColumns::TCursorColumn* column = Source.Columns.Column(c); column && column->OwnNullFlag)
      spec.Flags |= QlnDataFile::cfNullable;
    std::memset(spec.Expression, 0, sizeof spec.Expression);
    if (spec.DataType == QlnDataFile::ctAutoInc) spec.DataType = QlnDataFile::ctInteger;
    if (spec.DataType == QlnDataFile::ctLink || spec.DataType == QlnDataFile::ctRelation)
      spec.DataType = QlnDataFile::ctInteger;
    if (spec.DataType != QlnDataFile::ctEnum) std::memset(spec.Specification, 0, sizeof spec.Specification);
    Fields.push_back(spec);
  }
}

int16_t TQlnStatement::CopyColumns(TQlnCursor& Source, const uint8_t* Record, QlnRelation::TQlnRelation& Target) {
  QlnDataFile::TQlnDataFile& f = *Target.DataFile;
  for (int32_t c = 1; c <= Source.GetCountFields(); ++c) {
    const QlnCursorColumns::TCursorColumn* column = Source.Columns.Column(c);
    const int16_t at = f.GetFieldPos(static_cast<uint16_t>(c));
    if (column == nullptr || at < 0) continue;
    const uint8_t type = column->Definition.DataType;
    if (IsChain(type)) {
      // A memo or blob lives in its own table's file: the work table gets
      // a copy of its contents.
      std::string data;
      const int16_t read = type == QlnDataFile::ctMemo ? Source.GetMemo(c, data) : Source.GetBlob(c, data);
      if (read != 0) return QlnCode::SqlExecute;
      const auto field = static_cast<uint16_t>(c);
      const int16_t written = type == QlnDataFile::ctMemo ? Target.WriteMemoString(nullptr, field, data)
                                                          : Target.WriteBlobData(nullptr, field, data);
      if (written != 0) return QlnCode::SqlExecute;
      continue;
    }
    const QlnDataFile::TColumnDefinition& target = f.Column(static_cast<uint16_t>(c));
    const int32_t targetSize = QlnCursorColumns::ColumnSize(target);
    const int32_t size = std::min(QlnCursorColumns::ColumnSize(column->Definition), targetSize);
    if (size > 0 && at + size <= static_cast<int32_t>(f.RecBuffer.size()))
      std::memcpy(f.RecBuffer.data() + at, Record + column->Position, static_cast<size_t>(size));
    // A value of a column that keeps no null flag (a counter, say) is never
    // null where the work table's column keeps one.
    if (QlnDataFile::HasUndefFlag(&target, 1) && !QlnDataFile::HasUndefFlag(&column->Definition, 1) &&
        at + targetSize <= static_cast<int32_t>(f.RecBuffer.size()))
      f.RecBuffer[static_cast<size_t>(at + targetSize - 1)] = 1;
  }
  return 0;
}

int16_t TQlnStatement::ExecuteGroupedQuery(TQlnSqlSelectCommand& Select, TQlnQueryExecutionPlan& Plan,
                                           const TSelectTexts& Texts, std::unique_ptr<TQlnCursor>& Result) {
  QlnServices::TQlnServices& services = *session_->Services;
  QlnVars::TQlnVarScope scope(*services.Variables);
  // SQL's aggregates leave nulls out.
  const bool skippedNulls = services.Solver->SkipNullAggregateValues;
  services.Solver->SkipNullAggregateValues = true;
  const rtl::TScopeExit restoreNulls([&] { services.Solver->SkipNullAggregateValues = skippedNulls; });
  // The rows sorted by their groups: the GROUP BY columns join the
  // selected ones as hidden columns of the rows (the rows sort by their own
  // columns only).
  TSelectTexts sorted = Texts;
  sorted.Order.clear();
  const auto shown = static_cast<int32_t>(Select.SelectExpressions.size());
  for (size_t k = 0; k < Select.GroupBy.size(); ++k) {
    const std::string label = "_Group" + std::to_string(k + 1);
    if (shown > 0) {
      sorted.Columns += "\n" + GroupText(Select, k);
      sorted.Labels += "\n\"" + label + "\"";
    }
    sorted.Order += (k > 0 ? "," : "") + std::string(Select.GroupBy[k]->Ascending ? "" : "-") +
                    (shown > 0 ? label : Select.GroupBy[k]->ColumnName);
  }
  TQlnRltnIdxSet set = 0;
  for (TQlnRltnIdx idx : Plan.RelationVector()) QlnServices::IncludeRltnIdx(set, idx);
  // The group of a row: the values of its GROUP BY columns, each compared
  // where the row's column record holds it (a field column of the same
  // field), else computed from the row's records.
  std::vector<TGroupValue> groupValues;
  // HAVING is compiled over the answer's table, after the rows: an
  // aggregate of its own would be missing from groups made as the rows come.
  bool hashed = !Select.GroupBy.empty() && shown > 0 && Texts.Having.empty();
  for (size_t k = 0; k < Select.GroupBy.size(); ++k) {
    TGroupValue g;
    TQlnRltnIdxSet tables = 0;
    const std::string text = GroupText(Select, k);
    if (services.Coder->Transform(session_->CalcRltnHdl(Plan.GetRltnIdx(0)), g.Code, tables,
                                  std::u16string(text.begin(), text.end())) != 0)
      return QlnCode::InvalidQuery;
    hashed = hashed && THashedGroups::Holds(*session_, g.Code);
    groupValues.push_back(std::move(g));
  }
  // Groups whose values compare by their bytes are made as the rows come,
  // each kept as its first row with its aggregates beside it, and only the
  // groups are sorted; others (and groups past the work memory) are made
  // from the rows sorted by their groups.
  std::unique_ptr<TQlnCursor> rowsCursor;
  std::optional<THashedGroups> groups;
  if (hashed) {
    groups.emplace(*services.Solver, set, services.WorkTableMemory);
    const TRowFold fold = [&](TQlnCursor& rows) { return groups->Fold(*session_, groupValues, rows); };
    if (const int16_t r = ExecuteSimpleQuery(Select, Plan, sorted, false, false, rowsCursor, fold); r != 0) return r;
    if (groups->GaveUp()) {
      rowsCursor.reset();
      groups.reset();
    }
  }
  if (rowsCursor == nullptr)
    if (const int16_t r = ExecuteSimpleQuery(Select, Plan, sorted, false, false, rowsCursor); r != 0) return r;
  auto& rows = dynamic_cast<QlnResultSet::TQlnResultSet&>(*rowsCursor);
  const std::vector<TQlnRltnIdx> vector = rows.Plan()->RelationVector();
  for (TGroupValue& g : groupValues) g.Column = FieldColumn(*session_, rows, g.Code);
  std::vector<QlnTypes::TQlnFieldSpec> fields;
  ColumnSpecs(rows, fields);
  // ORDER BY names result columns, as the result set's sort does, or a
  // GROUP BY column, whose values the rows carry in its hidden column.
  std::string order;
  for (const auto& spec : Select.OrderBy) {
    std::string name = spec->GetQlnExpression().substr(spec->Ascending ? 1 : 2);
    if (std::none_of(fields.begin(), fields.end(), [&](const QlnTypes::TQlnFieldSpec& f) {
          return QlnString::StrCmpIAnsi(f.Name, name) == 0;
        })) {
      const auto group = std::find_if(Select.GroupBy.begin(), Select.GroupBy.end(), [&](const auto& g) {
        const std::string text = g->GetQlnExpression();
        return QlnString::StrCmpIAnsi(text.substr(text[0] == '-' ? 2 : 1), name) == 0;
      });
      if (shown == 0 || group == Select.GroupBy.end()) {
        services.SetLastError(QlnErr::InvalidSpecifications, name);
        return QlnCode::InvalidQuery;
      }
      name = "_Group" + std::to_string(group - Select.GroupBy.begin() + 1);
    }
    order += (order.empty() ? "" : ",") + std::string(spec->Ascending ? "" : "-") + name;
  }
  QlnTypes::TQlnFieldSpec id;
  std::strcpy(id.Name, "_RecordId");
  id.DataType = QlnDataFile::ctAutoInc;
  id.Size = 1;
  if (order.empty()) order = "_RecordId";
  std::strncpy(id.Specification, order.c_str(), sizeof id.Specification - 1);
  fields.push_back(id);
  TQlnRltnIdx temp = 0;
  if (CreateTempTable(fields, temp) != 0) return QlnCode::SqlExecute;
  // From here the work table belongs to the cursor that answers the query
  // and goes with it, whatever ends the query.
  auto answer = std::make_unique<TQlnTempTableBrowser>(session_, temp);
  QlnRelation::TQlnRelation& t = *session_->GetRelation(temp);
  const TQlnRltnIdx savedPrimary = session_->GetPrimaryRelation();
  struct TRestorePrimary {
    QlnSession::TQlnSession& Session;
    TQlnRltnIdx Saved;
    ~TRestorePrimary() { Session.SetPrimaryRelation(Session.IsValidRltnIdx(Saved) ? Saved : 0); }
  } restore{*session_, savedPrimary};
  session_->SetPrimaryRelation(temp);
  std::string having;
  if (!Texts.Having.empty()) {
    TQlnRltnIdxSet tables = 0;
    if (services.Coder->Transform(session_->CalcRltnHdl(temp), having, tables, Texts.Having) != 0 ||
        services.Solver->TestSelektion(having, 0) != 0)
      return QlnCode::InvalidCondition;
  }

  int16_t result = 0;
  if (session_->AcquireLocks(set, false) != 0) return QlnCode::NotNow;
  // The work table is written in one write access: its keys and header go
  // to the files once, at the end.
  if (t.WaitWrite() != 0) {
    QlnResult::Discard(session_->ReleaseLocks(set, false), QlnNet::ReleaseOwed);
    return QlnCode::SqlExecute;
  }
  // A group shows its first row (in the sort order; texts that differ in
  // case only are one group). An expression column over the tables is
  // computed, and a memo or blob copied, from that row, which must then be
  // the rows' current row again; other columns come from its column record.
  bool fromLastRow = false;
  for (int32_t c = 1; c <= rows.Columns.Count(); ++c) {
    const TCursorColumn& column = *rows.Columns.Column(c);
    fromLastRow = fromLastRow || (column.Kind == QlnCursorColumns::ckExpression && column.Reads != 0) ||
                  IsChain(column.Definition.DataType);
  }
  const auto recordSize = static_cast<size_t>(std::max(rows.GetRecordSize(), 0));
  std::vector<uint8_t> record(recordSize);
  std::vector<uint8_t> last(recordSize);
  std::vector<uint8_t> first(recordSize);
  int32_t groupRows = 0;
  std::vector<QlnVariant::TQlnVariant> lastValues(groupValues.size());
  auto groupValue = [&](const std::string& code, QlnVariant::TQlnVariant& value) {
    int32_t pos = 1;
    uint16_t h = 0;
    QlnResult::Discard(services.Solver->CalcExpression(code, pos, 3, vector, value, h), "a value that does not compute groups as no value");
  };
  auto writeGroup = [&]() {
    QlnDataFile::TQlnDataFile& f = *t.DataFile;
    f.NewDat();
    rows.OldRecBuffer = first;
    rows.FillAggregateRecord(record.data());
    // Expressions over aggregates take the group's final values.
    for (int32_t c = 1; c <= rows.Columns.Count(); ++c)
      if (rows.Columns.Column(c)->Kind == QlnCursorColumns::ckExpression)
        QlnCursorColumns::EvaluateRowColumn(*session_, *rows.Columns.Column(c), record.data(), vector);
    if (CopyColumns(rows, record.data(), t) != 0) {
      if (result == 0) result = QlnCode::SqlExecute;
      return;
    }
    if (t.SetAutoNum() != 0) return;
    t.BerechneFormeln(nullptr, false);
    int16_t error = 0;
    uint16_t h = 0;
    if (!having.empty() && !services.Solver->X_Passt(having, 3, {}, error, h)) {
      t.DecAutoNum();
      return;
    }
    if (const int16_t e = t.AppendRec(false, 0); e != 0 && result == 0) result = QlnCode::SqlExecute;
  };
  // Whether the current row belongs to the group of the last one.
  auto sameGroup = [&]() {
    for (size_t k = 0; k < groupValues.size(); ++k) {
      const TGroupValue& g = groupValues[k];
      if (g.Column != nullptr) {
        if (!SameValue(services, *g.Column, rows.RecBuffer.data(), last.data())) return false;
      } else {
        QlnVariant::TQlnVariant value;
        groupValue(g.Code, value);
        if (!SameVariant(services, value, lastValues[k])) return false;
      }
    }
    return true;
  };
  auto noteRow = [&]() {
    std::memcpy(last.data(), rows.RecBuffer.data(), std::min(recordSize, rows.RecBuffer.size()));
    if (groupRows++ == 0) first = last;
    for (size_t k = 0; k < groupValues.size(); ++k)
      if (groupValues[k].Column == nullptr) groupValue(groupValues[k].Code, lastValues[k]);
  };
  if (groups.has_value()) {
    // One row a group, in the order of the groups; a row that cannot be
    // read fails the query rather than lose its group.
    for (int16_t moved = rows.First();; moved = rows.MoveBy(1)) {
      if (moved != 1) {
        if (moved != QlnCode::NoRecord && result == 0) result = QlnCode::ReadFailed;
        break;
      }
      std::memcpy(first.data(), rows.RecBuffer.data(), std::min(recordSize, rows.RecBuffer.size()));
      services.Solver->ClearSummen(0, set, false);
      groups->SetAggregates(rows.RecBuffer.data());
      writeGroup();
    }
  } else if (rows.First() == 1) {
    services.Solver->ClearSummen(0, set, false);
    noteRow();
    services.Solver->CheckSummen(set);
    while (rows.MoveBy(1) >= 0) {
      // The rows read so far are void (RunSelect starts again).
      if (!session_->PassRow()) {
        result = QlnCode::TableLocked;
        break;
      }
      if (!sameGroup()) {
        // The finished group is written on its first row.
        if (fromLastRow) QlnResult::Discard(rows.MoveBy(-groupRows), "back over rows read before");
        writeGroup();
        if (fromLastRow) QlnResult::Discard(rows.MoveBy(groupRows), "forth over rows read before");
        services.Solver->ClearSummen(0, set, false);
        groupRows = 0;
      }
      noteRow();
      services.Solver->CheckSummen(set);
    }
    // The rows stay on the last one.
    if (fromLastRow && groupRows > 1) QlnResult::Discard(rows.MoveBy(1 - groupRows), "back over rows read before");
    writeGroup();
  }
  if (t.FlushChecked(true) != 0 && result == 0) result = QlnCode::SqlExecute;
  if (const int16_t e = t.EndWrite(); e != 0 && result == 0) result = QlnCode::SqlExecute;
  QlnResult::Discard(session_->ReleaseLocks(set, false), QlnNet::ReleaseOwed);
  rowsCursor.reset();
  if (result != 0) return result;

  std::string columns;
  const int32_t answered = shown > 0 ? shown : static_cast<int32_t>(fields.size()) - 1;
  for (int32_t c = 1; c <= answered; ++c) {
    if (c > 1) columns += '\n';
    columns += "$" + std::string(fields[static_cast<size_t>(c - 1)].Name);
  }
  if (const int16_t r = answer->SetColumns(columns, ""); r < 0) return r;
  if (const int16_t r = answer->Open(); r < 0) return r;
  // The rows in the order of the ID index: the order of _RecordId's
  // specification (ORDER BY, else the order the groups were written in).
  if (const int16_t r = answer->SetIndex(t.IndexNames[IdIndexSlot]); r < 0) return QlnCode::SqlExecute;
  Result = std::move(answer);
  return 0;
}

int16_t TQlnStatement::MakeDistinct(TQlnCursor& Source, std::unique_ptr<TQlnCursor>& Result) {
  TSeenRows seen(*session_->Services, DistinctColumns(Source));
  return StoreRows(Source, -1, [&](const uint8_t* record) { return seen.Insert(Source, record); }, Result);
}

int16_t TQlnStatement::StoreRows(TQlnCursor& Source, int32_t Shown, const std::function<bool(const uint8_t*)>& Keep,
                                 std::unique_ptr<TQlnCursor>& Result) {
  std::vector<QlnTypes::TQlnFieldSpec> fields;
  ColumnSpecs(Source, fields);
  TQlnRltnIdx temp = 0;
  if (CreateTempTable(fields, temp) != 0) return QlnCode::SqlExecute;
  auto answer = std::make_unique<TQlnTempTableBrowser>(session_, temp);
  QlnRelation::TQlnRelation& t = *session_->GetRelation(temp);
  std::vector<uint8_t> own;
  // One write access for all rows: keys and header go to the files once.
  if (t.WaitWrite() != 0) return QlnCode::SqlExecute;
  int16_t result = 0;
  for (int16_t r = Source.First(); result == 0 && (r == 1 || r == 0); r = Source.MoveBy(1)) {
    // The rows read so far are void (RunSelect starts again).
    if (!session_->PassRow()) {
      result = QlnCode::TableLocked;
      break;
    }
    int16_t read = 0;
    const uint8_t* record = Source.CurrentRecord(own, read);
    if (record == nullptr) {
      result = QlnCode::ReadFailed;
      break;
    }
    if (!Keep || Keep(record)) {
      t.DataFile->NewDat();
      if (CopyColumns(Source, record, t) != 0 || t.AppendRec(false, 0) != 0) result = QlnCode::SqlExecute;
    }
  }
  if (t.FlushChecked(true) != 0 && result == 0) result = QlnCode::SqlExecute;
  if (t.EndWrite() != 0 && result == 0) result = QlnCode::SqlExecute;
  // A row that could not be stored names the work table, unless its own
  // failure named a reason.
  if (result == QlnCode::SqlExecute && session_->Services->LastError == 0)
    session_->Services->SetLastError(QlnErr::WriteError, t.DataFile->GetFileName());
  if (result != 0) return result;
  std::string columns;
  for (int32_t c = 1; c <= Shown && c <= static_cast<int32_t>(fields.size()); ++c)
    columns += (c > 1 ? "\n$" : "$") + std::string(fields[static_cast<size_t>(c - 1)].Name);
  if (const int16_t r = answer->SetColumns(columns, ""); r < 0) return r;
  if (const int16_t r = answer->Open(); r < 0) return r;
  Result = std::move(answer);
  return 0;
}

}  // namespace QlnStatement
