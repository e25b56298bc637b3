// Actions and action lists with the component library's update rules.
//
// An Action is a QAction (so menus and tool bars show it) whose OnExecute
// runs under Guard. Its ActionList decides enabling in OnUpdate, which runs
// - when the application becomes idle after user input (mouse, keys, focus,
//   window activation) and after every action that ran,
// - before a menu built with Menus.h opens,
// - and, as in the component library, right before an action executes:
//   Execute first brings the enabling up to date and runs OnExecute only
//   when the action is then enabled, so a stale tool button can never run
//   an action whose rule forbids it.
// Actions carry their component name as object name.
#pragma once

#include <QAction>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace gui {

class ActionList;

class Action : public QAction {
 public:
  // Owned by list; caption may hold "&" for the accelerator.
  Action(ActionList& list, const QString& name, const QString& caption);

  std::function<void()> OnExecute;

  // Update rules, then OnExecute under Guard when enabled. True when
  // OnExecute ran (also when it ended by an exception that was shown).
  bool Execute();

 private:
  ActionList& list_;
};

class ActionList : public QObject {
 public:
  explicit ActionList(QObject* owner);
  ~ActionList() override;

  // The enabling rules; runs under Guard.
  std::function<void()> OnUpdate;

  void UpdateActions();
  // Runs UpdateActions once the event queue is empty; calls in between
  // fold into one.
  void ScheduleUpdate();
  // UpdateActions of every action list alive.
  static void UpdateAll();

  const std::vector<Action*>& Actions() const { return actions_; }
  Action* Find(const QString& name) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class Action;
  std::vector<Action*> actions_;
  bool updatePending_ = false;
};

}  // namespace gui
