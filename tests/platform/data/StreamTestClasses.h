// Small classes with published and extra properties of every kind, for the
// tests of components, collections and property streams.
#pragma once

#include <string>
#include <vector>

#include "platform/data/Collections.h"
#include "platform/data/PropertyStreams.h"

namespace streamtest {

enum class Colour { Red, Green, Blue };

class TTestItem : public data::TCollectionItem {
  QLN_DATA_CLASS()
 public:
  explicit TTestItem(data::TCollection* c) : TCollectionItem(c) {}
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& v) {
    caption_ = v;
    Changed(false);
  }
  int Size() const { return size_; }
  void SetSize(int v) { size_ = v; }
  rtl::Variant Value() const { return value_; }
  void SetValue(const rtl::Variant& v) { value_ = v; }
  data::TComponent* Link() const { return link_; }
  void SetLink(data::TComponent* v) { link_ = v; }
  std::string GetDisplayName() const override { return caption_.empty() ? TCollectionItem::GetDisplayName() : caption_; }
  void Assign(const data::TPersistent* source) override;

 private:
  std::string caption_;
  int size_ = 0;
  rtl::Variant value_;
  data::TComponent* link_ = nullptr;
};

// Remembers the Update calls it gets.
class TTestCollection : public data::TOwnedCollection {
  QLN_DATA_CLASS()
 public:
  explicit TTestCollection(data::TPersistent* owner) : TOwnedCollection(owner, TTestItem::StaticClass()) {}
  TTestItem* Item(int i) const { return static_cast<TTestItem*>(Items(i)); }
  std::vector<int> updates;  // -1 for the whole collection, else the item's ID

 protected:
  void Update(data::TCollectionItem* item) override { updates.push_back(item ? item->ID() : -1); }
};

class TTestFont : public data::TPersistent {
  QLN_DATA_CLASS()
 public:
  std::string Face() const { return face_; }
  void SetFace(const std::string& v) { face_ = v; }
  int Height() const { return height_; }
  void SetHeight(int v) { height_ = v; }

 private:
  std::string face_ = "Arial";
  int height_ = 10;
};

// A component with one property of each kind, a password that is never
// stored and an extra property "Extra" written when it is not empty (or
// differs from the ancestor's), like the query's parameter data.
class TTestComponent : public data::TComponent {
  QLN_DATA_CLASS()
 public:
  explicit TTestComponent(data::TComponent* owner) : TComponent(owner), items_(this) {}
  ~TTestComponent() override { Destroying(); }

  int Count() const { return count_; }
  void SetCount(int v) { count_ = v; }
  int64_t Big() const { return big_; }
  void SetBig(int64_t v) { big_ = v; }
  bool Active() const { return active_; }
  void SetActive(bool v) { active_ = v; }
  Colour Colour_() const { return colour_; }
  void SetColour(Colour v) { colour_ = v; }
  int64_t Options() const { return options_; }
  void SetOptions(int64_t v) { options_ = v; }
  double Ratio() const { return ratio_; }
  void SetRatio(double v) { ratio_ = v; }
  std::string Text() const { return text_; }
  void SetText(const std::string& v) { text_ = v; }
  std::u16string Wide() const { return wide_; }
  void SetWide(const std::u16string& v) { wide_ = v; }
  std::string Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  std::vector<std::string> Lines() const { return lines_; }
  void SetLines(const std::vector<std::string>& v) { lines_ = v; }
  TTestCollection* Items() const { return const_cast<TTestCollection*>(&items_); }
  TTestFont* Font() const { return const_cast<TTestFont*>(&font_); }
  data::TComponent* Buddy() const { return buddy_; }
  void SetBuddy(data::TComponent* v) {
    buddy_ = v;
    if (v) v->FreeNotification(this);
  }
  std::vector<std::string> extra;  // the extra property's value
  std::vector<std::string> loadedLog;  // names seen by Loaded
  bool sawReadingInSetter = false;

  void Loaded() override;
  void DefineProperties(data::TFiler& filer) override;
  void Notification(data::TComponent* c, data::TOperation op) override {
    TComponent::Notification(c, op);
    if (op == data::TOperation::opRemove && c == buddy_) buddy_ = nullptr;
  }

 private:
  int count_ = 0;
  int64_t big_ = 0;
  bool active_ = false;
  Colour colour_ = Colour::Red;
  int64_t options_ = 0;
  double ratio_ = 0;
  std::string text_;
  std::u16string wide_;
  std::string password_;
  std::vector<std::string> lines_;
  TTestCollection items_;
  TTestFont font_;
  data::TComponent* buddy_ = nullptr;
};

// Registers the classes above once.
void RegisterTestClasses();

}  // namespace streamtest
