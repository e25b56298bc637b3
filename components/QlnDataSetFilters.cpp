// The dataset's filters: the filter properties and installing the filter
// (a condition translated by TFilterParser, keywords of a full-text index)
// in the engine.
#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnFilterParser.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/CodePages.h"

namespace QlnDataSet {

using QlnEngineCalls::Engine;

// ===== The dataset's filter =====

void TQlnDataSet::FirstWhenFiltered() {
  // Keeps the filter properties and the filter installed in the engine in step. On an open dataset
  // a setter requires browse mode and, while filtering is on, hands the new value to SetFilterData
  // before storing it, so a failure leaves the old property. While filtering is off the change
  // just clears filterValid_, and SetFiltered installs the filter when it is switched on.
  // SetKeywordFilter is the other way to install one, by marking the records a full-text search
  // finds.
  if (Active() && Filtered()) First();
}

void TQlnDataSet::SetFilterText(const std::string& value) { SetFilterW(rtl::AnsiToWide(value)); }

void TQlnDataSet::SetFilterW(const std::u16string& value) {
  if (value == filterW_) return;
  if (Active()) {
    CheckBrowseMode();
    // Cleared before the attempt: if SetFilterData raises, the old text stays in filterW_ and is
    // installed anew the next time filtering is switched on.
    filterValid_ = false;
    if (Filtered()) SetFilterData(value, WordFilter(), FilterOptions());
  }
  filterW_ = value;
  // The framework keeps the narrow text; it goes to the first record when
  // that text changes.
  const std::string narrow = rtl::WideToAnsi(value);
  // Two different wide texts can give the same narrow text, for instance when they differ in
  // characters the code page lacks. The base then sees no change, and the move to the first record
  // has to be made here.
  const bool narrowChanged = narrow != Filter();
  TDataSet::SetFilterText(narrow);
  if (!narrowChanged) FirstWhenFiltered();
}

void TQlnDataSet::SetWordFilter(const std::string& value) {
  if (value == wordFilter_) return;
  if (Active()) {
    CheckBrowseMode();
    if (Filtered()) SetFilterData(filterW_, value, FilterOptions());
    else filterValid_ = false;
  }
  wordFilter_ = value;
  FirstWhenFiltered();
}

void TQlnDataSet::SetFilterOptions(uint8_t value) {
  if (value == FilterOptions()) return;
  if (Active()) {
    CheckBrowseMode();
    if (Filtered()) SetFilterData(filterW_, WordFilter(), value);
    else filterValid_ = false;
  }
  TDataSet::SetFilterOptions(value);
}

void TQlnDataSet::SetFiltered(bool value) {
  if (Active()) {
    CheckBrowseMode();
    if (value) {
      // Filtered() is still false when filtering is being switched on, so UpdateFilter installs
      // the condition without activating it; the next line does that, and leaves the engine's
      // filter off when both texts are empty.
      if (!filterValid_) UpdateFilter();
      if (!filterW_.empty() || !WordFilter().empty()) ActivateEngineFilter(true);
    } else {
      ActivateEngineFilter(false);
    }
  }
  if (value != Filtered()) TDataSet::SetFiltered(value);
  else if (Active()) First();
}

void TQlnDataSet::SetOnFilterRecord(const data::TFilterRecordEvent& value) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(value);
}

void TQlnDataSet::UpdateFilter() { SetFilterData(filterW_, WordFilter(), FilterOptions()); }

void TQlnDataSet::ActivateEngineFilter(bool active) {
  // engineFilterActive_ mirrors the engine's state and changes after a successful call, so
  // repeated requests cost nothing and a failed one can be repeated.
  if (active == engineFilterActive_) return;
  const int16_t r = Engine().QlnTableActivateFilter(handle_, active ? 1 : 0);
  if (r < 0) EngineError(QlnConsts::SSettingFilter, r);
  engineFilterActive_ = active;
}

void TQlnDataSet::SetFilterData(const std::u16string& filter, const std::string& wordFilter, uint8_t options) {
  TFilterParser parser(FieldDefsQln());
  // Translated before the engine's filter is touched, so an exception from the parser leaves the
  // installed filter as it was.
  const std::u16string condition = parser.Parse(filter);
  // The partial flag is the inverse of its option: options 0 gives ADD and PARTIAL, while
  // foCaseInsensitive with foNoPartialCompare gives ADD and IGNORE_CASE.
  const int16_t flags =
      static_cast<int16_t>(QLN_MODE_ADD | ((options & data::foCaseInsensitive) != 0 ? QLN_MODE_IGNORE_CASE : 0) |
                           ((options & data::foNoPartialCompare) != 0 ? 0 : QLN_MODE_PARTIAL));
  if (Filtered()) ActivateEngineFilter(false);
  int16_t r = 0;
  if (!filter.empty()) {
    const std::u16string text = condition + u'\0';
    r = Engine().QlnTableSetFilter(handle_, reinterpret_cast<const uint16_t*>(text.c_str()), flags);
    if (r >= 0) engineFilter_ = condition;
  } else {
    engineFilter_.clear();
  }
  // The filter goes back on before a failure of QlnTableSetFilter is raised, so the engine's state
  // still agrees with Filtered(). filterValid_ is set only after that check.
  if (Filtered() && (!filter.empty() || !wordFilter.empty())) ActivateEngineFilter(true);
  if (r < 0) EngineError(QlnConsts::SSettingFilter, r);
  filterValid_ = true;
}

void TQlnDataSet::SetKeywordFilter(TQlnDataSet* fullTextTable, int16_t relationHandle, int16_t keywordRelationHandle,
                                   const std::string& keywordTableName, const std::u16string& filter,
                                   const std::string& wordFilter) {
  if (fullTextTable == nullptr || !fullTextTable->Active()) data::DatabaseError(QlnConsts::SFullTextTableClosed, Name());
  const auto& engine = Engine();
  char field[256] = {};
  const int16_t found = engine.QlnRltnFullTextIndexGetRelationNames(relationHandle, keywordRelationHandle, field, 255);
  // No relation column leads to the keyword table: the engine answers an
  // empty name, which must not go on as one.
  std::string relationField = found < 0 ? std::string() : std::string(field);
  // The answer can be a list separated by commas, of which the first name is taken: "A,B" gives
  // "A", and a text without a comma stays whole.
  relationField = relationField.substr(0, relationField.find(','));
  if (relationField.empty()) data::DatabaseError(QlnConsts::SFullTextTableNotLinked, Name());
  char relationTable[45] = {};
  if (const int16_t r = engine.QlnRltnGetRelationTableName(relationHandle, relationField.c_str(), relationTable, 44);
      r < 0)
    EngineError(QlnConsts::SSettingFilter, r);
  // One zero ends the name and the next one the list, so the engine reads a list of one table.
  const std::string linkTables = std::string(relationTable) + '\0' + '\0';
  const std::u16string condition = rtl::AnsiToWide(wordFilter) + u'\0';
  static constexpr char16_t extraWordChars[] = u"_0123456789";
  TFullTextSearch search{};
  // The search record holds bare pointers into keywordTableName, linkTables and condition, which
  // must stay alive and unchanged until the engine call returns.
  search.KeywordTable = keywordTableName.c_str();
  search.LinkTables = linkTables.c_str();
  search.Condition = reinterpret_cast<const uint16_t*>(condition.c_str());
  search.ExtraWordChars = reinterpret_cast<const uint16_t*>(extraWordChars);
  search.Operators = nullptr;
  search.WeightMask = 0;
  int32_t r = 0;
  {
    // The filter is installed by setters and opens whose callers go on
    // with the dataset: held only.
    TQlnBusyScope busy(this, this, false);
    // The last argument is 1 when there is an ordinary filter besides the keywords, else 0.
    r = EngineCall(engine.QlnTableMarkFullText, handle_, &search, static_cast<uint8_t>(filter.empty() ? 0 : 1),
                   &ProgressFunc);
  }
  if (r < 0) EngineError(QlnConsts::SSettingFilter, r);
  filterValid_ = true;
}

}  // namespace QlnDataSet
