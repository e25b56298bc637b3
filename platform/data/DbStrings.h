// String lists: TStrings (the list interface with its text forms) and
// TStringList (a list in memory, optionally sorted, with change events).
// Items are Windows-1252 text.
//
// Text forms, as the platform has them:
// - Text: every item followed by CR LF. Assigning splits at CR LF, LF or
//   CR; a final line break makes no empty last item.
// - DelimitedText (CommaText: delimiter "," and quote '"'): writing quotes
//   an item that holds a character up to and including the blank (control
//   characters too), the quote or the delimiter: the item is put in quotes
//   with its quotes doubled ("New York" -> "\"New York\""); items are
//   joined by the delimiter; a list of one empty item is written as two
//   quotes, an empty list as "". Reading skips characters up to the blank,
//   takes an item in quotes (a doubled quote is one quote; the item runs to
//   the closing quote or the end) or else up to a blank, control character
//   or the delimiter, then skips blanks and one delimiter; a delimiter at
//   the very end adds an empty item, as does a delimiter right after
//   another. The list (New York, Boston) is written "New York",Boston and
//   read back as two items; the text New York,Boston reads as three.
//   A NUL character ends the text on reading and ends the scan for
//   characters to quote on writing.
// - Names and values: an item "name=value" has the name before its first
//   "=" (none without "="); Values looks the name up by the list's
//   comparison; assigning an empty value deletes the item, a value to an
//   absent name adds "name=value".
//
// Comparisons (IndexOf, IndexOfName, sorting, Find): Windows-1252
// characters compared by their Unicode code points; without regard to case
// (Unicode's simple upper-case mapping) unless the list is case-sensitive.
//
// Change events (TStringList): every change of the items calls OnChanging
// before and OnChange after it, unless an update is open. BeginUpdate and
// EndUpdate nest; the outermost BeginUpdate calls OnChanging once and the
// outermost EndUpdate calls OnChange once, whether anything changed in
// between or not.
//
// Assigning the whole list (Text, DelimitedText, CommaText, Assign) is all
// or nothing: when an item is refused (a sorted list without duplicates)
// the list gets its former items back and the error goes on.
//
// Index errors raise rtl::EListError "List index out of bounds (<index>)".
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RtlExceptions.h"
#include "platform/ScopeExit.h"

namespace data {

using rtl::EListError;

class TStrings {
 public:
  virtual ~TStrings() = default;

  virtual int Count() const = 0;
  // The item at index (0..Count - 1).
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, std::string_view item);
  virtual void Insert(int index, std::string_view item) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  // Adds at the end (a sorted list: at the item's place); answers the index.
  virtual int Add(std::string_view item);
  void Append(std::string_view item) { Add(item); }
  void AddStrings(const TStrings& strings);
  // Becomes a copy of source, inside one update.
  virtual void Assign(const TStrings& source);
  // The same items in the same order (compared exactly).
  bool Equals(const TStrings& other) const;
  void Move(int currentIndex, int newIndex);
  virtual void Exchange(int index1, int index2);

  // The first index of item by the list's comparison, -1 when absent.
  virtual int IndexOf(std::string_view item) const;
  // The first index of an item "name=..." by the list's comparison.
  int IndexOfName(std::string_view name) const;

  std::string Text() const;
  virtual void SetText(std::string_view text);
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char delimiter) { delimiter_ = delimiter; }
  char QuoteChar() const { return quoteChar_; }
  void SetQuoteChar(char quote) { quoteChar_ = quote; }

  std::string Names(int index) const;
  // The value of the item with that name ("" when absent).
  std::string Values(std::string_view name) const;
  void SetValues(std::string_view name, std::string_view value);
  // The part after the first "=" of the item at index.
  std::string ValueFromIndex(int index) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // BeginUpdate for its lifetime: the update ends when it goes, also when
  // an exception leaves the scope (what the change event raises then is
  // dropped, as the exception under way goes on).
  class TUpdate {
   public:
    explicit TUpdate(TStrings& strings) : end_((strings.BeginUpdate(), TEnd{&strings})) {}

   private:
    struct TEnd {
      TStrings* strings;
      void operator()() const { strings->EndUpdate(); }
    };
    rtl::TScopeExit<TEnd> end_;
  };

  // Whether items compare with regard to case (default: not).
  bool CaseSensitive() const { return caseSensitive_; }
  virtual void SetCaseSensitive(bool value) { caseSensitive_ = value; }

  // The list's comparison: below 0, 0 or above 0.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

 protected:
  // Called by the outermost BeginUpdate (true) and EndUpdate (false).
  virtual void SetUpdateState(bool updating);
  // Raises EListError for an index outside 0..limit - 1.
  static void CheckIndex(int index, int limit);

 private:
  // Replaces all items, restoring the former ones when an Add fails.
  void ReplaceItems(const std::vector<std::string>& items);
  std::string Delimited(char delimiter, char quote) const;
  void SetDelimited(std::string_view text, char delimiter, char quote);

  int updateCount_ = 0;
  char delimiter_ = ',';
  char quoteChar_ = '"';
  bool caseSensitive_ = false;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  using TNotifyEvent = std::function<void(TStrings& sender)>;

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  // A sorted list refuses Put and Insert with EListError "Operation not
  // allowed on sorted list".
  void Put(int index, std::string_view item) override;
  void Insert(int index, std::string_view item) override;
  void Delete(int index) override;
  void Clear() override;
  // In a sorted list the item goes to its place; an equal item already
  // there is kept alone (dupIgnore, answering its index), refused
  // (dupError: EListError "String list does not allow duplicates") or
  // added after it (dupAccept).
  int Add(std::string_view item) override;
  void Exchange(int index1, int index2) override;
  int IndexOf(std::string_view item) const override;

  // Binary search of a sorted list: whether an equal item is there, and
  // the index of the first equal item or where the item would go.
  [[nodiscard]] bool Find(std::string_view item, int& index) const;
  // Sorts by the list's comparison (stable).
  void Sort();
  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }
  // A sorted list sorts again when the comparison changes.
  void SetCaseSensitive(bool value) override;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  void Changing();
  void Changed();

 private:
  std::vector<std::string> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

}  // namespace data
