// A designer for tests of design-time code: it records what the code asks
// of it (Modified notices, components made, selections) and places icons
// where a test says. CreateComponent makes the component through its
// class's description, names it as a host does ("QlnDatabase1" for
// TQlnDatabase) and remembers its position; FailCreate makes it answer
// nullptr, ThrowOnCreate makes it raise. DeleteComponent records the
// component, forgets its position and frees it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/RtlExceptions.h"
#include "platform/gui/DesignIntf.h"

namespace qlntest {

class RecordingDesigner : public gui::IDesigner {
 public:
  struct Created {
    const data::TClassInfo* Class = nullptr;
    data::TComponent* Owner = nullptr;
    data::TComponent* Component = nullptr;
    int Left = 0, Top = 0, Width = 0, Height = 0;
  };

  explicit RecordingDesigner(data::TComponent* root) : root_(root) {}

  data::TComponent* Root() const override { return root_; }
  void Modified() override { ++ModifiedCount; }

  [[nodiscard]] data::TComponent* CreateComponent(const data::TClassInfo& componentClass, data::TComponent* owner,
                                                  int left, int top, int width, int height) override {
    if (ThrowOnCreate) throw rtl::Exception("The component could not be created");
    if (FailCreate || !componentClass.NewComponent) return nullptr;
    data::TComponent* component = componentClass.NewComponent(owner);
    std::string base = componentClass.Name.size() > 1 && componentClass.Name[0] == 'T' ? componentClass.Name.substr(1)
                                                                                      : componentClass.Name;
    for (int n = 1;; ++n) {
      const std::string name = base + std::to_string(n);
      if (owner == nullptr || owner->FindComponent(name) == nullptr) {
        component->SetName(name);
        break;
      }
    }
    created.push_back({&componentClass, owner, component, left, top, width, height});
    positions_[component] = {left, top};
    return component;
  }

  void DeleteComponent(data::TComponent* component) override {
    deleted.push_back(component);
    positions_.erase(component);
    delete component;
  }

  void SelectComponent(data::TComponent* component) override { selections.push_back(component); }

  TPosition ComponentPosition(const data::TComponent& component) const override {
    auto it = positions_.find(&component);
    return it == positions_.end() ? TPosition{} : it->second;
  }
  void Place(const data::TComponent& component, int left, int top) { positions_[&component] = {left, top}; }

  int ModifiedCount = 0;
  bool FailCreate = false;
  bool ThrowOnCreate = false;
  std::vector<Created> created;
  std::vector<data::TComponent*> selections;
  // The components DeleteComponent freed (compare the addresses only).
  std::vector<data::TComponent*> deleted;

 private:
  data::TComponent* root_;
  std::map<const data::TComponent*, TPosition> positions_;
};

}  // namespace qlntest
