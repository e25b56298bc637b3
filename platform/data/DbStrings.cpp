/*
 * Implements string lists in two layers: TStrings builds the text forms, name lookups and bulk
 * assignment on virtual item operations, and TStringList supplies those over a vector. Reading a
 * text form first collects all items and then hands them to ReplaceItems, which puts them in or
 * restores the former ones. TStringList announces changes through Changing and Changed, which stay
 * silent while the update count is above zero. Searching and sorting go through CompareStrings, so
 * the order of a sorted list depends on the case setting.
 */
#include "platform/data/DbStrings.h"

#include <algorithm>
#include <exception>

#include "platform/CodePages.h"
#include "platform/RtlFormat.h"
#include "platform/data/DbConsts.h"

namespace data {

namespace {

// Characters up to the blank (NUL excluded) separate items.
bool IsSpace(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

char16_t Collated(char c, bool caseSensitive) {
  // Without the cast, a character from 128 up would be negative where char is signed. Case is
  // mapped after widening, so accented letters fold as well.
  const char16_t wide = rtl::AnsiToWideChar(static_cast<unsigned char>(c));
  return caseSensitive ? wide : rtl::WideUpperChar(wide);
}

}  // namespace

// --- TStrings

void TStrings::Put(int index, std::string_view item) {
  // Checked before the update opens, so a bad index raises its error without any change event.
  CheckIndex(index, Count());
  TUpdate update(*this);
  // Removing the last item leaves index equal to Count, so Insert has to accept that position.
  Delete(index);
  Insert(index, item);
}

int TStrings::Add(std::string_view item) {
  const int index = Count();
  Insert(index, item);
  return index;
}

void TStrings::AddStrings(const TStrings& strings) {
  TUpdate update(*this);
  for (int i = 0; i < strings.Count(); ++i) Add(strings.Get(i));
}

void TStrings::Assign(const TStrings& source) {
  // Assigning a list to itself changes nothing and sends no change events.
  if (&source == this) return;
  std::vector<std::string> items;
  for (int i = 0; i < source.Count(); ++i) items.push_back(source.Get(i));
  ReplaceItems(items);
}

// The one update around everything makes the clearing, the adding and a possible restoring count
// as a single change. If an Add throws, for example on a duplicate under dupError, the partly
// filled list is cleared, the saved items go back and the same error continues.
void TStrings::ReplaceItems(const std::vector<std::string>& items) {
  TUpdate update(*this);
  std::vector<std::string> old;
  for (int i = 0; i < Count(); ++i) old.push_back(Get(i));
  try {
    Clear();
    for (const std::string& item : items) Add(item);
  } catch (...) {
    Clear();
    for (const std::string& item : old) Add(item);
    throw;
  }
}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

// newIndex is the item's final position, counted after its removal: moving 0 to 2 in A, B, C, D
// first leaves B, C, D and then gives B, C, A, D.
void TStrings::Move(int currentIndex, int newIndex) {
  if (currentIndex == newIndex) return;
  CheckIndex(currentIndex, Count());
  CheckIndex(newIndex, Count());
  TUpdate update(*this);
  const std::string item = Get(currentIndex);
  Delete(currentIndex);
  Insert(newIndex, item);
}

void TStrings::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  TUpdate update(*this);
  const std::string first = Get(index1);
  Put(index1, Get(index2));
  Put(index2, first);
}

int TStrings::IndexOf(std::string_view item) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), item) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string item = Get(i);
    const size_t equals = item.find('=');
    // Items without "=" are passed over, while "=x" has an empty name and is found by one.
    if (equals != std::string::npos && CompareStrings(std::string_view(item).substr(0, equals), name) == 0)
      return i;
  }
  return -1;
}

std::string TStrings::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      items.emplace_back(text.substr(pos));
      break;
    }
    items.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
    // Only CR followed by LF is taken as one break. "a", CR LF, CR LF, "b" gives three items with
    // an empty one in the middle; LF followed by CR counts as two breaks.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  ReplaceItems(items);
}

std::string TStrings::Delimited(char delimiter, char quote) const {
  // Joined the normal way, one empty item would give an empty text, the same as a list without
  // items. The two quotes read back as one empty item.
  if (Count() == 1 && Get(0).empty()) return std::string(2, quote);
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    const std::string item = Get(i);
    bool quoted = false;
    for (char c : item) {
      if (c == '\0') break;
      if (IsSpace(c) || c == quote || c == delimiter) {
        quoted = true;
        break;
      }
    }
    if (i > 0) text += delimiter;
    if (!quoted) {
      text += item;
      continue;
    }
    text += quote;
    for (char c : item) {
      text += c;
      // Doubling keeps a quote inside the item from ending it on reading: a"b is written as
      // "a""b".
      if (c == quote) text += quote;
    }
    text += quote;
  }
  return text;
}

void TStrings::SetDelimited(std::string_view text, char delimiter, char quote) {
  // The text ends at its first NUL, as the platform reads it.
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  while (pos < text.size()) {
    std::string item;
    if (text[pos] == quote) {
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == quote) {
          // A doubled quote stands for one quote in the item; a single one closes it.
          if (pos + 1 < text.size() && text[pos + 1] == quote) {
            item += quote;
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
    } else {
      // Standing on a delimiter, the scan takes no characters and yields an empty item, which is
      // how "a,,b" becomes three items.
      const size_t start = pos;
      while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != delimiter) ++pos;
      item.assign(text.substr(start, pos - start));
    }
    items.push_back(std::move(item));
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == delimiter) {
      // The outer loop ends after a final delimiter, so the empty last item is added here. This
      // holds only if the delimiter is the very last character: "a," gives two items, but "a, "
      // with a blank after it gives one.
      if (pos + 1 == text.size()) items.emplace_back();
      ++pos;
      while (pos < text.size() && IsSpace(text[pos])) ++pos;
    }
  }
  ReplaceItems(items);
}

std::string TStrings::DelimitedText() const { return Delimited(delimiter_, quoteChar_); }
void TStrings::SetDelimitedText(std::string_view text) { SetDelimited(text, delimiter_, quoteChar_); }
std::string TStrings::CommaText() const { return Delimited(',', '"'); }
void TStrings::SetCommaText(std::string_view text) { SetDelimited(text, ',', '"'); }

std::string TStrings::Names(int index) const {
  const std::string item = Get(index);
  const size_t equals = item.find('=');
  return equals == std::string::npos ? std::string() : item.substr(0, equals);
}

std::string TStrings::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string item(name);
  item += '=';
  item += value;
  if (index < 0)
    Add(item);
  else
    Put(index, item);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string item = Get(index);
  const size_t equals = item.find('=');
  // Splits at the first "=" only, so "a=b=c" has the value "b=c".
  return equals == std::string::npos ? std::string() : item.substr(equals + 1);
}

void TStrings::BeginUpdate() {
  // The state call comes before the count goes up, and in EndUpdate after it comes down, because
  // Changing and Changed send events only at count zero. The other order would silence the
  // outermost pair.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored, so the count cannot go below zero.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = Collated(a[i], caseSensitive_), y = Collated(b[i], caseSensitive_);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text begins the other, the shorter sorts first: "ab" comes before "abc".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

void TStrings::SetUpdateState(bool) {}

void TStrings::CheckIndex(int index, int limit) {
  if (index < 0 || index >= limit) throw EListError(rtl::Format(SListIndexError, {int64_t{index}}));
}

// --- TStringList

std::string TStringList::Get(int index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string_view item) {
  // Writing at a chosen place could break the order on which the binary search in Find relies.
  if (sorted_) throw EListError(SSortedListError);
  CheckIndex(index, Count());
  Changing();
  items_[static_cast<size_t>(index)] = item;
  Changed();
}

void TStringList::Insert(int index, std::string_view item) {
  if (sorted_) throw EListError(SSortedListError);
  // The limit is one more than Count so that inserting at the end is allowed.
  CheckIndex(index, Count() + 1);
  Changing();
  items_.insert(items_.begin() + index, std::string(item));
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count());
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list sends no events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::Add(std::string_view item) {
  int index = Count();
  if (sorted_) {
    if (Find(item, index)) {
      switch (duplicates_) {
        // Returns before Changing, so an ignored duplicate sends no events.
        case TDuplicates::dupIgnore: return index;
        case TDuplicates::dupError: throw EListError(SDuplicateString);
        // Find gives the first equal item; stepping past all of them puts the new one last. Adding
        // b to a, b, b, c starts at 1 and inserts at 3.
        case TDuplicates::dupAccept:
          while (index < Count() && CompareStrings(items_[static_cast<size_t>(index)], item) == 0) ++index;
          break;
      }
    }
  }
  Changing();
  items_.insert(items_.begin() + index, std::string(item));
  Changed();
  return index;
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1, Count());
  CheckIndex(index2, Count());
  Changing();
  std::swap(items_[static_cast<size_t>(index1)], items_[static_cast<size_t>(index2)]);
  Changed();
}

int TStringList::IndexOf(std::string_view item) const {
  if (!sorted_) return TStrings::IndexOf(item);
  int index = 0;
  return Find(item, index) ? index : -1;
}

// Needs items sorted by the current comparison. Items before low are less than item, and those
// from high on are not, so the loop ends at the first item not less. In a, c, c, e a search for c
// narrows high to 2 and 1, then low to 1, and answers true with 1; a search for b also gives 1,
// but false, as the place to insert.
bool TStringList::Find(std::string_view item, int& index) const {
  int low = 0, high = Count();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (CompareStrings(items_[static_cast<size_t>(middle)], item) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  index = low;
  return low < Count() && CompareStrings(items_[static_cast<size_t>(low)], item) == 0;
}

void TStringList::Sort() {
  Changing();
  // Being stable, it keeps the present order of items that differ only in case when case is
  // disregarded.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const std::string& a, const std::string& b) { return CompareStrings(a, b) < 0; });
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (value == sorted_) return;
  // Duplicates already in the list stay, whatever the duplicates setting is. Turning sorting off
  // leaves the order as it is.
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == CaseSensitive()) return;
  // The new setting must be in place before sorting, as Sort compares by it.
  TStrings::SetCaseSensitive(value);
  if (sorted_) Sort();
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(*this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(*this);
}

}  // namespace data
