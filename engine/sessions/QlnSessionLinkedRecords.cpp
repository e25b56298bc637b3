// The session: linked records and saved states.
#include "sessions/QlnSession.h"

#include <cstring>

#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "foundation/QlnStack.h"
#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"
#include "tables/Qln00.h"
#include "sessions/QlnSessionInternal.h"

namespace QlnSession {

using namespace Internal;

namespace {

using QlnDataFile::TQlnDataFile;

// Kinds whose values a key holds as the same 32-bit word.
bool WordKind(uint8_t kind) {
  return kind == QlnDataFile::ctInteger || kind == QlnDataFile::ctAutoInc || kind == QlnDataFile::ctLink;
}

// Whether a master part and a detail part lay their values out alike in
// a key, so that the master's key bytes serve the detail's index as they
// are.
bool AlikeParts(const Qln00::TIndexPart& a, const Qln00::TIndexPart& b) {
  return a.Size == b.Size && (a.Kind == b.Kind || (WordKind(a.Kind) && WordKind(b.Kind)));
}

// The column a part names, 0 for an expression, a variable or a linked
// record number.
uint16_t PartColumnNo(const TQlnDataFile& file, const Qln00::TIndexPart& p) {
  if (p.FieldNo == Qln00::fnExpression || (p.FieldNo & Qln00::fnVariable) != 0 || p.Kind == Qln00::kindLinkedRecNo)
    return 0;
  const uint16_t c = p.FieldNo & 0x3FFF;
  return c >= 1 && c <= file.Columns.size() ? c : 0;
}

// The parts of the detail's link index that the link searches, one for
// each part of the master's key description. Converted: the master's
// values are taken by the detail's columns (the two sides lay a part out
// differently); otherwise the master's key serves as it is made, compared
// over the master's parts where a side names no column.
QlnDataFile::TIndexVector LinkParts(const TQlnRelation& relation, bool& converted) {
  QlnDataFile::TIndexVector parts{};
  const QlnDataFile::TIndexVector& detail = relation.IndexFiles[relation.LinkIndex]->Header.Vector;
  bool alike = true;
  bool columns = true;
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart m = Qln00::GetPart(relation.LinkVector, i);
    const Qln00::TIndexPart d = Qln00::GetPart(detail, i);
    if (m.FieldNo == 0 || d.FieldNo == 0) break;
    Qln00::SetPart(parts, i, d);
    alike = alike && AlikeParts(m, d);
    columns = columns && PartColumnNo(*relation.DataFile, d) != 0 && m.FieldNo != Qln00::fnExpression &&
              (m.FieldNo & Qln00::fnVariable) == 0 && m.Kind != Qln00::kindLinkedRecNo;
  }
  converted = !alike && columns;
  return alike || converted ? parts : relation.LinkVector;
}

// The key that finds the first detail record of the master's current
// record in the detail's link index, and the parts a found key must
// match. False when a master value cannot be held by its detail column:
// no detail record belongs to that master record.
bool LinkSearchKey(TQlnRelation& relation, TQlnRelation& master, QlnDataFile::TIndexVector& parts,
                   QlnRelation::TKeyBuffer& key) {
  bool converted = false;
  parts = LinkParts(relation, converted);
  if (!converted) {
    Qln00::MachIndex(master, master.DataFile->RecBuffer.data(), relation.LinkVector, 0, key);
    return true;
  }
  const TQlnDataFile& file = *relation.DataFile;
  std::vector<uint8_t> record(file.RecordSize + 1u, 0);
  for (int i = 0; i < Qln00::MaxParts; ++i) {
    const Qln00::TIndexPart d = Qln00::GetPart(parts, i);
    if (d.FieldNo == 0) break;
    const uint16_t from = Qln00::GetPart(relation.LinkVector, i).FieldNo & 0x3FFF;
    if (from < 1 || from > master.DataFile->Columns.size() ||
        !TakeLinkValue(*master.DataFile, from, file, record.data(), PartColumnNo(file, d)))
      return false;
  }
  Qln00::MachIndex(relation, record.data(), parts, 0, key);
  return true;
}

// Puts into the relation's key buffer the first key of index whose parts
// Parts equal those of Searched: false when there is none. The search key
// holds nothing in the parts after the link's (and record number 0); the
// index may order some of their values before that (a negative number, a
// descending part), so the keys of the same link values before the one
// found are taken as well.
bool FirstLinkKey(TQlnRelation& relation, Qln00::TIndexFile& index, const QlnRelation::TKeyBuffer& searched,
                  const QlnDataFile::TIndexVector& parts) {
  QlnRelation::TKeyBuffer& key = relation.KeyBuffer;
  key = searched;
  int16_t code = index.Suche_Index(key);
  // No key at or after the search key: the link values may end the index.
  if (code > 0) code = index.Letzter_Index(key);
  if (code != 0) return false;
  bool found = Qln00::Gleicher_Index(relation, searched, key, parts);
  if (Qln00::PartCount(index.Header.Vector) <= Qln00::PartCount(parts)) return found;
  for (QlnRelation::TKeyBuffer before = key;
       index.Vorheriger_Index(before) == 0 && Qln00::Gleicher_Index(relation, searched, before, parts);) {
    key = before;
    found = true;
  }
  return found;
}

}  // namespace

bool TakeLinkValue(const TQlnDataFile& master, uint16_t from, const TQlnDataFile& detail, uint8_t* rec, uint16_t to) {
  const uint8_t* source = master.RecBuffer.data();
  double x = 0;
  if (detail.Column(to).DataType != QlnDataFile::ctAutoInc &&
      QlnDataFile::GetNumberData(from, source, master.ColumnArray(), master.Level, x)) {
    const bool isNull = QlnDataFile::UnDef;
    if (QlnDataFile::PutNumberData(to, rec, detail.ColumnArray(), x, isNull, detail.Level)) {
      double y = 0;
      if (!QlnDataFile::GetNumberData(to, rec, detail.ColumnArray(), detail.Level, y)) return false;
      const bool held = QlnDataFile::UnDef == isNull || !QlnDataFile::CheckUnDef;
      return held && (isNull || y == x);
    }
  }
  std::string text;
  if (master.GetAsString(source, from, text, 255) != 0 || detail.SetAsString(rec, to, text) != 0) return false;
  std::string back;
  return detail.GetAsString(rec, to, back, 255) == 0 && back == text;
}

// --- Linked records

int16_t TQlnSession::LiesSek(TQlnRltnIdx startIdx, TQlnRltnIdxSet relations, bool readStart) {
  NotFoundSet = 0;
  relRec_.Active = 0;
  TQlnRelation* start = LiveRelation(startIdx);
  if (start == nullptr) {
    SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  relations &= GetCurrentRltnSet();
  // Read locks one table at a time, so that exactly the ones taken are
  // given back.
  TQlnRltnIdxSet locked = 0;
  auto lock = [&](TQlnRltnIdx i) {
    const int16_t r = WaitReadFiles(Bit(i));
    if (r == 0) QlnServices::IncludeRltnIdx(locked, i);
    return r;
  };
  auto finish = [&](int16_t result) {
    QlnResult::Discard(EndReadFiles(locked), QlnNet::ReleaseOwed);
    return result;
  };
  const TQlnRltnIdxSet lockSet = relations | Bit(startIdx);
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (InSet(i, lockSet) && lock(i) != 0) return finish(-QlnErr::TableInUse);
  if (readStart) {
    if (const int16_t r = start->ReadDat(); r != 0) return finish(r);
    if (start->DataFile->CurRecNo == 0) {
      NotFoundSet = lockSet;
      return finish(0);
    }
  }
  TQlnRltnIdxSet remaining = relations;
  QlnServices::ExcludeRltnIdx(remaining, startIdx);
  TQlnRltnIdxSet done = Bit(startIdx);
  relRec_ = TRelRec{};
  relRec_.Active = 1;
  relRec_.Entries[0] = {1, startIdx};
  TQlnRltnIdx last = startIdx;
  int deferred = 0;  // tables passed over for their masters since the last one read
  while (remaining != 0) {
    do last = last >= MaxIdx ? 1 : static_cast<TQlnRltnIdx>(last + 1);
    while (!InSet(last, remaining));
    const TQlnRltnIdx master = OwnIdx(GetRelation(last)->LinkActive);
    if (master != 0 && IsValidRltnIdx(master) && !InSet(master, done)) {
      // The master is read first; this table comes again after it.
      if (++deferred > 2 * MaxIdx)
        throw rtl::EAssertionFailed(std::string(kUnit) + ": the masters of the linked tables form a loop");
      QlnServices::IncludeRltnIdx(remaining, master);
      if (!InSet(master, locked))
        if (const int16_t r = lock(master); r != 0) return finish(r);
      continue;
    }
    deferred = 0;
    const uint8_t n = ++relRec_.Count;
    relRec_.Entries[n] = {0, last};
    QlnServices::IncludeRltnIdx(done, last);
    QlnServices::ExcludeRltnIdx(remaining, last);
    if (CheckLinkRec(last)) {
      QlnServices::IncludeRltnIdx(NotFoundSet, last);
    } else if (ReadLinkRec(last)) {
      relRec_.Entries[n].Found = 1;
    } else if (!NextRec(n)) {
      QlnServices::IncludeRltnIdx(NotFoundSet, last);
    }
  }
  return finish(0);
}

bool TQlnSession::ReReadFrom(uint8_t from) {
  TQlnRelation& relation = *GetRelation(relRec_.Entries[from].RltnIdx);
  if (relation.ReadDat() != 0) return false;
  relRec_.Entries[from].Found = 1;
  for (uint8_t m = static_cast<uint8_t>(from + 1); m <= relRec_.Count; ++m) {
    relRec_.Entries[m].Found = ReadLinkRec(relRec_.Entries[m].RltnIdx) ? 1 : 0;
    if (relRec_.Entries[m].Found == 0) return false;
  }
  return true;
}

bool TQlnSession::NextRec(uint16_t level) {
  if (level == 0 || relRec_.Active == 0) return false;
  for (int l = std::min<int>(level, relRec_.Count + 1) - 1; l >= 1;) {
    const TRelRecEntry& entry = relRec_.Entries[static_cast<size_t>(l)];
    TQlnRelation* relation = LiveRelation(entry.RltnIdx);
    if (entry.Found == 0 || relation == nullptr) {
      --l;
      continue;
    }
    QlnDataFile::TQlnDataFile& file = *relation->DataFile;
    if (OwnIdx(relation->LinkActive) != 0) {
      const QlnRelation::TKeyBuffer savedKey = relation->KeyBuffer;
      const int32_t savedRecNo = file.CurRecNo;
      bool converted = false;
      Qln00::TIndexFile* index =
          relation->CheckIndexOpen(relation->LinkIndex, false) ? relation->IndexFiles[relation->LinkIndex].get() : nullptr;
      if (index == nullptr || index->Naechster_Index(relation->KeyBuffer) != 0 ||
          !Qln00::Gleicher_Index(*relation, savedKey, relation->KeyBuffer, LinkParts(*relation, converted))) {
        relation->KeyBuffer = savedKey;  // the entry keeps its record
        --l;
        continue;
      }
      file.CurRecNo = Qln00::KeyRecNo(relation->KeyBuffer);
      if (file.CurRecNo == savedRecNo) {
        SetLastError(QlnErr::DamagedIndex, index->GetFileName());
        return false;
      }
    } else {
      int16_t code = 0;
      const int32_t next = relation->NaechsteRecNr(true, code);
      if (code != 0) {
        --l;
        continue;
      }
      file.CurRecNo = next;
    }
    if (ReReadFrom(static_cast<uint8_t>(l))) return true;
    if (relRec_.Entries[static_cast<size_t>(l)].Found == 0) return false;  // a read error
  }
  return false;
}

bool TQlnSession::ReadLinkRec(TQlnRltnIdx rltnIdx) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return false;
  QlnDataFile::TQlnDataFile& file = *relation->DataFile;
  TQlnRelation* master = LiveRelation(OwnIdx(relation->LinkActive));
  if (master == nullptr) {
    if (relation->Empty()) {
      file.NewDat();
      return false;
    }
    int16_t code = 0;
    const int32_t first = relation->ErsteRecNr(true, code);
    if (code != 0) return false;
    file.CurRecNo = first;
    return relation->ReadDat() == 0;
  }
  if (!relation->CheckIndexOpen(relation->LinkIndex, false)) return false;
  QlnRelation::TKeyBuffer searched{};
  QlnDataFile::TIndexVector parts{};
  if (LinkSearchKey(*relation, *master, parts, searched) &&
      FirstLinkKey(*relation, *relation->IndexFiles[relation->LinkIndex], searched, parts)) {
    file.CurRecNo = Qln00::KeyRecNo(relation->KeyBuffer);
    return relation->ReadDat() == 0;
  }
  relation->KeyBuffer = searched;
  file.NewDat();
  file.CurRecNo = 0;
  return false;
}

bool TQlnSession::CheckLinkRec(TQlnRltnIdx rltnIdx) {
  TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) return false;
  const TQlnRltnIdx master = OwnIdx(relation->LinkActive);
  for (uint8_t k = 1; master != 0 && k < relRec_.Count; ++k) {
    if (relRec_.Entries[k].RltnIdx != master || relRec_.Entries[k].Found != 0) continue;
    relation->DataFile->NewDat();
    return true;
  }
  return false;
}

void TQlnSession::TestRelRec() {
  bool valid = IsValidRltnIdx(primary_);
  for (uint8_t k = 0; valid && k <= relRec_.Count; ++k) valid = IsValidRltnIdx(relRec_.Entries[k].RltnIdx);
  if (!valid) relRec_.Active = 0;
}

void TQlnSession::GetChain(std::span<const TLinkChainEntry> chain, uint16_t count, TQlnRltnIdx& rltnIdx,
                           uint16_t& fieldNo, QlnRelation::TKeyBuffer& key, int16_t& result) {
  rltnIdx = 0;
  result = 0;
  TQlnRelation* first = chain.size() > count ? LiveRelation(chain[0].RltnIdx) : nullptr;
  if (first == nullptr) {
    result = 1;
    return;
  }
  // The link value travels in the key's first part.
  auto takeLink = [&key](TQlnRelation& relation, uint16_t field) {
    int32_t value = 0;
    relation.DataFile->GetLinkValue(relation.DataFile->RecBuffer.data(), field, value);
    std::memcpy(key.data() + 4, &value, 4);
  };
  takeLink(*first, chain[0].FieldNo);
  for (uint16_t i = 1; i <= count; ++i) {
    TQlnRelation* relation = LiveRelation(chain[i].RltnIdx);
    if (relation == nullptr || !relation->DataFile->HasAutoInc) {
      result = 1;
      return;
    }
    if (const int16_t r = relation->WaitRead(); r != 0) {
      result = r;
      return;
    }
    {
      // The lock goes however the read ends (an index page or the record
      // may find no memory).
      const rtl::TScopeExit endRead([relation] { QlnResult::Discard(relation->EndRead(), QlnNet::ReleaseOwed); });
      int32_t recNo = 0;
      if (relation->CheckIndexOpen(0, true)) {
        const QlnRelation::TKeyBuffer savedKey = relation->KeyBuffer;
        QlnRelation::TKeyBuffer found = key;
        Qln00::SetKeyRecNo(found, 0);
        if (relation->IndexFiles[0]->Suche_Index(found) >= 0 && std::memcmp(found.data() + 4, key.data() + 4, 4) == 0)
          recNo = Qln00::KeyRecNo(found);
        relation->KeyBuffer = savedKey;
      }
      relation->Push();
      // Left by an exception, the state saved goes back: the caller pops
      // only the state of a chain it is given.
      bool read = false;
      const rtl::TScopeExit restore([relation, &read] {
        if (!read) relation->Pop();
      });
      result = relation->ReadRec(recNo);
      relation->DataFile->CurRecNo = recNo;
      read = true;
    }
    if (i == count) {
      rltnIdx = chain[i].RltnIdx;
      fieldNo = chain[i].FieldNo;
      return;
    }
    takeLink(*relation, chain[i].FieldNo);
    relation->Pop();
    if (result != 0) return;
  }
}

bool TQlnSession::TestChain(std::span<const TLinkChainEntry> chain, uint16_t count) const {
  if (chain.size() <= count) return false;
  for (uint16_t i = 0; i <= count; ++i) {
    TQlnRelation* relation = LiveRelation(chain[i].RltnIdx);
    if (relation == nullptr || chain[i].FieldNo < 1 || chain[i].FieldNo > relation->GetFieldCount()) return false;
  }
  return true;
}

int16_t TQlnSession::Fn_Max(TQlnRltnIdxSet relations) const {
  if (relRec_.Active != 0)
    for (uint8_t k = 0; k <= relRec_.Count; ++k)
      if (InSet(relRec_.Entries[k].RltnIdx, relations)) return CalcRltnHdl(relRec_.Entries[k].RltnIdx);
  return GetFileNo();
}

// --- Saved states

void TQlnSession::PushRelRec() { Services->Stack->Push(&relRec_, sizeof relRec_); }

void TQlnSession::PopRelRec() { Services->Stack->Pop(&relRec_, sizeof relRec_); }

void TQlnSession::PushFiles(TQlnRltnIdxSet relations) {
  PushRelRec();
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i)
    if (InSet(i, relations) && IsValidRltnIdx(i)) GetRelation(i)->Push();
}

void TQlnSession::PopFiles(TQlnRltnIdxSet relations) {
  for (TQlnRltnIdx i = MaxIdx; i >= 1; --i)
    if (InSet(i, relations) && IsValidRltnIdx(i)) GetRelation(i)->Pop();
  PopRelRec();
}

void TQlnSession::PushFileState() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  if (TQlnRelation* primary = LiveRelation(primary_); primary != nullptr) primary->Push();
  stack.Push(&primary_, 1);
  if (relRec_.Active != 0)
    for (uint8_t k = 1; k <= relRec_.Count; ++k)
      if (TQlnRelation* relation = LiveRelation(relRec_.Entries[k].RltnIdx); relation != nullptr) relation->Push();
  PushRelRec();
}

void TQlnSession::PopFileState() {
  QlnStack::TQlnStack& stack = *Services->Stack;
  PopRelRec();
  if (relRec_.Active != 0)
    for (uint8_t k = relRec_.Count; k >= 1; --k)
      if (TQlnRelation* relation = LiveRelation(relRec_.Entries[k].RltnIdx); relation != nullptr) relation->Pop();
  stack.Pop(&primary_, 1);
  if (TQlnRelation* primary = LiveRelation(primary_); primary != nullptr) primary->Pop();
}

void TQlnSession::SaveAccess(int16_t exceptHdl) {
  QlnStack::TQlnStack& stack = *Services->Stack;
  stack.Push(&primary_, 1);
  PushRelRec();
  for (TQlnRltnIdx i = 1; i <= MaxIdx; ++i) {
    if (!IsValidRltnIdx(i) || CalcRltnHdl(i) == exceptHdl) continue;
    TQlnRelation& r = *GetRelation(i);
    stack.Push(&r.DataFile->CurRecNo, 4);
    stack.Push(r.KeyBuffer.data(), static_cast<uint16_t>(r.KeyBuffer.size()));
    stack.Push(&r.LinkIndex, 1);
    stack.Push(r.LinkVector.data(), static_cast<uint16_t>(r.LinkVector.size()));
    stack.Push(&r.LinkActive, 2);
  }
}

void TQlnSession::RestoreAccess(int16_t exceptHdl) {
  QlnStack::TQlnStack& stack = *Services->Stack;
  for (TQlnRltnIdx i = MaxIdx; i >= 1; --i) {
    if (!IsValidRltnIdx(i) || CalcRltnHdl(i) == exceptHdl) continue;
    TQlnRelation& r = *GetRelation(i);
    stack.Pop(&r.LinkActive, 2);
    stack.Pop(r.LinkVector.data(), static_cast<uint16_t>(r.LinkVector.size()));
    stack.Pop(&r.LinkIndex, 1);
    stack.Pop(r.KeyBuffer.data(), static_cast<uint16_t>(r.KeyBuffer.size()));
    stack.Pop(&r.DataFile->CurRecNo, 4);
  }
  PopRelRec();
  stack.Pop(&primary_, 1);
}
}  // namespace QlnSession
