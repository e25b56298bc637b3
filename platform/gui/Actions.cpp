/*
 * Keeps the enabled state of actions current: input events seen by a filter on the application and
 * actions that ran both lead to ScheduleUpdate, which defers OnUpdate through a zero timer. A list
 * enters a process-wide vector when constructed and leaves it when destroyed, which is how
 * UpdateAll reaches it.
 */
#include "platform/gui/Actions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>

#include "platform/gui/Application.h"

namespace gui {

namespace {
std::vector<ActionList*>& LiveLists() {
  static std::vector<ActionList*> lists;
  return lists;
}
}  // namespace

Action::Action(ActionList& list, const QString& name, const QString& caption)
    : QAction(caption, &list), list_(list) {
  setObjectName(name);
  list.actions_.push_back(this);
  connect(this, &QAction::triggered, this, [this] { Execute(); });
}

bool Action::Execute() {
  list_.UpdateActions();
  if (!isEnabled() || !OnExecute) return false;
  Guard(OnExecute);
  list_.ScheduleUpdate();
  return true;
}

ActionList::ActionList(QObject* owner) : QObject(owner) {
  LiveLists().push_back(this);
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
}

ActionList::~ActionList() {
  auto& lists = LiveLists();
  lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
}

void ActionList::UpdateActions() {
  // Cleared before OnUpdate runs, so a request made by the handler itself is queued again instead
  // of being lost. A direct call also turns a timer already waiting into a no-op.
  updatePending_ = false;
  if (OnUpdate) Guard(OnUpdate);
}

void ActionList::ScheduleUpdate() {
  if (updatePending_) return;
  updatePending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (updatePending_) UpdateActions();
  });
}

void ActionList::UpdateAll() {
  // A copy: an update handler may create or free lists.
  std::vector<ActionList*> lists = LiveLists();
  for (ActionList* list : lists) list->UpdateActions();
}

Action* ActionList::Find(const QString& name) const {
  for (Action* action : actions_)
    if (action->objectName() == name) return action;
  return nullptr;
}

// Only observes: the base class's answer is returned, so the event still reaches its receiver.
bool ActionList::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
      ScheduleUpdate();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace gui
