// The session: static links, link and relation columns, the link tree and
// relation specifications.
#include "foundation/QlnErrorNumbers.h"
#include "sessions/QlnSession.h"

#include <cstring>

#include "foundation/QlnBTree.h"
#include "foundation/QlnParse.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnString.h"
#include "foundation/QlnTools.h"
#include "tables/Qln00.h"
#include "sessions/QlnSessionInternal.h"

namespace QlnSession {

using namespace Internal;

namespace {

// The index through which a static link attaches relation: the first whose
// key begins with the link's key description (IndexNummer, not exact, none
// made), else the first that begins with the same columns and sizes in
// other directions: the records of one value lie together in either order,
// which is all the link's search asks of its index. -1 when none.
int StatLinkIndex(TQlnRelation& relation, const TIndexVector& key) {
  if (const int slot = relation.IndexNummer(key, false, false); slot >= 0) return slot;
  for (int slot = relation.FirstIndexSlot(); slot <= relation.IndexCount; ++slot) {
    // A slot whose index cannot be opened is passed over, so a later index may still serve the
    // link.
    if (!relation.CheckIndexOpen(slot, false)) continue;
    const TIndexVector& vector = relation.IndexFiles[static_cast<size_t>(slot)]->Header.Vector;
    bool begins = true;
    for (int i = 0; begins && i < Qln00::MaxParts; ++i) {
      const Qln00::TIndexPart want = Qln00::GetPart(key, i), have = Qln00::GetPart(vector, i);
      // The key ends here. Parts the index has beyond it do not matter, so an index on columns 3
      // and 5 serves a key on column 3 alone.
      if (want.FieldNo == 0) break;
      // Expression parts never match, and the direction bit is masked out on both sides before the
      // column numbers are compared.
      begins = want.FieldNo != Qln00::fnExpression && have.FieldNo != Qln00::fnExpression &&
               (want.FieldNo & ~Qln00::fnDescending) == (have.FieldNo & ~Qln00::fnDescending) &&
               want.Size == have.Size;
    }
    if (begins) return slot;
  }
  return -1;
}

}  // namespace

// --- Static links

int16_t TQlnSession::SetStatLink(const std::string& linkText, bool checkOnly) {
  if (QlnTools::MaxAvail() < 20000) QlnBTree::ReleaseTrees();
  if (statLinks_.size() >= MaxStatLinks) {
    linkError_ = 99;
    return linkError_;
  }
  TStatLink link;
  // The right side is split only when the left one succeeded: SplitLink starts by clearing
  // linkError_, so a second call would wipe out the first side's error. With checkOnly both sides
  // are still resolved, but nothing is stored.
  if (SplitLink(1, linkText, link.LeftKey, link.Left) && SplitLink(2, linkText, link.RightKey, link.Right) &&
      !checkOnly)
    statLinks_.push_back(link);
  return linkError_;
}

// Cuts one side of "left=right" into a table and a key. The first character is dropped unread as
// the link mark, so "$Orders.No" has its cut at 7 and gives table "Orders" and definition "No".
// The table must already be open, since the key is checked against its columns.
bool TQlnSession::SplitLink(int side, const std::string& linkText, TIndexVector& key, TQlnRltnIdx& rltnIdx) {
  linkError_ = 0;
  key = TIndexVector{};
  rltnIdx = 0;
  const size_t equal = linkText.find('=');
  auto fail = [&](int16_t error, bool setLast) {
    linkError_ = error;
    if (setLast) SetLastError(error, "");
    return false;
  };
  if (equal == std::string::npos) return fail(54, true);
  std::string text = side == 1 ? linkText.substr(0, equal) : linkText.substr(equal + 1);
  const size_t first = text.find_first_not_of(' ');
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  // The bracket is looked for before the point, so that a table name may hold a point itself:
  // "$Orders.dat[No]" gives "Orders.dat", not "Orders".
  const size_t bracket = text.find('[');
  const size_t cut = bracket != std::string::npos ? bracket : text.find('.');
  if (cut == std::string::npos) return true;  // no table: never applied, dropped by TestLinks
  const std::string table = cut >= 1 ? text.substr(1, cut - 1) : std::string();
  rltnIdx = table.empty() ? 0 : FindRltnIdx(table);
  if (rltnIdx == 0) return fail(58, true);
  // The dotted form names the column after the point; the bracket form
  // holds an index definition.
  std::string definition = text.substr(cut + 1);
  if (bracket != std::string::npos && !definition.empty()) definition.pop_back();
  // Code 98 is left in linkError_ only, while 54 and 58 are also passed to SetLastError.
  if (Qln00::CheckIV(*GetRelation(rltnIdx), definition, key) != 0) return fail(98, false);
  return true;
}

void TQlnSession::AppendLink(const std::string& linkText) {
  const size_t before = statLinks_.size();
  QlnResult::Discard(SetStatLink(linkText, false), "a link refused is not added: the count below tells");
  // tempLinks_ counts the links at the end of statLinks_ that RemoveLinks may pop. It must grow
  // only for a link really stored, or links made before would be popped in its place.
  if (statLinks_.size() > before) ++tempLinks_;
}

void TQlnSession::ClearStatLinks() {
  RemoveLinks();
  statLinks_.clear();
  tempLinks_ = 0;
}

// Pops from the back, which relies on the temporary links being the last ones in statLinks_. The
// test for an empty list keeps pop_back from running on nothing.
void TQlnSession::RemoveLinks() {
  while (tempLinks_ > keepLinks_ && !statLinks_.empty()) {
    statLinks_.pop_back();
    --tempLinks_;
  }
}

// Lets the oldest keep temporary links stand: with five of them and keep 2, three are popped.
// keepLinks_ goes back to 0 so that a later ClearStatLinks is not held up by it.
void TQlnSession::ReleaseLinks(uint16_t keep) {
  keepLinks_ = keep;
  RemoveLinks();
  keepLinks_ = 0;
}

int16_t TQlnSession::TestLinks() {
  // After an erase k stays where it is, because the next link has moved into that place.
  for (size_t k = 0; k < statLinks_.size();) {
    if (IsValidRltnIdx(statLinks_[k].Left) && IsValidRltnIdx(statLinks_[k].Right)) {
      ++k;
      continue;
    }
    statLinks_.erase(statLinks_.begin() + static_cast<std::ptrdiff_t>(k));
    if (tempLinks_ != 0) --tempLinks_;
  }
  return 0;
}

// --- Link and relation columns

std::string TQlnSession::RelTablePath(const TQlnRelation& relation, uint16_t column) const {
  std::string name;
  relation.CalcRelTableName(QlnString::LabString(relation.DataFile->Column(column).Name.View()), name);
  // Inside a container a table is named without directory.
  return (GetIsSingleFile() ? std::string() : relation.DataFile->Directory) + name;
}

TQlnRltnIdx TQlnSession::RelTableIdx(const TQlnRelation& relation, uint16_t column) {
  return FindRltnIdx(RelTablePath(relation, column));
}

// Looks for an index on column c alone, or on c followed by the linked record number. The part is
// compared with the bare column number, so a descending one does not match. The answer 0 means
// none, and ReverseLinkColumnPass then leaves the column out.
uint8_t TQlnSession::LinkColumnIndex(TQlnRelation& relation, uint16_t c) {
  for (int slot = relation.FirstIndexSlot(); slot <= relation.IndexCount; ++slot) {
    if (!relation.CheckIndexOpen(slot, false)) continue;
    const TIndexVector& vector = relation.IndexFiles[static_cast<size_t>(slot)]->Header.Vector;
    const Qln00::TIndexPart first = Qln00::GetPart(vector, 0);
    const Qln00::TIndexPart second = Qln00::GetPart(vector, 1);
    if (first.FieldNo == c && (second.FieldNo == 0 || second.Kind == Qln00::kindLinkedRecNo))
      return static_cast<uint8_t>(slot);
  }
  return 0;
}

// Resolves the names behind link and relation columns to handles of open tables and stores them in
// the column definitions, where the passes of the link tree read them. It has to run again
// whenever tables are opened or change their index, since a name that is not open resolves to 0.
void TQlnSession::CheckFiles(TQlnRltnIdx startIdx) {
  const TQlnRltnIdx primary = primary_;
  for (TQlnRltnIdx i = std::max<TQlnRltnIdx>(startIdx, 1); i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    TQlnRelation& relation = *GetRelation(i);
    for (uint16_t c = 1; c <= relation.DataFile->ColumnCount; ++c) {
      QlnDataFile::TColumnDefinition& column = relation.DataFile->Columns[c - 1];
      if (column.DataType == QlnDataFile::ctRelation) {
        // Cleared before the look-up, so that a column whose relation table is not open keeps no
        // handle from an earlier run.
        column.LinkRltnHdl = column.LinkData1 = column.LinkData3 = 0;
        column.LinkData2 = 1;
        const TQlnRltnIdx table = RelTableIdx(relation, c);
        if (table == 0) continue;
        column.LinkRltnHdl = static_cast<uint16_t>(CalcRltnHdl(table));
        const TQlnRelation& relTable = *GetRelation(table);
        // The relation table's second column names the partner table at the far end. If that one
        // is not open, LinkData1 stays 0 and RelationColumnPass skips the column.
        if (relTable.DataFile->ColumnCount >= 2) {
          std::string other;
          QlnParse::NameExtrakt(relTable.DataFile->Column(2).Name.View(), other);
          if (!other.empty() && other.find('.') == std::string::npos) other += std::string(QlnDataFile::DatExt);
          const TQlnRltnIdx partner = other.empty() ? 0 : FindRltnIdx(other);
          if (partner != 0) column.LinkData1 = static_cast<uint16_t>(CalcRltnHdl(partner));
        }
        relation.HasLinks = true;
      } else if (column.DataType == QlnDataFile::ctLink && !column.Name.View().empty()) {
        column.LinkData1 = column.LinkData3 = 0;
        column.LinkData2 = LinkColumnIndex(relation, c);
        relation.HasLinks = true;
        std::string target;
        QlnParse::NameExtrakt(column.Name.View(), target);
        // The target "@" means the table itself. Such a link is recorded here but never becomes an
        // edge of the tree, as Attach wants the child outside the tree and the master inside it.
        const TQlnRltnIdx linked = target == "@" ? i : target.empty() ? 0 : FindRltnIdx(target);
        column.LinkRltnHdl = linked != 0 ? static_cast<uint16_t>(CalcRltnHdl(linked)) : 0;
        if (linked != 0) QlnServices::IncludeRltnIdx(relation.LinkedRltns, linked);
      }
    }
    QlnServices::IncludeRltnIdx(checkedSet_, i);
  }
  primary_ = primary;
}

// Takes back the handles CheckFiles stored, so that no column points to a table that may be closed
// next. HasLinks and LinkedRltns are left as they are.
void TQlnSession::UncheckFiles(TQlnRltnIdx startIdx) {
  for (TQlnRltnIdx i = std::max<TQlnRltnIdx>(startIdx, 1); i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    for (QlnDataFile::TColumnDefinition& column : GetRelation(i)->DataFile->Columns) {
      if (column.DataType != QlnDataFile::ctRelation && column.DataType != QlnDataFile::ctLink) continue;
      column.LinkRltnHdl = column.LinkData1 = column.LinkData3 = 0;
      column.LinkData2 = 0;
    }
    QlnServices::ExcludeRltnIdx(checkedSet_, i);
  }
}

// --- The link tree

bool TQlnSession::Attach(TQlnRltnIdx child, TQlnRltnIdx master, uint8_t linkIndex, const TIndexVector& key) {
  // unlinked_ and treeSet_ never share a table: each attached table moves from the first to the
  // second. So a table gets one master at most, no loop can arise, and the recursion through
  // ColumnPasses ends.
  if (!InSet(child, unlinked_) || !InSet(master, treeSet_)) return false;
  TQlnRelation& relation = *GetRelation(child);
  // The two halves of a link belong to different tables: LinkIndex is a slot of the child's
  // indexes, while LinkVector names the columns of the master that supply the value searched for.
  relation.LinkActive = static_cast<uint16_t>(CalcRltnHdl(master));
  relation.LinkIndex = linkIndex;
  relation.LinkVector = key;
  QlnServices::ExcludeRltnIdx(unlinked_, child);
  QlnServices::IncludeRltnIdx(treeSet_, child);
  return true;
}

void TQlnSession::ApplyStatLinks() {
  // Repeats until a round uses up no link, because a link can wait for its master. With primary A
  // and the links B=A, C=B, the walk from the back meets C=B first and finds B outside the tree;
  // B=A then attaches B, and the second round attaches C.
  for (bool changed = true; changed && unlinked_ != 0;) {
    changed = false;
    // Walked from the newest link to the oldest, so a link added later wins when two could attach
    // the same table.
    for (auto link = statLinks_.rbegin(); link != statLinks_.rend(); ++link) {
      if (link->Pending == 0 || !IsValidRltnIdx(link->Left) || !IsValidRltnIdx(link->Right)) continue;
      if (GetRelation(link->Left)->BaseRltn != 0 || GetRelation(link->Right)->BaseRltn != 0) continue;
      // a to master b: applied when made, or when a has no index for it.
      auto attach = [&](TQlnRltnIdx a, const TIndexVector& aKey, TQlnRltnIdx b, const TIndexVector& bKey) {
        if (!InSet(a, unlinked_) || !InSet(b, treeSet_)) return false;
        // Marked as used before the index is looked for: a link without a fitting index is not
        // tried again in this build of the tree.
        link->Pending = 0;
        const int slot = StatLinkIndex(*GetRelation(a), aKey);
        if (slot < 0) return false;
        Attach(a, b, static_cast<uint8_t>(slot), bKey);
        ColumnPasses(a);
        return true;
      };
      // The side already in the tree becomes the master, whichever way round the link was written.
      if (!attach(link->Left, link->LeftKey, link->Right, link->RightKey))
        attach(link->Right, link->RightKey, link->Left, link->LeftKey);
      if (link->Pending == 0) changed = true;
    }
  }
}

// Attaches a relation column as two edges: the relation table under from, found through its index
// 1 by from's auto-increment value, and the partner under the relation table, found by the link in
// its column 2. Both must still be free, otherwise the column is skipped.
bool TQlnSession::RelationColumnPass(TQlnRltnIdx from) {
  TQlnRelation& r = *GetRelation(from);
  if (!r.HasLinks) return false;
  bool attached = false;
  for (uint16_t c = 1; c <= r.DataFile->ColumnCount && unlinked_ != 0; ++c) {
    const QlnDataFile::TColumnDefinition& column = r.DataFile->Column(c);
    if (column.DataType != QlnDataFile::ctRelation || r.DataFile->AutoIncColumn == 0) continue;
    const TQlnRltnIdx table = OwnIdx(column.LinkRltnHdl);
    const TQlnRltnIdx other = OwnIdx(column.LinkData1);
    if (!InSet(table, unlinked_) || !InSet(other, unlinked_) || table == other) continue;
    Attach(table, from, 1, OnePartKey(r.DataFile->AutoIncColumn, 4, QlnDataFile::ctAutoInc));
    Attach(other, table, 0, OnePartKey(2, 4, QlnDataFile::ctLink));
    // Followed only after both edges stand, so that the recursion from the relation table cannot
    // claim the partner first.
    ColumnPasses(table);
    ColumnPasses(other);
    attached = true;
  }
  return attached;
}

// Attaches the tables that from's link columns point to, with from as master. Attach refuses a
// target that is 0 or already placed, so of two columns pointing to the same table the lower one
// makes the edge.
bool TQlnSession::LinkColumnPass(TQlnRltnIdx from) {
  TQlnRelation& r = *GetRelation(from);
  if (!r.HasLinks) return false;
  bool attached = false;
  for (uint16_t c = 1; c <= r.DataFile->ColumnCount && unlinked_ != 0; ++c) {
    const QlnDataFile::TColumnDefinition& column = r.DataFile->Column(c);
    if (column.DataType != QlnDataFile::ctLink) continue;
    const TQlnRltnIdx target = OwnIdx(column.LinkRltnHdl);
    if (!Attach(target, from, 0, OnePartKey(c, 4, QlnDataFile::ctLink))) continue;
    ColumnPasses(target);
    attached = true;
  }
  return attached;
}

void TQlnSession::ColumnPasses(TQlnRltnIdx from) {
  if (unlinked_ == 0) return;
  // The order decides which edge a table gets when both kinds of column could reach it. A relation
  // table follows its own link columns first, other tables their relation columns.
  if (GetRelation(from)->IsRelTable) {
    LinkColumnPass(from);
    RelationColumnPass(from);
  } else {
    RelationColumnPass(from);
    LinkColumnPass(from);
  }
}

// Works against the direction of the links: a free table whose link column points into the tree is
// hung under the table it points to. This needs an index on the link column (LinkData2) and an
// auto-increment column in the master; nullable link columns are passed over.
bool TQlnSession::ReverseLinkColumnPass(bool primaryOnly) {
  bool any = false;
  for (bool changed = true; changed && unlinked_ != 0;) {
    changed = false;
    for (TQlnRltnIdx x = 1; x <= MaxIdx; ++x) {
      if (!InSet(x, unlinked_)) continue;
      TQlnRelation& r = *GetRelation(x);
      if (!r.HasLinks || r.LinkActive != 0 || r.BaseRltn != 0) continue;
      for (uint16_t c = 1; c <= r.DataFile->ColumnCount; ++c) {
        const QlnDataFile::TColumnDefinition& column = r.DataFile->Column(c);
        if (column.DataType != QlnDataFile::ctLink || (column.Flags & QlnDataFile::cfNullable) != 0 ||
            column.LinkData2 == 0)
          continue;
        const TQlnRltnIdx master = OwnIdx(column.LinkRltnHdl);
        if (master == 0 || (primaryOnly ? master != primary_ : !InSet(master, treeSet_))) continue;
        const uint16_t autoInc = GetRelation(master)->DataFile->AutoIncColumn;
        if (autoInc == 0 ||
            !Attach(x, master, column.LinkData2, OnePartKey(autoInc, 4, QlnDataFile::ctAutoInc)))
          continue;
        ColumnPasses(x);
        // Another round is needed because x may now be the master of a table with a lower index,
        // which this round has already passed.
        changed = any = true;
        break;
      }
    }
  }
  return any;
}

// Builds the link tree anew from the primary table. The order of the steps is the order of
// precedence: static links, then columns leading out of the tree, then columns of free tables
// leading into it. A table that none of them reaches keeps LinkActive 0.
void TQlnSession::CheckLinkFiles() {
  treeSet_ = 0;
  unlinked_ = 0;
  if (!IsValidRltnIdx(primary_) || GetCurrentRltnSet() == 0) return;
  for (TStatLink& link : statLinks_) link.Pending = 1;
  presentSet_ = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i)) continue;
    TQlnRelation& r = *GetRelation(i);
    r.LinkActive = 0;
    QlnServices::IncludeRltnIdx(presentSet_, i);
    if (i != primary_ && r.BaseRltn == 0) QlnServices::IncludeRltnIdx(unlinked_, i);
  }
  treeSet_ = Bit(primary_);
  linkError_ = 0;
  ApplyStatLinks();
  if (linkError_ == 0 && GetRelation(primary_)->BaseRltn == 0) {
    ColumnPasses(primary_);
    // Static links get another turn after the column passes, as these may have brought in the
    // master a pending link was waiting for.
    ApplyStatLinks();
    // Tables pointing straight to the primary are hung there first, before the second call accepts
    // any table of the tree as master.
    ReverseLinkColumnPass(true);
    ReverseLinkColumnPass(false);
    ApplyStatLinks();
  }
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (i == primary_ || !InSet(i, treeSet_)) continue;
    TQlnRelation& r = *GetRelation(i);
    // Attached tables are read through the index their link uses; the primary keeps its own
    // access.
    r.AccessKind = QlnRelation::IndexZgr;
    r.CurIndex = r.LinkIndex;
  }
  unlinked_ = 0;
}

bool TQlnSession::TestFiles(TQlnRltnIdxSet relations) const { return QlnServices::Subset(relations, presentSet_); }

int16_t TQlnSession::GetFileNo() const { return CalcRltnHdl(primary_); }

// The tree hangs from the primary table, so a new primary means building it again. The answer is
// the former primary's handle, with which a caller can switch back.
int16_t TQlnSession::ChangeFile(int16_t rltnHdl) {
  const int16_t previous = GetFileNo();
  SetFileNo(rltnHdl);
  CheckLinkFiles();
  if (linkError_ != 0) {
    SetLastError(QlnErr::InvalidTableLink, "");
    return -QlnErr::InvalidTableLink;
  }
  return previous;
}

// Adds all masters up the tree: with 3 under 2 and 2 under 1, the set {3} becomes {1, 2, 3}.
TQlnRltnIdxSet TQlnSession::AllFiles(TQlnRltnIdxSet relations) const {
  TQlnRltnIdxSet result = relations;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations)) continue;
    // A chain longer than the table has relations is a loop: stop there.
    TQlnRltnIdx at = i;
    for (int steps = 0; steps <= MaxIdx && IsValidRltnIdx(at); ++steps) {
      const TQlnRltnIdx master = OwnIdx(GetRelation(at)->LinkActive);
      if (master == 0) break;
      QlnServices::IncludeRltnIdx(result, at);
      QlnServices::IncludeRltnIdx(result, master);
      at = master;
    }
  }
  return result;
}

// Goes one step only: the loop tests the set passed in, so the link columns of tables added here
// are not followed.
TQlnRltnIdxSet TQlnSession::LinkedRltnSet(TQlnRltnIdxSet relations) const {
  TQlnRltnIdxSet result = relations;
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!InSet(i, relations) || !IsValidRltnIdx(i)) continue;
    for (const QlnDataFile::TColumnDefinition& column : GetRelation(i)->DataFile->Columns)
      if (column.DataType == QlnDataFile::ctLink && OwnIdx(column.LinkRltnHdl) != 0)
        QlnServices::IncludeRltnIdx(result, OwnIdx(column.LinkRltnHdl));
  }
  return result;
}

// --- Relation specifications

int16_t TQlnSession::InitRelation(const std::string& spec, bool checkLinks) {
  ClearVirtualFiles(checkLinks);
  specSet_ = 0;
  linkError_ = 0;
  size_t pos = 0;
  const size_t length = spec.size();
  auto trim = [](const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  };
  // pos may equal length, so that a comma at the end yields one more, empty item and error 41:
  // "A," fails where "A" passes. A blank specification skips the loop.
  while (linkError_ == 0 && pos <= length && !trim(spec).empty()) {
    // The item runs to the next "," outside square brackets.
    size_t end = pos;
    for (int depth = 0; end < length && (spec[end] != ',' || depth > 0); ++end) {
      if (spec[end] == '[') ++depth;
      if (spec[end] == ']' && depth > 0) --depth;
    }
    const std::string item = trim(spec.substr(pos, end - pos));
    const size_t equal = item.find('=');
    if (item.empty()) {
      linkError_ = 41;
    } else if (item[0] == '$') {
      const size_t before = statLinks_.size();
      AppendLink(item);
      // Without checkLinks the link is only tested: it is stored, then taken out again together
      // with its count.
      if (!checkLinks && statLinks_.size() > before) {
        statLinks_.pop_back();
        --tempLinks_;
      }
    } else if (equal != std::string::npos) {
      const std::string alias = trim(item.substr(0, equal));
      const std::string table = trim(item.substr(equal + 1));
      const TQlnRltnIdx base = table.empty() ? 0 : FindRltnIdx(table);
      if (alias.empty() || alias.find(' ') != std::string::npos || table.find(' ') != std::string::npos)
        linkError_ = 41;
      else if (base == 0)
        linkError_ = 58;
      else if (FindRltnIdx(alias) != 0)
        linkError_ = 17;
      else if (QlnTools::MaxAvail() < 20000)
        linkError_ = 99;
      else if (OpenVirtualRelation(alias, GetRelation(base)) < 0)
        linkError_ = 94;
    } else if (item.find(' ') != std::string::npos) {
      linkError_ = 41;  // two names without "," between them
    } else if (const TQlnRltnIdx table = FindRltnIdx(item); table != 0) {
      QlnServices::IncludeRltnIdx(specSet_, table);
    } else {
      linkError_ = 58;
    }
    pos = end + 1;
  }
  if (linkError_ != 0) {
    // pos already lies behind the comma that ended the failing item, and is cut to the length of
    // the text when that item was the last.
    Services->SetLastErrorPos(linkError_, static_cast<int16_t>(std::min<size_t>(pos, length)), spec, true);
    return linkError_;
  }
  if (checkLinks) CheckLinkFiles();
  // Adds the masters of the tables named until the set stops growing. Each round looks at the set
  // as it stood before, so a chain 3, 2, 1 starting from {3} takes two rounds to fill and a third
  // to notice the end.
  for (TQlnRltnIdxSet before = 0; before != specSet_;) {
    before = specSet_;
    for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
      if (InSet(i, before) && IsValidRltnIdx(i) && OwnIdx(GetRelation(i)->LinkActive) != 0)
        QlnServices::IncludeRltnIdx(specSet_, OwnIdx(GetRelation(i)->LinkActive));
  }
  return 0;
}

int16_t TQlnSession::BuildRelations() {
  const TQlnRltnIdxSet open = GetCurrentRltnSet();
  if (open == 0) return 0;
  // Must come before CheckLinkFiles, whose passes read the handles stored in the columns. The open
  // table with the lowest index then becomes the primary.
  CheckFiles(1);
  primary_ = 0;
  for (TQlnRltnIdx i = 1; i <= MaxIdx && primary_ == 0; ++i)
    if (InSet(i, open)) primary_ = i;
  if (linkError_ == 0) CheckLinkFiles();
  if (linkError_ == 0) MarkVirtualFiles();
  return 0;
}

void TQlnSession::UnbuildRelations() {
  ReleaseVirtualFiles();
  ClearVirtualFiles(true);
  if (GetCurrentRltnSet() != 0) ClearStatLinks();
  UncheckFiles(1);
}
}  // namespace QlnSession
