// The dataset base: link and relation fields - reading their display
// texts, looking texts up in the linked table, the relations list of the
// record being edited and writing it after the record is confirmed.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnRelationLinks.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/WinPaths.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

using data::TRecordBuffer;
using QlnEngineCalls::Engine;

namespace {

// Display texts of linked records: at most 255 characters.
constexpr int16_t MaxLinkText = 255;
// The relation table's column of the linked record's id.
constexpr char DetailColumn[] = "2";

// Deletes a temporary cursor when it goes.
class TTempCursor {
 public:
  // Reads, looks up and writes the fields that point to records of other tables. A link column
  // holds one record id in the record buffer; a relation column holds a list of links, whose edits
  // wait in relations_ at the field number less one. Assigned text passes through LinkedRelation,
  // which finds the table, and ResolveLink, which finds the record through a temporary cursor.
  // WriteLink stores the id at once, while WriteRelation changes the waiting list, which
  // WriteRelations sends to the engine once the record is confirmed. Scrolling drops that list.
  explicit TTempCursor(int16_t handle) : handle_(handle) {}
  ~TTempCursor() {
    if (handle_ > 0) rtl::Discard(Engine().QlnTableDelete(handle_), "a cursor that only read holds nothing to lose");
  }
  // A copy would delete the same engine cursor twice.
  TTempCursor(const TTempCursor&) = delete;
  TTempCursor& operator=(const TTempCursor&) = delete;
  int16_t Handle() const { return handle_; }

 private:
  int16_t handle_;
};

// The pieces of a relation text.
std::vector<std::string> Pieces(const std::string& text) {
  // Empty pieces are kept, because a piece's index is the place of its link: "a//b" gives "a", ""
  // and "b". An empty text gives one empty piece, so WriteRelation tests for it beforehand.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    pieces.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return pieces;
}

}  // namespace

// --- reading

std::unique_ptr<TRelations> TQlnDataSet::CreateRelations(data::TField& field, TRecordBuffer buffer) {
  const auto& engine = Engine();
  const int16_t handle = engine.QlnTableCreateRelTable(handle_, buffer, field.FieldName().c_str());
  if (handle < 0) EngineError(QlnConsts::SSeekingLinkedRecords, handle);
  // Zero means there is no relation table to read for this record; callers take nullptr as a list
  // without links.
  if (handle == 0) return nullptr;
  TTempCursor cursor(handle);
  auto relations = std::make_unique<TRelations>();
  if (const int16_t r = engine.QlnTableStartContinousRead(handle); r < 0)
    EngineError(QlnConsts::SSeekingLinkedRecords, r);
  // Once the continuous read has started it must be ended on both ways out, hence the catch that
  // ends it and passes the exception on. The cursor itself goes with TTempCursor.
  try {
    for (int32_t r = engine.QlnTableFirst(handle); r >= 0; r = engine.QlnTableMoveBy(handle, 1)) {
      std::array<char, MaxLinkText + 1> id{};
      std::array<char, MaxLinkText + 1> text{};
      if (const int16_t g = engine.QlnTableGetStr(handle, DetailColumn, id.data(), MaxLinkText); g < 0)
        EngineError(QlnConsts::SSeekingLinkedRecords, g);
      // The same column is read twice: QlnTableGetStr gave the id as digits, this call gives the
      // display text of the record it points to.
      if (const int16_t g = engine.QlnTableGetLinkInfo(handle, DetailColumn, text.data(), MaxLinkText); g < 0)
        EngineError(QlnConsts::SSeekingLinkedRecords, g);
      auto entry = std::make_unique<TRelation>();
      entry->OldId = static_cast<int32_t>(std::strtol(id.data(), nullptr, 10));
      // Read links are kept until an edit says otherwise.
      entry->NewId = entry->OldId;
      entry->Text = text.data();
      relations->Items().push_back(std::move(entry));
    }
  } catch (...) {
    rtl::Discard(engine.QlnTableEndContinousRead(handle), "the read's failure is the one reported");
    throw;
  }
  rtl::Discard(engine.QlnTableEndContinousRead(handle), "the links are read; ending a read loses nothing");
  return relations;
}

std::string TQlnDataSet::ReadLinkText(data::TField& field, TRecordBuffer record) {
  std::array<char, MaxLinkText + 1> text{};
  const int16_t r =
      Engine().QlnTableGetLinkInfo2(handle_, record, static_cast<int16_t>(field.FieldNo()), text.data(), MaxLinkText);
  if (r < 0) EngineErrorFmt(QlnConsts::SReadingField, {field.FieldName()}, r);
  return text.data();
}

std::string TQlnDataSet::ReadRelationText(data::TField& field, TRecordBuffer record) {
  // Field numbers start at 1 and places at 0, so field 3 has place 2. A list waiting there wins
  // over the stored links, which lets an edit show before it is written.
  const auto place = static_cast<size_t>(field.FieldNo() - 1);
  std::string text;
  if (place < relations_.size() && relations_[place] != nullptr) {
    text = relations_[place]->GetText();
  } else if (std::unique_ptr<TRelations> stored = CreateRelations(field, record)) {
    text = stored->GetText();
  }
  if (text.size() > static_cast<size_t>(MaxLinkText)) text.resize(MaxLinkText);
  return text;
}

int32_t TQlnDataSet::GetLinkData(data::TField& field) {
  if (ColumnType(field.FieldNo()) != TQlnDataType::dtLink)
    data::DatabaseErrorFmt(QlnConsts::SNotALinkField, {field.FieldName()}, Name());
  TRecordBuffer record = GetStateBuffer();
  // Without a record buffer the answer is 0, the same as for a null link.
  if (record == nullptr) return 0;
  int32_t value = 0;
  int32_t isNull = 1;
  const int16_t r = Engine().QlnTableGetRecordField(handle_, record, field.FieldNo(), QLN_FIELD_INTEGER, &value,
                                                    sizeof value, &isNull);
  if (r < 0) EngineErrorFmt(QlnConsts::SReadingField, {field.FieldName()}, r);
  return isNull != 0 ? 0 : value;
}

void TQlnDataSet::SetLinkData(data::TField& field, int32_t value) {
  if (ColumnType(field.FieldNo()) != TQlnDataType::dtLink)
    data::DatabaseErrorFmt(QlnConsts::SNotALinkField, {field.FieldName()}, Name());
  TRecordBuffer record = GetStateBuffer();
  // Unlike reading, writing without an active buffer is treated as a programming error.
  if (record == nullptr) rtl::AssertionFailed("QlnDataSet", QlnConsts::SNoBufferActive, std::source_location::current());
  // The last argument marks null, so assigning 0 clears the link, and GetLinkData reads it back as
  // 0.
  const int16_t r = Engine().QlnTableSetRecordField(handle_, record, field.FieldNo(), QLN_FIELD_INTEGER, &value,
                                                    value == 0 ? 1 : 0);
  if (r < 0) EngineErrorFmt(QlnConsts::SWritingField, {field.FieldName()}, r);
  FieldChanged(field);
}

// --- looking texts up

int16_t TQlnDataSet::LinkedRelation(data::TField& field) {
  const auto& engine = Engine();
  std::string specification;
  for (int i = 0; i < fieldDefsQln_->Count(); ++i) {
    TQlnFieldDef* def = fieldDefsQln_->Items(i);
    if (def->FieldNo() == field.FieldNo()) specification = def->Specification();
  }
  // The table itself.
  if (specification == "@") return engine.QlnTableGetRltnHdl(handle_);
  const std::string name = LinkedTableName(specification);
  // Stays 0 when the specification yields no table name, which ends in the same error as a table
  // that is not open.
  int16_t relation = 0;
  if (!name.empty()) {
    const std::string directory = Database().GetTableDirectory();
    const std::string fileName =
        JoinPath(directory.empty() ? directory : win::ExpandFileName(directory), name);
    // Looks among the session's relations and opens nothing, so the linked table must already be
    // open before a text can be assigned.
    relation = engine.QlnSessFindRltnHdl(Session(), fileName.c_str());
  }
  if (relation <= 0) data::DatabaseErrorFmt(QlnConsts::SLinkTableMustBeOpen, {specification}, Name());
  return relation;
}

// Returns the automatic number of the record that text leads to, or 0 when no link is to be made.
// The cursor must be on the linked table and is left on the record found. A failing engine lookup
// raises, while a text without an exact match is a matter for the handler.
int32_t TQlnDataSet::ResolveLink(int16_t cursor, data::TField& field, const std::string& text, bool relationPiece) {
  const auto& engine = Engine();
  std::array<char, MaxLinkText + 1> relationName{};
  if (const int16_t r = engine.QlnRltnGetName(engine.QlnTableGetRltnHdl(cursor), relationName.data(), MaxLinkText, 0);
      r < 0)
    EngineError(QlnConsts::SFindingLinkedRecord, r);
  // The record-id index: the table's name with the extension ".id".
  const std::string index = vlUtils::ExtractFileName(relationName.data()) + ".id";
  uint8_t exact = 0;
  int32_t recordId = engine.QlnTableFindRec(cursor, index.c_str(), text.c_str(), &exact);
  // Of the results at or below zero just QLN_ERR_NO_RECORD goes on, as the ordinary case of an
  // index without a fitting record.
  if (recordId <= 0 && recordId != QLN_ERR_NO_RECORD) EngineError(QlnConsts::SFindingLinkedRecord, recordId);
  if (recordId < 0 || exact == 0) {
    // Only an exact match links by itself; the nearest record does not.
    // The handler decides otherwise: for a link field it must clear
    // Cancel, for a piece of a relation it starts cleared (the nearest
    // record links unless the handler cancels).
    if (!OnResolveLink) return 0;
    bool cancel = !relationPiece;
    // The handler gets 0 for "no record" instead of an engine error code.
    if (recordId < 0) recordId = 0;
    {
      // A field's assignment goes on with the dataset: held only.
      TQlnBusyScope busy(this, nullptr, false);
      OnResolveLink(this, field.FieldNo(), text, recordId, cancel);
    }
    if (cancel) return 0;
  }
  if (recordId <= 0 || engine.QlnTableSetRecNo(cursor, recordId) <= 0) return 0;
  // recordId is the record number used to position the cursor; what a link stores is the record's
  // automatic number, so the two must not be mixed up. A table that supplies none cannot be linked
  // to.
  const int32_t id = engine.QlnTableGetAutoNo(cursor);
  if (id <= 0) data::DatabaseError(QlnConsts::SNoRecordId, Name());
  return id;
}

// --- writing

void TQlnDataSet::WriteLink(data::TField& field, TRecordBuffer record, const char* text) {
  // Stays 0 for a null or empty text and for one that resolves to no record; the column is then
  // written as null.
  int32_t id = 0;
  if (text != nullptr && text[0] != '\0') {
    const int16_t relation = LinkedRelation(field);
    const int16_t handle = Engine().QlnTableCreate(relation);
    if (handle < 1) EngineError(QlnConsts::SFindingLinkedRecord, handle);
    TTempCursor cursor(handle);
    id = ResolveLink(handle, field, text, false);
  }
  const int16_t r = Engine().QlnTableSetRecordField(handle_, record, field.FieldNo(), QLN_FIELD_INTEGER, &id, id == 0 ? 1 : 0);
  if (r < 0) EngineErrorFmt(QlnConsts::SWritingField, {field.FieldName()}, r);
}

// Replaces the waiting list of one relation field; the engine's relation table is not touched
// here. With stored ids 5, 7 and 9 and a text whose two pieces resolve to 5 and 8, the pairs of
// old and new id become 5/5, 7/8 and 9/0. WriteRelations then skips the first, changes the second
// and removes the third.
void TQlnDataSet::WriteRelation(data::TField& field, const std::string& text) {
  const auto place = static_cast<size_t>(field.FieldNo() - 1);
  const int16_t relation = LinkedRelation(field);
  const int16_t handle = Engine().QlnTableCreate(relation);
  if (handle < 1) EngineError(QlnConsts::SFindingLinkedRecord, handle);
  TTempCursor cursor(handle);
  // The edit works on a copy: a failure leaves the list as it was.
  TRelations edited;
  if (place < relations_.size() && relations_[place] != nullptr) {
    for (const auto& item : relations_[place]->Items())
      edited.Items().push_back(item != nullptr ? std::make_unique<TRelation>(*item) : nullptr);
  } else if (std::unique_ptr<TRelations> stored = CreateRelations(field, ActiveBuffer())) {
    edited.Items() = std::move(stored->Items());
  }
  // Every link goes unless a piece takes its place.
  std::vector<int32_t> before;
  for (auto& item : edited.Items()) {
    // NewId is remembered rather than OldId, because an earlier edit of the same record may
    // already have changed it. A missing item counts as 0 so that the indexes of both lists agree.
    before.push_back(item != nullptr ? item->NewId : 0);
    if (item != nullptr) item->NewId = 0;
  }
  if (!text.empty()) {
    const std::vector<std::string> pieces = Pieces(text);
    for (size_t i = 0; i < pieces.size(); ++i) {
      // A piece that resolves to no record ends the loop. With ids 5, 7 and 9 and a second piece
      // that fails, the first link is replaced, 7 and 9 stay, and later pieces are not tried.
      const int32_t id = ResolveLink(handle, field, pieces[i], true);
      if (id > 0) {
        edited.SetLink(i, id, pieces[i]);
        continue;
      }
      // Not linked: the links from this place on stay as they were.
      for (size_t j = i; j < edited.Items().size(); ++j)
        if (edited.Items()[j] != nullptr) edited.Items()[j]->NewId = j < before.size() ? before[j] : 0;
      break;
    }
  }
  // Reached only when nothing above has raised; the list grows on demand, and the places between
  // stay null, meaning unedited.
  if (relations_.size() <= place) relations_.resize(place + 1);
  relations_[place] = std::make_unique<TRelations>(std::move(edited));
}

// Sends the waiting changes to the engine for the record whose id is recordId. It must run while
// that record is still the cursor's current one. Each way out, by return or by one of the errors
// raised here, empties relations_ first, so the edits cannot reach another record.
void TQlnDataSet::WriteRelations(int32_t recordId) {
  const auto& engine = Engine();
  for (size_t place = 0; place < relations_.size(); ++place) {
    if (relations_[place] == nullptr) continue;
    data::TField* field = nullptr;
    for (int i = 0; i < Fields().Count() && field == nullptr; ++i)
      if (Fields().Fields(i)->FieldNo() == static_cast<int>(place) + 1) field = Fields().Fields(i);
    if (field == nullptr) continue;
    // The record just confirmed is the cursor's current one.
    const int16_t handle = engine.QlnTableCreateRelTable(handle_, nullptr, field->FieldName().c_str());
    // Zero is a failure here, unlike in CreateRelations: there are changes to write and no table
    // to take them.
    if (handle <= 0) {
      relations_.clear();
      data::DatabaseErrorFmt(QlnConsts::SRelationsNotWritten, {field->FieldName(), std::to_string(handle)}, Name());
    }
    TTempCursor cursor(handle);
    // What was written, for taking it back: (old, new) as written.
    std::vector<std::pair<int32_t, int32_t>> written;
    for (const auto& item : relations_[place]->Items()) {
      if (item == nullptr) continue;
      const int32_t oldId = item->OldId;
      const int32_t newId = item->NewId;
      // Skips places that are empty before and after, and links that did not change. Of the rest,
      // 0 to 8 adds a link, 7 to 0 removes one and 7 to 8 replaces it.
      if ((oldId < 1 && newId < 1) || oldId == newId) continue;
      const int16_t r = engine.QlnTableChangeRelEntry(handle, recordId, oldId < 1 ? 0 : oldId, newId < 1 ? 0 : newId);
      if (r >= 0) {
        written.emplace_back(oldId < 1 ? 0 : oldId, newId < 1 ? 0 : newId);
        continue;
      }
      // Take back what was written, last first.
      int notTakenBack = 0;
      // The ids are swapped to reverse each change, and the order is reversed because a later
      // change may build on an earlier one: 5 to 6 and then 6 to 8 is undone as 8 to 6 and then 6
      // to 5.
      for (auto it = written.rbegin(); it != written.rend(); ++it)
        if (engine.QlnTableChangeRelEntry(handle, recordId, it->second, it->first) < 0) ++notTakenBack;
      relations_.clear();
      const std::string code = std::to_string(r);
      // The count of failed reversals selects the message: with none the field's links are as
      // before, otherwise the error reports how many changes remain.
      if (notTakenBack == 0)
        data::DatabaseErrorFmt(QlnConsts::SRelationsNotWritten, {field->FieldName(), code}, Name());
      data::DatabaseErrorFmt(QlnConsts::SRelationsPartlyWritten, {field->FieldName(), code, notTakenBack}, Name());
    }
  }
  relations_.clear();
}

void TQlnDataSet::DoBeforeScroll() {
  // The waiting lists belong to the record being left; kept any longer, they would show as the
  // next record's links.
  relations_.clear();
  TDataSet::DoBeforeScroll();
}

}  // namespace QlnDataSet
