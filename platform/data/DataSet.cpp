/*
 * Moves a window of record buffers over a cursor that derived classes supply, and builds
 * navigation, searching, editing, lookups and filters on it. The first recordCount_ entries of
 * buffers_ are the rows, activeRecord_ is the current one, and one entry beyond bufferCount_
 * serves as a spare. A typical operation settles a pending edit, fires its Before event, works on
 * the cursor, rebuilds the window and fires its After event. Changes travel as data events from
 * the dataset through its sources to their links, each of which shows a part of the window.
 */
#include "platform/data/DataSet.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/CodePages.h"
#include "platform/ScopeExit.h"
#include "platform/data/DbConsts.h"

namespace data {

void Abort() { throw EAbort(); }

namespace {

// Counted per thread, while the handler below is shared by all threads and therefore atomic.
thread_local int operationScopes = 0;
std::atomic<TOperationsEndedHandler> operationsEnded{nullptr};

}  // namespace

TOperationScope::TOperationScope(bool holdOnly) : holdOnly_(holdOnly) { ++operationScopes; }

TOperationScope::~TOperationScope() {
  // With two nested scopes the inner one takes the count from 2 to 1 and returns, so the handler
  // runs when the outermost ends. A holdOnly scope keeps the count up but does not call the
  // handler, even as the outermost.
  if (--operationScopes > 0 || holdOnly_) return;
  if (const TOperationsEndedHandler handler = operationsEnded.load(); handler != nullptr) handler();
}

bool InOperationScope() { return operationScopes > 0; }

void SetOperationsEndedHandler(TOperationsEndedHandler handler) { operationsEnded.store(handler); }

const TClassInfo& TDataSet::StaticClass() {
  static const TClassInfo info("TDataSet", &TComponent::StaticClass());
  return info;
}

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner), fields_(this), fieldDefs_(this), indexDefs_(this) {}

// SetDataSet(nullptr) comes back through RemoveDataSource, which takes the source out of sources_;
// that is what ends the loop.
TDataSet::~TDataSet() {
  while (!sources_.empty()) sources_.back()->SetDataSet(nullptr);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(SDataSetClosed, Name());
}

void TDataSet::CheckInactive() const {
  if (state_ != TDataSetState::dsInactive) DatabaseError(SDataSetOpen, Name());
}

// --- opening and closing

void TDataSet::SetActive(bool value) {
  // Every state but dsInactive counts as open here, so asking for true during an edit changes
  // nothing.
  if (value == (state_ != TDataSetState::dsInactive)) return;
  // Closing frees the buffers, which an operation still running further up the stack would go on
  // using.
  if (!value && Operating()) DatabaseError(SDataSetOperating, Name());
  TRunning operation(*this);
  if (value) {
    DoEvent(BeforeOpen);
    state_ = TDataSetState::dsOpening;
    try {
      OpenCursor(false);
      // One row has to exist before UpdateBufferCount, which returns at once while buffers_ is
      // empty. It then widens the window to what the links want, so GetNextRecords fills it in one
      // go.
      SetBufferCount(1);
      UpdateBufferCount();
      ClearBuffers();
      InternalFirst();
      GetNextRecords();
    } catch (...) {
      CloseAll();
      throw;
    }
    // Reading the first record went through ActivateBuffers, which cleared bof_, although the
    // window does start at the first record.
    bof_ = true;
    state_ = TDataSetState::dsBrowse;
    try {
      DataEvent(TDataEvent::deUpdateState);
    } catch (...) {
      // A link that cannot follow the open (a master field it names is
      // missing, say) closes the dataset again.
      CloseAll();
      // Links that had already turned active in the failed round see the closed state now and turn
      // inactive again.
      DataEvent(TDataEvent::deUpdateState);
      throw;
    }
    operation.Release();
    DoEvent(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    DoEvent(BeforeClose);
    // Closing drops an unposted edit instead of posting it. InternalCancel is enough, without
    // Cancel's events and Resync, because the window is freed next.
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) InternalCancel();
    state_ = TDataSetState::dsInactive;
    CloseAll();
    DataEvent(TDataEvent::deUpdateState);
    operation.Release();
    DoEvent(AfterClose);
  }
}

// Also cleans up after an open that failed halfway: the buffers made so far are freed, and
// InternalClose runs only if there is a cursor. It sends no event, so callers send deUpdateState
// themselves.
void TDataSet::CloseAll() {
  state_ = TDataSetState::dsInactive;
  FreeBuffers();
  if (IsCursorOpen()) InternalClose();
  bof_ = eof_ = true;
  modified_ = false;
}

void TDataSet::OpenCursor(bool infoQuery) {
  infoQuery_ = infoQuery;
  if (infoQuery) {
    InternalInitFieldDefs();
    return;
  }
  InternalOpen();
}

void TDataSet::InitFieldDefs() {
  // With a cursor present or being opened, the definitions are read from it. Going on to the code
  // below would close that cursor at the end.
  if (IsCursorOpen() || state_ == TDataSetState::dsOpening) {
    InternalInitFieldDefs();
    return;
  }
  OpenCursor(true);
  // An information-only open leaves no cursor behind.
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) fieldDefs_.Items(i)->CreateField(this, fields_);
  // Marks the fields as made from the definitions, which makes WritesChild leave them out of what
  // is written.
  defaultFields_ = true;
}

bool TDataSet::WritesChild(const TComponent& child) const {
  const auto* field = dynamic_cast<const TField*>(&child);
  // A child that is not a field is written, and so is a field while defaultFields_ is false. Left
  // out are the fields in fields_ that CreateFields made.
  return field == nullptr || !defaultFields_ || fields_.IndexOf(field) < 0;
}

// Relies on a field taking itself out of fields_ when it is deleted; otherwise the count would not
// fall and the loop would not end.
void TDataSet::DestroyFields() {
  while (fields_.Count() > 0) delete fields_.Fields(fields_.Count() - 1);
  defaultFields_ = false;
}

void TDataSet::BindFields(bool binding) {
  // Both totals are counted afresh on each binding; with binding false the method does no more
  // than reset them.
  calcFieldsSize_ = 0;
  blobFieldCount_ = 0;
  if (!binding) return;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_.Fields(i);
    if (field->FieldKind() == TFieldKind::fkData) {
      // A persistent data field takes its column from the definition of its
      // name.
      TFieldDef* def = fieldDefs_.Find(field->FieldName());
      if (def->DataType() != field->DataType())
        DatabaseErrorFmt(SFieldTypeMismatch,
                         {field->DisplayName(), FieldTypeNames()[static_cast<size_t>(field->DataType())],
                          FieldTypeNames()[static_cast<size_t>(def->DataType())]},
                         Name());
      field->SetFieldNo(def->FieldNo());
    }
    if (field->Lookup()) CheckLookupField(*field);
    if (field->Calculated() || field->Lookup()) {
      // Calculated and lookup fields lie one after another in their own area. A field of 4 bytes
      // followed by one of 8 gets offset 0 and then 5, and the total becomes 14.
      field->SetOffset(calcFieldsSize_);
      // A presence byte, then the value.
      calcFieldsSize_ += field->DataSize() + 1;
    }
    if (field->IsBlob()) ++blobFieldCount_;
  }
}

// --- buffers

void TDataSet::SetBufferCount(int value) {
  if (value == bufferCount_ && !buffers_.empty()) return;
  // One more than the rows asked for: a window of 3 rows has 4 buffers, so a record can be read
  // before any row is given up.
  auto needed = static_cast<size_t>(value) + 1;
  try {
    while (buffers_.size() < needed) {
      // The slot is made before the buffer, since a push_back that threw after the allocation
      // would lose the new buffer.
      buffers_.push_back(nullptr);
      buffers_.back() = AllocRecordBuffer();
    }
    if (calcBuffer_ == nullptr) calcBuffer_ = AllocRecordBuffer();
  } catch (...) {
    // Takes away only the slot whose allocation failed. The buffers added before it stay, and
    // bufferCount_ still has its old value.
    if (!buffers_.empty() && buffers_.back() == nullptr) buffers_.pop_back();
    throw;
  }
  if (recordCount_ > value) {
    // Keep the active record: drop rows before it first, then after it.
    // The dropped rows move behind the kept ones, to be freed below.
    int front = std::min(recordCount_ - value, activeRecord_);
    // With 5 rows, a new size of 2 and active row 3, front is 3: rows 3 and 4 move to the start,
    // the active row becomes 0, and the first three buffers end up last, where the loop below
    // frees them.
    std::rotate(buffers_.begin(), buffers_.begin() + front, buffers_.end());
    activeRecord_ -= front;
    recordCount_ = value;
    // The rows have new indexes, so the remembered row of the cursor no longer fits.
    CursorPosChanged();
  }
  while (buffers_.size() > needed) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
  bufferCount_ = value;
}

// Brings the window back to its unopened condition. The calculation and key buffers are tested
// first because either may not have been allocated.
void TDataSet::FreeBuffers() {
  for (auto& buffer : buffers_) FreeRecordBuffer(buffer);
  buffers_.clear();
  if (calcBuffer_) FreeRecordBuffer(calcBuffer_);
  calcBuffer_ = nullptr;
  if (keyBuffer_) FreeRecordBuffer(keyBuffer_);
  keyBuffer_ = nullptr;
  bufferCount_ = 0;
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
}

void TDataSet::UpdateBufferCount() {
  // Closed (also while the base is being destroyed): nothing to follow.
  if (buffers_.empty() || !IsCursorOpen()) return;
  // The neediest link decides: links that want 1, 10 and 5 rows give a window of 10. Without links
  // one row remains.
  int wanted = 1;
  for (TDataSource* source : sources_)
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
  if (wanted == bufferCount_) return;
  bool grow = wanted > bufferCount_;
  SetBufferCount(wanted);
  bool browsing = state_ == TDataSetState::dsBrowse || state_ == TDataSetState::dsOpening;
  // New rows are filled from the records that follow, then from those before, each of which pushes
  // the active row down by one. During an edit the window gains room but reads nothing.
  if (grow && browsing && recordCount_ > 0) {
    GetNextRecords();
    while (recordCount_ < bufferCount_ && GetPriorRecord()) ++activeRecord_;
  }
  if (state_ != TDataSetState::dsOpening) DataEvent(TDataEvent::deDataSetChange);
}

// Forgets the rows but keeps their buffers for reuse. An empty window is at its beginning and its
// end at once, which makes MoveBy return 0.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = eof_ = true;
}

// Expects a record just read into buffers_[0], with the cursor still on it; that record becomes
// the only row.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = eof_ = false;
}

void TDataSet::PutCursorOn(int index) {
  InternalSetToRecord(buffers_[static_cast<size_t>(index)]);
  // Noted after the move, so a throwing InternalSetToRecord does not leave a row recorded that the
  // cursor never reached.
  currentRecord_ = index;
}

// Fetching and scanning leave the cursor away from the active row, so operations on the active
// record call this first. An empty window leaves the cursor where it is.
void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() { return FetchBeside(true); }

bool TDataSet::GetPriorRecord() { return FetchBeside(false); }

// Adds the record next to the window's last or first row. Unless the window was empty,
// activeRecord_ is not adjusted, so after a record was put in front the caller must correct it if
// the same record is to stay active.
bool TDataSet::FetchBeside(bool forward) {
  // The record is read into the first free slot (the spare when the window
  // is full), then rotated to its end of the window.
  if (recordCount_ > 0) SetCurrentRecord(forward ? recordCount_ - 1 : 0);
  TRecordBuffer slot = buffers_[static_cast<size_t>(recordCount_)];
  if (GetRecord(slot, forward ? TGetMode::gmNext : TGetMode::gmPrior, true) != TGetResult::grOK) {
    // A failed read may have moved the cursor off the row it was set to, so that row must not be
    // trusted as its position.
    CursorPosChanged();
    return false;
  }
  // The slot was buffers_[0] in this case, so the record is in place already.
  if (recordCount_ == 0) {
    ActivateBuffers();
    return true;
  }
  // Rotations by one row: the pointers move as one block.
  TRecordBuffer* rows = buffers_.data();
  auto moved = static_cast<size_t>(recordCount_) * sizeof(TRecordBuffer);
  if (forward) {
    // With room left, the record already lies right behind the last row and counting it is enough.
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
    } else {
      // In a full window of A B C with D in the spare, the pointers become B C D A: the buffer of
      // the dropped row A is the next spare.
      TRecordBuffer first = rows[0];
      std::memmove(rows, rows + 1, moved);
      rows[recordCount_] = first;
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    // Rows A B with X in the slot behind them become X A B. In a full window the last row slides
    // into the spare position and drops out of the count.
    std::memmove(rows + 1, rows, moved);
    rows[0] = slot;
    if (recordCount_ < bufferCount_) ++recordCount_;
    currentRecord_ = 0;
  }
  return true;
}

int TDataSet::GetNextRecords() {
  int count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

// The active row keeps its index, not its record; MoveToEnd sets it afterwards.
int TDataSet::GetPriorRecords() {
  int count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::Resync(uint8_t mode) {
  TRunning operation(*this);
  CheckActive();
  // The row where the current record should end up. Centred in a window of 10 it is row 4, since
  // (10 - 1) / 2 is 4; otherwise the active row keeps its index as far as there are records before
  // it.
  int keep = (mode & rmCenter) != 0 ? (bufferCount_ - 1) / 2 : activeRecord_;
  CursorPosChanged();
  TRecordBuffer first = buffers_[0];
  bool lost = false;
  bool begun = false;
  try {
    // The current record of the cursor may be one the filter hides (a
    // record deleted before it left the cursor on it): it counts as gone.
    bool found = GetRecord(first, TGetMode::gmCurrent, false) == TGetResult::grOK && AcceptRecord(first);
    // An exact resync that misses its record still leaves a whole window
    // (on the next record, else the prior) before it raises.
    lost = !found && (mode & rmExact) != 0;
    if (!found)
      found = GetRecord(first, TGetMode::gmNext, true) == TGetResult::grOK ||
              GetRecord(first, TGetMode::gmPrior, true) == TGetResult::grOK;
    if (found) {
      // From here each record read keeps the window whole.
      ActivateBuffers();
      begun = true;
      while (activeRecord_ < keep && GetPriorRecord()) ++activeRecord_;
      // Rows after the record come first, and prior ones fill what is left. On the last record,
      // with 5 rows and keep 2, two prior records are read above, none follows, two more come in
      // front and the active row ends as 4.
      GetNextRecords();
      while (recordCount_ < bufferCount_ && GetPriorRecord()) ++activeRecord_;
    } else {
      ClearBuffers();
    }
  } catch (...) {
    // A failure before the window was begun again leaves its first row
    // overwritten: the window is emptied, to be read again by the next move.
    if (!begun) ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
  // Raised after the event, so the links already show the window as it now is when the caller gets
  // the error.
  if (lost) DatabaseError(SRecordNotFound, Name());
}

// --- navigation

void TDataSet::CheckBrowseModeFully() {
  // The caller goes on with the dataset after the post or cancel made
  // here: what a handler of theirs freed waits for the caller's end.
  const TOperationScope held(true);
  CheckActive();
  // Goes out first, so that a master link can settle the edit of its detail dataset before this
  // record is posted or left.
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    // Links hand over input they still hold, which may set modified_; testing the flag earlier
    // could throw that input away.
    UpdateRecord();
    // An edit or insert in which nothing was changed is cancelled, so it writes no record.
    if (modified_) Post();
    else Cancel();
  } else if (state_ == TDataSetState::dsSetKey) {
    Post();
  }
}

void TDataSet::First() { MoveToEnd(false); }

void TDataSet::Last() { MoveToEnd(true); }

void TDataSet::MoveToEnd(bool last) {
  TRunning operation(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // Runs on a failed read too, so the links are told about whatever rows were read. The flag is
  // set this late because reading the first row clears both bof_ and eof_.
  auto finish = [&] {
    (last ? eof_ : bof_) = true;
    // GetPriorRecords put the earlier records in front without moving activeRecord_, so the last
    // record has to be made active here.
    if (last && recordCount_ > 0) activeRecord_ = recordCount_ - 1;
    DataEvent(TDataEvent::deDataSetChange);
  };
  {
    const rtl::TScopeExit finished(finish);
    if (last) {
      InternalLast();
      GetPriorRecords();
    } else {
      InternalFirst();
      GetNextRecords();
    }
  }
  operation.Release();
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  TRunning operation(*this);
  CheckBrowseMode();
  int moved = 0;
  // Nowhere to go: no scroll event is fired and no link is told. An empty dataset ends here in
  // both directions, as both flags are set.
  if ((distance > 0 && eof_) || (distance < 0 && bof_) || distance == 0) return 0;
  DoBeforeScroll();
  bof_ = eof_ = false;
  int oldCount = recordCount_;
  int shift = 0;  // rows the window moved forward
  try {
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        bool full = recordCount_ == bufferCount_;
        // Taking a row into a full window drops the first one, so the window itself moves. In a
        // window of 3 with the last row active, MoveBy(2) gives shift 2 and the active row stays
        // 2.
        if (!GetNextRecord()) {
          // Running out of records is no error. With 2 records ahead, MoveBy(5) sets eof_ and
          // returns 2.
          eof_ = true;
          break;
        }
        if (full) ++shift;
        activeRecord_ = recordCount_ - 1;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        bool full = recordCount_ == bufferCount_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        // Going back, a full window drops its last row and moves one record towards the start,
        // hence the negative shift.
        if (full) --shift;
        activeRecord_ = 0;
      }
      ++distance;
      --moved;
    }
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  // A changed number of rows makes the links look at the window anew; otherwise they get the shift
  // and can scroll by it.
  if (recordCount_ != oldCount) DataEvent(TDataEvent::deDataSetChange);
  else DataEvent(TDataEvent::deDataSetScroll, shift);
  operation.Release();
  DoAfterScroll();
  return moved;
}

namespace {

bool IsTextField(const TField& field) {
  switch (field.DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
    case TFieldType::ftGuid:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftWideMemo:
      return true;
    default:
      return false;
  }
}

bool IsWholeNumber(const Variant& value) {
  switch (VarType(value)) {
    case rtl::varSmallint:
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
    case rtl::varLongWord:
    case rtl::varInt64:
      return true;
    default:
      return false;
  }
}

bool SameText(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  if (!ignoreCase) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return rtl::WideUpperChar(x) == rtl::WideUpperChar(y); });
}

// Whether the field holds the key value (see TDataSet::Locate).
bool FieldMatches(const TField& field, const Variant& key, uint8_t options) {
  // A cleared key matches null fields and nothing else; by the next line a null field matches no
  // other key.
  if (VarIsClear(key)) return field.IsNull();
  if (field.IsNull()) return false;
  try {
    if (IsTextField(field)) {
      std::u16string text = field.AsWideString();
      std::u16string wanted = VarToWideStr(key);
      // The key "Smi" finds "Smith", which is cut to three characters for the comparison. A text
      // shorter than the key is left alone and fails on its length.
      if ((options & loPartialKey) != 0 && text.size() > wanted.size()) text.resize(wanted.size());
      return SameText(text, wanted, (options & loCaseInsensitive) != 0);
    }
    switch (field.DataType()) {
      case TFieldType::ftBoolean:
        return VarToBoolean(key) == field.AsBoolean();
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime:
        return VarToDateTime(key) == field.AsDateTime();
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger:
      case TFieldType::ftWord:
      case TFieldType::ftAutoInc:
      case TFieldType::ftLargeint:
        // Whole keys are compared as 64-bit integers because a double is exact only up to 2^53. A
        // key of 2.5 takes the next line and equals no whole number.
        if (IsWholeNumber(key)) return VarToInt64(key) == field.AsLargeInt();
        return VarToFloat(key) == static_cast<double>(field.AsLargeInt());
      default:
        return VarToFloat(key) == field.AsFloat();
    }
  } catch (const rtl::EConvertError&) {
    return false;  // a key that is no value of the field's kind
  }
}

// The key values, one per key field: the elements of an array, else the
// value itself.
std::vector<Variant> KeyValueList(size_t count, const Variant& keyValues) {
  std::vector<Variant> values;
  values.reserve(count);
  // A value that is no array is repeated, so with two key fields both are compared with it.
  for (size_t i = 0; i < count; ++i)
    values.push_back(VarIsArray(keyValues) ? VarArrayGet(keyValues, static_cast<int>(i)) : keyValues);
  return values;
}

size_t NameCount(const std::string& names) { return SplitNames(names).size(); }

}  // namespace

// Cuts at semicolons, strips the spaces around each name and skips empty ones: "Id; Name;;" gives
// "Id" and "Name".
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = std::min(names.find(';', start), names.size());
    size_t first = names.find_first_not_of(' ', start);
    // For a blank part, first is the position of the semicolon or beyond it, or npos at the end of
    // the text, so nothing is added.
    if (first < end) result.push_back(names.substr(first, names.find_last_not_of(' ', end - 1) + 1 - first));
    start = end + 1;
  }
  return result;
}

// Needs a key for each field, as KeyValueList supplies them. An empty field list would match every
// record, which is why the callers get theirs from GetKeyFieldList.
bool TDataSet::KeyMatches(const std::vector<TField*>& fields, const std::vector<Variant>& keys, uint8_t options) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (!FieldMatches(*fields[i], keys[i], options)) return false;
  return true;
}

// One field gives its plain value and several give an array, the same form that KeyValueList takes
// apart again.
Variant TDataSet::FieldValues(const std::vector<TField*>& fields) {
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<Variant> values;
  values.reserve(fields.size());
  for (TField* field : fields) values.push_back(field->AsVariant());
  return VarArrayOf(std::move(values));
}

// Reads from the first record on until visit returns true, and leaves the cursor on that record.
// The records go through the spare buffer, so the rows of the window stay as they are.
bool TDataSet::ScanRecords(const std::function<bool()>& visit) {
  TRecordBuffer spare = buffers_[static_cast<size_t>(bufferCount_)];
  CursorPosChanged();
  InternalFirst();
  while (GetRecord(spare, TGetMode::gmNext, true) == TGetResult::grOK) {
    bool stop = false;
    // While visit runs, GetStateBuffer returns the scanned record, so ordinary field access inside
    // it reads that record and not the active one.
    RunInState(TDataSetState::dsCalcFields, calcBuffer_, spare, [&] { stop = visit(); });
    if (stop) return true;
  }
  return false;
}

bool TDataSet::Locate(const std::string& keyFields, const rtl::Variant& keyValues, uint8_t options) {
  TRunning operation(*this);
  CheckBrowseMode();
  std::vector<TField*> fields = GetKeyFieldList(keyFields);
  std::vector<Variant> keys = KeyValueList(fields.size(), keyValues);
  DoBeforeScroll();
  // A miss leaves the window and the active row alone. After a hit the cursor is on the record,
  // and Resync builds the window around it.
  if (!ScanRecords([&] { return KeyMatches(fields, keys, options); })) return false;
  Resync(rmExact | rmCenter);
  operation.Release();
  DoAfterScroll();
  return true;
}

// Answers without moving the active record: no Resync and no scroll events. The result is null
// when no record matches.
Variant TDataSet::Lookup(const std::string& keyFields, const rtl::Variant& keyValues, const std::string& resultFields) {
  TRunning operation(*this);
  CheckBrowseMode();
  std::vector<TField*> fields = GetKeyFieldList(keyFields);
  std::vector<TField*> results = GetKeyFieldList(resultFields);
  std::vector<Variant> keys = KeyValueList(fields.size(), keyValues);
  Variant result = VarNull();
  ScanRecords([&] {
    if (!KeyMatches(fields, keys, 0)) return false;
    // The values have to be taken during the visit; once the scan is over, the fields read the
    // active record again.
    result = FieldValues(results);
    return true;
  });
  return result;
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  TRunning operation(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  found_ = false;
  UpdateCursorPos();
  // The search starts beside the active record, where the cursor has just been put. The reads
  // below move it on, so the remembered row is given up.
  CursorPosChanged();
  if (restart) {
    if (goForward) InternalFirst();
    else InternalLast();
  }
  // Without Filtered the handler is asked here; with it GetRecord has
  // already asked.
  bool ask = !filtered_ && onFilterRecord_;
  TRecordBuffer spare = buffers_[static_cast<size_t>(bufferCount_)];
  while (GetRecord(spare, goForward ? TGetMode::gmNext : TGetMode::gmPrior, true) == TGetResult::grOK) {
    if (!ask || FilterAccepts(spare)) {
      found_ = true;
      break;
    }
  }
  // The window is rebuilt only for a hit; otherwise the active record stays as it was.
  if (found_) Resync(rmExact | rmCenter);
  operation.Release();
  DoAfterScroll();
  return found_;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  std::vector<TField*> result;
  for (const std::string& name : SplitNames(names)) result.push_back(FieldByName(name));
  return result;
}

std::vector<std::string> TDataSet::GetFieldNames() {
  // A dataset without field objects answers from its definitions, brought up to date first.
  if (fields_.Count() == 0) {
    fieldDefs_.Update();
    return fieldDefs_.GetItemNames();
  }
  std::vector<std::string> names;
  for (int i = 0; i < fields_.Count(); ++i) names.push_back(fields_.Fields(i)->FieldName());
  return names;
}

std::vector<TField*> TDataSet::GetKeyFieldList(const std::string& names) const {
  std::vector<TField*> result = GetFieldList(names);
  // Names that hold no field at all, such as ";", are refused here, since an empty key would match
  // the first record.
  if (result.empty()) DatabaseErrorFmt(SFieldNotFound, {names}, Name());
  return result;
}

TBookmark TDataSet::Bookmark() {
  TBookmark result;
  if (!Active() || bookmarkSize_ <= 0 || recordCount_ == 0) return result;
  TRecordBuffer buffer = ActiveBuffer();
  // A row that is still being inserted is not flagged bfCurrent and gives an empty bookmark, which
  // GotoBookmark ignores.
  if (GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return result;
  result.resize(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, result.data());
  return result;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  TRunning operation(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // Being exact, it raises an error when the marked record is gone, after filling the window from
  // a neighbouring record.
  Resync(rmExact | rmCenter);
  operation.Release();
  DoAfterScroll();
}

// --- editing

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, Name());
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // A first value: Insert into an empty dataset changes the flag to bfBOF, and Append changes it
  // to bfEOF.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

// Lends buffer to slot, the member that GetStateBuffer reads in the given state. The former buffer
// and state come back even if work throws, so calls may nest, for instance a calculation within a
// scan.
void TDataSet::RunInState(TDataSetState state, TRecordBuffer& slot, TRecordBuffer buffer,
                          const std::function<void()>& work) {
  TRecordBuffer saved = slot;
  slot = buffer;
  TDataSetState old = SetTempState(state);
  const rtl::TScopeExit restored([&] {
    RestoreState(old);
    slot = saved;
  });
  work();
}

void TDataSet::CalculateFields(TRecordBuffer buffer, bool lookupsOnly) {
  // With no calculated area there are no lookups to fill, but an OnCalcFields handler still runs
  // in a full calculation.
  if (calcFieldsSize_ == 0 && (lookupsOnly || !OnCalcFields)) return;
  RunInState(TDataSetState::dsCalcFields, calcBuffer_, buffer, [&] {
    // A run for lookups alone must not clear the area, or the values set by OnCalcFields would be
    // lost.
    if (!lookupsOnly) ClearCalcFields(buffer);
    // Lookups come before the event, so that a handler can use their values.
    CalculateLookupFields();
    if (!lookupsOnly) DoEvent(OnCalcFields);
  });
}

bool TDataSet::LookupsReach(const TDataSet* from, const TDataSet* to, std::vector<const TDataSet*>& seen) {
  // Tested before anything else, so a dataset that looks up in itself counts as reached.
  if (from == to) return true;
  // Datasets visited before are not entered again, which ends the search when other datasets look
  // up in a circle.
  if (std::find(seen.begin(), seen.end(), from) != seen.end()) return false;
  seen.push_back(from);
  for (int i = 0; i < from->fields_.Count(); ++i) {
    const TField* field = from->fields_.Fields(i);
    auto* next = dynamic_cast<const TDataSet*>(field->LookupDataSet());
    if (field->Lookup() && next != nullptr && LookupsReach(next, to, seen)) return true;
  }
  return false;
}

void TDataSet::CheckLookupField(TField& field) {
  // A lookup that leads back to this dataset would compute its records
  // without end.
  std::vector<const TDataSet*> seen;
  auto* lookupSet = dynamic_cast<const TDataSet*>(field.LookupDataSet());
  if (lookupSet != nullptr && LookupsReach(lookupSet, this, seen))
    DatabaseErrorFmt(SCircularLookup, {field.DisplayName()}, Name());
  // Key names are paired by position: "A;B" needs two names on the lookup side as well, while the
  // result has to be exactly one field.
  size_t keys = NameCount(field.KeyFields());
  if (dynamic_cast<TDataSet*>(field.LookupDataSet()) == nullptr || keys == 0 ||
      keys != NameCount(field.LookupKeyFields()) || NameCount(field.LookupResultField()) != 1)
    DatabaseErrorFmt(SLookupInfoError, {field.DisplayName()}, Name());
  (void)GetFieldList(field.KeyFields());
  // Filled again when first needed.
  field.LookupList().Clear();
}

void TDataSet::CalculateLookupFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_.Fields(i);
    if (!field->Lookup()) continue;
    Variant value = VarNull();
    auto* lookupSet = dynamic_cast<TDataSet*>(field->LookupDataSet());
    Variant key = FieldValues(GetFieldList(field->KeyFields()));
    // One null part makes the whole key missing and the lookup null. Searched for, it would match
    // records whose key is null too.
    bool keyMissing = VarIsArray(key) ? std::any_of(key.VArray.begin(), key.VArray.end(), VarIsClear) : VarIsClear(key);
    if (lookupSet != nullptr && lookupSet->Active() && !keyMissing) {
      // A lookup never posts or cancels an edit of the lookup dataset: while
      // it edits, only a filled cache answers.
      bool browsing = lookupSet->State() == TDataSetState::dsBrowse;
      if (field->LookupCache()) {
        if (!field->LookupList().Filled() && browsing) RefreshLookupList(*field);
        value = field->LookupList().ValueOfKey(key);
      } else if (browsing) {
        value = lookupSet->Lookup(field->LookupKeyFields(), key, field->LookupResultField());
      }
    }
    // Written without a match as well, so that the value of an earlier key does not remain.
    field->SetAsVariant(value);
  }
}

void TDataSet::RefreshLookupList(TField& field) {
  // The lookup dataset is read here; the caller goes on with this one.
  const TOperationScope reading(true);
  TLookupList& list = field.LookupList();
  list.Clear();
  auto* lookupSet = dynamic_cast<TDataSet*>(field.LookupDataSet());
  if (lookupSet == nullptr || !lookupSet->Active()) return;
  try {
    lookupSet->CheckBrowseMode();
    std::vector<TField*> keys = lookupSet->GetFieldList(field.LookupKeyFields());
    TField* result = lookupSet->FieldByName(field.LookupResultField());
    lookupSet->ScanRecords([&] {
      list.Add(FieldValues(keys), result->AsVariant());
      // Never stops the scan, so that every record gets into the list.
      return false;
    });
  } catch (...) {
    // A partly read list would answer null for keys it had not reached, so it is emptied;
    // SetFilled comes only after a complete scan.
    list.Clear();
    throw;
  }
  list.SetFilled(true);
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      // Repeated on each try, because the error handler may have moved the cursor.
      UpdateCursorPos();
      operation();
      return;
    } catch (const EAbort&) {
      // An abort goes straight to the caller, without asking the error event.
      throw;
    } catch (const rtl::Exception& error) {
      // Failing is the default, so without a handler the error goes on to the caller. An action
      // other than daFail and daAbort starts the loop again, as often as the handler asks for it.
      TDataAction action = TDataAction::daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) Abort();
    }
  }
}

void TDataSet::BeginInsertAppend() {
  // All this comes before the window is touched, so a refusal or an event that throws leaves the
  // rows in place.
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend(TRunning& operation) {
  SetState(TDataSetState::dsInsert);
  try {
    DoEvent(OnNewRecord);
  } catch (...) {
    // A failing OnNewRecord undoes the insert: the cursor goes back to the active row, the record
    // is cancelled and the window is read again.
    UpdateCursorPos();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(0);
    throw;
  }
  // Values given by OnNewRecord are not counted as changes, so a new record nobody edits is
  // cancelled by CheckBrowseModeFully instead of posted.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  operation.Release();
  DoEvent(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  TRunning operation(*this);
  BeginInsertAppend();
  // Taken before the rows move: it marks the record in front of which the new one goes.
  TBookmark oldCurrent = Bookmark();
  bool hadRecords = recordCount_ > 0;
  // The free slot (the spare when the window is full) becomes the active
  // row; the window's last row falls out when it is full.
  auto at = buffers_.begin() + activeRecord_;
  // With rows A B C, active row 1 and free slot S, the order becomes A S B C. If 3 rows are the
  // limit, C now lies in the spare position.
  std::rotate(at, buffers_.begin() + recordCount_, buffers_.begin() + recordCount_ + 1);
  bool grew = recordCount_ < bufferCount_;
  if (grew) ++recordCount_;
  CursorPosChanged();
  TRecordBuffer buffer = ActiveBuffer();
  try {
    InitRecord(buffer);
    // In an empty dataset there is no record to stand before, so the row is marked as the
    // beginning; otherwise it takes over the bookmark of the former active record.
    if (!hadRecords) SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
    else if (!oldCurrent.empty()) SetBookmarkData(buffer, oldCurrent.data());
    InternalInsert();
  } catch (...) {
    // The rows were already shifted, so they are read again around the cursor.
    Resync(0);
    throw;
  }
  bof_ = eof_ = false;
  EndInsertAppend(operation);
}

void TDataSet::Append() {
  TRunning operation(*this);
  BeginInsertAppend();
  ClearBuffers();
  try {
    InternalLast();
    // Stops one row short to leave room for the new record: a window of 4 takes up to 3 earlier
    // records and the new one becomes row 3.
    while (recordCount_ < bufferCount_ - 1 && GetPriorRecord()) {
    }
    TRecordBuffer buffer = buffers_[static_cast<size_t>(recordCount_)];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
    ++recordCount_;
    activeRecord_ = recordCount_ - 1;
    CursorPosChanged();
    InternalInsert();
  } catch (...) {
    // The old window was cleared before the attempt, so after a failure a new one is built from
    // the end of the data.
    InternalLast();
    ClearBuffers();
    Resync(0);
    throw;
  }
  bof_ = eof_ = false;
  EndInsertAppend(operation);
}

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  CheckActive();
  if (recordCount_ == 0) {
    // There is no record to edit in an empty dataset, so an insert is begun in its place.
    Insert();
    return;
  }
  TRunning operation(*this);
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Set after InternalEdit succeeded; when that fails and is not retried, the dataset is still
  // browsing.
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  operation.Release();
  DoEvent(AfterEdit);
}

void TDataSet::UpdateRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
    DatabaseError(SNotEditing, Name());
  // Links answer by writing their pending input into the fields. Each keeps its own RecordChanged
  // quiet meanwhile.
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField* field = fields_.Fields(i);
    // Auto-increment fields may be empty, as their number is not entered by the user. Read-only,
    // calculated and lookup fields are not asked for either.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == TFieldKind::fkData &&
        field->DataType() != TFieldType::ftAutoInc && field->IsNull())
      DatabaseErrorFmt(SFieldRequired, {field->DisplayName()}, Name());
  }
}

void TDataSet::CheckConstraints() {
  for (int i = 0; i < constraints_.Count(); ++i) {
    const TCheckConstraint& constraint = *constraints_.Items(i);
    // A constraint without text is skipped. The first one that fails raises its own message or, if
    // it has none, a standard one quoting its text.
    if (constraint.CustomConstraint().empty() || EvaluateConstraint(constraint)) continue;
    if (constraint.ErrorMessage().empty()) DatabaseErrorFmt(SConstraintFailed, {constraint.CustomConstraint()});
    DatabaseError(constraint.ErrorMessage());
  }
}

bool TDataSet::EvaluateConstraint(const TCheckConstraint& constraint) {
  // The base cannot evaluate a constraint and raises. A derived class whose constraints have text
  // must override this.
  DatabaseErrorFmt(SConstraintUnchecked, {constraint.CustomConstraint()}, Name());
}

void TDataSet::EnterKeyState(bool clear) {
  CheckBrowseMode();
  // A buffer just allocated is cleared whatever the caller asked. Later calls with clear false go
  // on with the key values entered before.
  if (keyBuffer_ == nullptr) {
    keyBuffer_ = AllocRecordBuffer();
    clear = true;
  }
  if (clear) std::memset(keyBuffer_, 0, static_cast<size_t>(GetRecordSize() + calcFieldsSize_));
  SetState(TDataSetState::dsSetKey);
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::PostKeyBuffer() {
  // Nothing is written to the data: the key values stay in keyBuffer_, and the dataset goes back
  // to browsing its unchanged window.
  DataEvent(TDataEvent::deCheckBrowseMode);
  SetState(TDataSetState::dsBrowse);
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Post() {
  TRunning operation(*this);
  // Comes first for two reasons: it raises an error outside the editing states, and it collects
  // the links' input, for a key as well as for a record.
  UpdateRecord();
  if (state_ == TDataSetState::dsSetKey) {
    PostKeyBuffer();
    return;
  }
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforePost);
  // Follows BeforePost, whose handler may still fill in missing values.
  CheckRequiredFields();
  // The constraints are checked inside the operation, so a violation goes to OnPostError and a
  // retry checks them again. If it fails for good, the state remains dsEdit or dsInsert.
  CheckOperation(
      [this] {
        CheckConstraints();
        InternalPost();
      },
      OnPostError);
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  operation.Release();
  DoEvent(AfterPost);
}

void TDataSet::Cancel() {
  TRunning operation(*this);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert: {
      DataEvent(TDataEvent::deCheckBrowseMode);
      DoEvent(BeforeCancel);
      // InternalCancel works on the cursor's record, and an event handler may have moved the
      // cursor away.
      UpdateCursorPos();
      InternalCancel();
      SetState(TDataSetState::dsBrowse);
      Resync(0);
      operation.Release();
      DoEvent(AfterCancel);
      break;
    }
    case TDataSetState::dsSetKey:
      PostKeyBuffer();
      break;
    default:
      break;
  }
}

void TDataSet::Delete() {
  TRunning operation(*this);
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    // A record still being inserted is not stored yet, so dropping it is all there is to do,
    // without delete events.
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(SDataSetEmpty, Name());
  // Unlike most operations this one does not post a pending edit: the changed record is about to
  // be deleted.
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(TDataSetState::dsBrowse);
  // The deleted record is gone, so the next one becomes current or, after the last, the prior one.
  // With no record left the window is emptied.
  Resync(0);
  operation.Release();
  DoEvent(AfterDelete);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  TRunning operation(*this);
  CheckBrowseMode();
  DoEvent(BeforeRefresh);
  // The refresh starts with the cursor on the active record, so that Resync can find the place
  // again.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  operation.Release();
  DoEvent(AfterRefresh);
}

void TDataSet::AddRecord(const std::vector<rtl::Variant>& values, bool append) {
  TRunning operation(*this);
  // Holds back display events while the values are set one by one.
  TControlsDisabler disabler(*this);
  if (append) Append();
  else Insert();
  try {
    // Values go by field position, and surplus ones are ignored. A calculated field uses up its
    // value without taking it: if the second of three fields is calculated, the third still gets
    // the third value.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields_.Count()); ++i) {
      TField* field = fields_.Fields(static_cast<int>(i));
      if (field->FieldKind() == TFieldKind::fkData) field->SetAsVariant(values[i]);
    }
    DoEvent(BeforePost);
    CheckRequiredFields();
    CheckConstraints();
    // Called directly and not through CheckOperation, so OnPostError is not asked; on an error the
    // new record is cancelled.
    InternalAddRecord(ActiveBuffer(), append);
  } catch (...) {
    Cancel();
    throw;
  }
  SetState(TDataSetState::dsBrowse);
  Resync(0);
  operation.Release();
  DoEvent(AfterPost);
}

// --- states and buffers of field access

TRecordBuffer TDataSet::GetStateBuffer() {
  // Decides by the state which record field access works on; RunInState depends on this. Null
  // means there is no record, as when browsing an empty dataset.
  switch (state_) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead:
      return recordCount_ > 0 ? ActiveBuffer() : nullptr;
    case TDataSetState::dsSetKey:
      return keyBuffer_;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
      return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
      return calcBuffer_;
    case TDataSetState::dsFilter:
      return filterBuffer_;
    default:
      return nullptr;
  }
}

// Switches the state without telling the links, and holds back their display events by raising the
// disable count. Each call needs its RestoreState.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  // Lowers the count without sending what was held back, unlike EnableControls, as the state is
  // the same as before.
  --disableCount_;
}

void TDataSet::SetState(TDataSetState value) {
  // Setting the same state again neither clears modified_ nor tells the links.
  if (state_ == value) return;
  state_ = value;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  // Datasets with blob fields must override this; the base has no stream to give.
  DatabaseErrorFmt(SBlobStreamMissing, {field.DisplayName()}, Name());
}

const TClassInfo* TDataSet::GetFieldClass(TFieldType type) { return DefaultFieldClass(type); }

namespace {

bool IsDateTimeType(TFieldType type) {
  return type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime;
}

}  // namespace

void TDataSet::DataConvert(TField& field, const void* source, void* dest, bool toNative) {
  if (!IsDateTimeType(field.DataType())) {
    // Other types have the same form on both sides, and memcpy sets no demands on the alignment of
    // the buffers.
    std::memcpy(dest, source, static_cast<size_t>(field.DataSize()));
    return;
  }
  if (toNative) {
    TDateTime value;
    std::memcpy(&value, source, sizeof value);
    rtl::TTimeStamp stamp = rtl::DateTimeToTimeStamp(value);
    // The native forms differ in size: 4 bytes for the day number of a date, 4 for the
    // milliseconds of a time, and 8 for both together as a double counting milliseconds.
    if (field.DataType() == TFieldType::ftDate) std::memcpy(dest, &stamp.Date, 4);
    else if (field.DataType() == TFieldType::ftTime) std::memcpy(dest, &stamp.Time, 4);
    else {
      double msecs = rtl::TimeStampToMSecs(stamp);
      std::memcpy(dest, &msecs, 8);
    }
    return;
  }
  rtl::TTimeStamp stamp{};
  if (field.DataType() == TFieldType::ftDate) {
    std::memcpy(&stamp.Date, source, 4);
  } else if (field.DataType() == TFieldType::ftTime) {
    std::memcpy(&stamp.Time, source, 4);
    // A time has no day of its own. DateDelta stands for day zero of a TDateTime, so noon becomes
    // 0.5.
    stamp.Date = rtl::DateDelta;
  } else {
    double msecs;
    std::memcpy(&msecs, source, 8);
    stamp = rtl::MSecsToTimeStamp(msecs);
  }
  TDateTime value = rtl::TimeStampToDateTime(stamp);
  std::memcpy(dest, &value, sizeof value);
}

bool TDataSet::GetFieldData(TField& field, void* buffer, bool nativeFormat) {
  if (nativeFormat || buffer == nullptr) return GetFieldData(field, buffer);
  // At least 8 bytes, so that a date and time in its native double fits whatever size the field
  // reports.
  std::vector<uint8_t> native(static_cast<size_t>(std::max(field.DataSize(), 8)));
  // Without a value the caller's buffer is left untouched.
  if (!GetFieldData(field, native.data())) return false;
  DataConvert(field, native.data(), buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField& field, const void* buffer, bool nativeFormat) {
  // A null buffer carries no value to convert and is passed on as it is.
  if (nativeFormat || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  std::vector<uint8_t> native(static_cast<size_t>(std::max(field.DataSize(), 8)));
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

// --- filters

void TDataSet::FilterChanged() {
  // The rows in the window were chosen by the old filter, so reading starts again at the first
  // record.
  if (Active()) First();
}

void TDataSet::SetFilterText(const std::string& value) {
  if (value == filterText_) return;
  filterText_ = value;
  // While Filtered is off the text is just kept; switching it on reads the records again.
  if (filtered_) FilterChanged();
}

void TDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  filtered_ = value;
  FilterChanged();
}

void TDataSet::SetFilterOptions(uint8_t value) {
  if (value == filterOptions_) return;
  filterOptions_ = value;
  if (filtered_) FilterChanged();
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
  onFilterRecord_ = value;
  // Function objects cannot be compared, so setting the same handler again also reads the records
  // again.
  if (filtered_) FilterChanged();
}

bool TDataSet::FilterAccepts(TRecordBuffer buffer) {
  bool accept = true;
  // A handler has to be set when this is called. A record that the handler does not judge is
  // accepted, as accept starts as true.
  RunInState(TDataSetState::dsFilter, filterBuffer_, buffer, [&] { onFilterRecord_(*this, accept); });
  return accept;
}

// --- data events

void TDataSet::FieldChanged(TField& field) {
  bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  if (editing) modified_ = true;
  // In these states values are being computed or tested for a temporary record, which is no change
  // to show to the links.
  if (state_ == TDataSetState::dsCalcFields || state_ == TDataSetState::dsFilter ||
      state_ == TDataSetState::dsNewValue)
    return;
  // Only a change to a data field recalculates, so storing a calculated value does not start
  // another round. Without autoCalcFields_ just the lookups are renewed.
  if (editing && field.FieldKind() == TFieldKind::fkData) CalculateFields(ActiveBuffer(), !autoCalcFields_);
  field.Change();
  DataEvent(TDataEvent::deFieldChange, reinterpret_cast<intptr_t>(&field));
}

// Follows the chain from dataset to followed source to that source's dataset. A dataset met twice
// ends the search, so a circle cannot keep it going.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  std::vector<const TDataSet*> seen;
  for (const TDataSet* dataSet = this; dataSet != nullptr;) {
    if (std::find(seen.begin(), seen.end(), dataSet) != seen.end()) return false;
    seen.push_back(dataSet);
    const TDataSource* followed = dataSet->GetDataSource();
    if (followed == nullptr) return false;
    if (followed == source) return true;
    dataSet = followed->DataSet();
  }
  return false;
}

void TDataSet::SendDataEvent(TDataEvent event, intptr_t info) {
  // Goes no further than this dataset: the definitions are marked out of date, to be read anew at
  // the next update.
  if (event == TDataEvent::dePropertyChange) {
    fieldDefs_.SetUpdated(false);
    return;
  }
  // The two excepted events collect or settle pending input, which Post needs even while the
  // display is held back. The others are reduced to two flags.
  if (disableCount_ > 0 && event != TDataEvent::deUpdateRecord && event != TDataEvent::deCheckBrowseMode) {
    if (event == TDataEvent::deUpdateState) disabledStateChange_ = true;
    else disabledChange_ = true;
    return;
  }
  // The usual single source is served without the cost of a copy.
  if (sources_.size() == 1) {
    sources_[0]->DataEvent(event, info);
    return;
  }
  // A copy: a handler may attach or detach sources.
  std::vector<TDataSource*> sources = sources_;
  for (TDataSource* source : sources) source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  // Only the outermost call clears the flags, so a nested one does not lose changes noted before
  // it.
  if (disableCount_++ == 0) {
    disabledChange_ = false;
    disabledStateChange_ = false;
  }
}

void TDataSet::EnableControls() {
  // A surplus call does nothing, and of nested calls only the last sends the held events. However
  // many changes there were, the links get one state event and one change event.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (disabledStateChange_) DataEvent(TDataEvent::deUpdateState);
  if (disabledChange_ || disabledStateChange_) DataEvent(TDataEvent::deDataSetChange);
  disabledChange_ = disabledStateChange_ = false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  sources_.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  UpdateBufferCount();
}

// --- TDataSource

const TClassInfo& TDataSource::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i("TDataSource", &TComponent::StaticClass());
    i.Props.push_back(ComponentProp("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet));
    TPropInfo enabled = OrdProp("Enabled", TPropKind::Bool, &TDataSource::Enabled, &TDataSource::SetEnabled);
    enabled.HasDefault = true;
    enabled.Default = 1;
    i.Props.push_back(std::move(enabled));
    i.NewComponent = [](TComponent* owner) -> TComponent* { return new TDataSource(owner); };
    return i;
  }();
  return info;
}

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Leaves the dataset first, then the links; each link takes itself out of links_ through
  // RemoveLink, which ends the loop.
  SetDataSet(nullptr);
  while (!links_.empty()) links_.back()->SetDataSource(nullptr);
}

bool TDataSource::Reaches(const TDataSet* from, const TDataSet* to, std::vector<const TDataSet*>& seen) {
  if (std::find(seen.begin(), seen.end(), from) != seen.end()) return false;
  seen.push_back(from);
  // Walks from a dataset down to those it drives: its sources, their links and the dataset behind
  // each link.
  for (TDataSource* source : from->sources_)
    for (TDataLink* link : source->links_) {
      TDataSet* next = link->LinkedDataSet();
      if (next != nullptr && (next == to || Reaches(next, to, seen))) return true;
    }
  return false;
}

void TDataSource::SetDataSet(TDataSet* value) {
  if (value == dataSet_) return;
  if (value != nullptr) {
    // The new dataset would drive the datasets of this source's links: none
    // of them may lead back to it.
    std::vector<const TDataSet*> seen;
    for (TDataLink* link : links_) {
      TDataSet* driven = link->LinkedDataSet();
      if (driven != nullptr && (driven == value || Reaches(driven, value, seen)))
        DatabaseError(SCircularDataLink, Name());
    }
  }
  // Nothing was changed up to here, so a refused dataset leaves the source attached as before.
  if (dataSet_) {
    dataSet_->RemoveDataSource(this);
    RemoveFreeNotification(dataSet_);
  }
  dataSet_ = value;
  if (dataSet_) {
    FreeNotification(dataSet_);
    dataSet_->AddDataSource(this);
  }
  // The links come last, when dataSet_ and the buffer count are settled, since they work out their
  // rows from both.
  for (TDataLink* link : links_) link->UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  for (TDataLink* link : links_) link->UpdateState();
}

TDataSetState TDataSource::State() const {
  return dataSet_ && enabled_ ? dataSet_->State() : TDataSetState::dsInactive;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataSet_) SetDataSet(nullptr);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // State changes get through even when the source is disabled, because UpdateState takes enabled_
  // into account itself.
  if (event == TDataEvent::deUpdateState) {
    for (TDataLink* link : std::vector<TDataLink*>(links_)) link->UpdateState();
    return;
  }
  if (!enabled_ || links_.empty()) return;
  if (links_.size() == 1) {
    links_[0]->DataEvent(event, info);
    return;
  }
  // A copy: a handler may attach or detach links.
  for (TDataLink* link : std::vector<TDataLink*>(links_)) link->DataEvent(event, info);
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataSet_) dataSet_->UpdateBufferCount();
}

// --- TDataLink

TDataLink::~TDataLink() {
  if (source_) source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == source_) return;
  if (source_) source_->RemoveLink(this);
  source_ = value;
  if (source_) source_->AddLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  // A link covers at least one row, which is also the smallest window of a dataset.
  if (value < 1) value = 1;
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (TDataSet* ds = DataSet(); ds && ds->Active()) {
    ds->UpdateBufferCount();
    UpdateRange();
  }
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return 0;
  // Counted from the link's own first row: dataset row 7 in a link that starts at row 5 is 2.
  return ds->activeRecord_ - firstRecord_;
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return 0;
  // With 10 rows in the dataset, a link of 5 starting at row 4 has 6 rows ahead of it and reports
  // 5.
  int count = ds->recordCount_ - firstRecord_;
  if (ds->state_ == TDataSetState::dsInsert && count == 0) count = 1;
  return std::clamp(count, 0, bufferCount_);
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!active_ || ds == nullptr) return;
  if (ds->state_ != TDataSetState::dsBrowse && ds->state_ != TDataSetState::dsEdit &&
      ds->state_ != TDataSetState::dsInsert)
    return;
  int row = firstRecord_ + value;
  if (row < 0 || row >= ds->recordCount_) return;
  // Changes which row the fields read, without moving the cursor or sending an event. The cursor
  // follows at the next UpdateCursorPos.
  ds->activeRecord_ = row;
}

bool TDataLink::Edit() {
  if (TDataSet* ds = DataSet(); active_ && ds) {
    ds->Edit();
    // The state is asked afterwards, because an event handler may already have ended the edit.
    return ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert;
  }
  return false;
}

void TDataLink::UpdateRecord() {
  // While the link stores its own input, the field changes this causes must not come back to it as
  // RecordChanged.
  updating_ = true;
  const rtl::TScopeExit updated([this] { updating_ = false; });
  UpdateData();
}

int TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  int old = firstRecord_;
  int count = ds->recordCount_;
  int active = ds->activeRecord_;
  if (active < firstRecord_) firstRecord_ = active;
  // Moves no further than needed to show the active row: with 5 rows from row 0 and active row 7,
  // the link starts at 3, and 3 is returned.
  if (active >= firstRecord_ + bufferCount_) firstRecord_ = active - bufferCount_ + 1;
  // Fill the link's window when the dataset has rows enough.
  if (firstRecord_ + bufferCount_ > count) firstRecord_ = std::max(0, count - bufferCount_);
  if (firstRecord_ > active) firstRecord_ = active;
  if (firstRecord_ < 0) firstRecord_ = 0;
  return firstRecord_ - old;
}

void TDataLink::UpdateState() {
  bool active = source_ && source_->enabled_ && source_->dataSet_ && source_->dataSet_->Active();
  if (active != active_) {
    active_ = active;
    // A link that turns active starts at the top, and UpdateRange then brings the active row into
    // view before ActiveChanged is called.
    firstRecord_ = 0;
    if (active_) UpdateRange();
    ActiveChanged();
  }
  bool editing = active_ && (source_->State() == TDataSetState::dsEdit || source_->State() == TDataSetState::dsInsert ||
                             source_->State() == TDataSetState::dsSetKey);
  // Entering key values counts as editing too. EditingChanged is called on a change only, so going
  // from dsEdit to dsInsert passes unnoticed.
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // UpdateRange uses the dataset without testing it, so an inactive link must not get that far.
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int shift = event == TDataEvent::deDataSetScroll ? static_cast<int>(info) : 0;
      // The rows moved under the link, so its first row follows them. With 3 rows in both and
      // shift 1 it goes from 0 to -1, UpdateRange takes it back to 0 for active row 2, and the
      // link is told it scrolled by 1.
      firstRecord_ -= shift;
      int moved = UpdateRange();
      if (event == TDataEvent::deDataSetChange) DataSetChanged();
      else if (event == TDataEvent::deDataSetScroll) DataSetScrolled(moved);
      else LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deUpdateState:
    case TDataEvent::dePropertyChange:
      break;
  }
}

// --- TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == fieldNames_) return;
  fieldNames_ = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Emptied first, so that a field name that cannot be resolved leaves no fields of the former
  // dataset behind.
  fields_.clear();
  if (!Active()) {
    if (OnMasterDisable) OnMasterDisable();
    return;
  }
  fields_ = DataSet()->GetFieldList(fieldNames_);
  // Null stands for the whole record, so the detail is brought in line as soon as the master is
  // active.
  RecordChanged(nullptr);
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!OnMasterChange || !Active()) return;
  // Changes to master fields that are not named here leave the detail alone.
  if (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) OnMasterChange();
}

void TMasterDataLink::CheckBrowseMode() {
  // The detail's pending edit belongs to the present master record, so it is settled before the
  // master moves on.
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

}  // namespace data
