/*
 * Records key presses through an event filter on the application and hands them out one at a time.
 * eventFilter queues each press with the state of Ctrl, TakeKeyMessage removes the oldest and
 * makes its Ctrl state the current one, and IsKeyDown answers from that state. A caller therefore
 * takes a press first and asks about Ctrl afterwards.
 */
#include "platform/gui/KeySource.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <cstdint>
#include <deque>

#include "platform/WinKeys.h"

namespace gui {

namespace {

constexpr size_t MaxWaiting = 64;

// Virtual-key codes of the keys that have one here; 0 for the others.
uint32_t VirtualKey(int key) {
  // Qt's codes for these keys equal the virtual-key codes, so they pass unchanged: Key_U is 85.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return static_cast<uint32_t>(key);
  switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    default: return 0;
  }
}

bool IsModifierKey(int key) {
  return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_AltGr;
}

class EventKeySource final : public QObject, public win::KeySource {
 public:
  explicit EventKeySource(QCoreApplication& app) : QObject(&app) {
    app.installEventFilter(this);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app.thread()))
      connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { waiting_.clear(); });
    previous_ = win::SetKeySource(this);
  }
  ~EventKeySource() override { win::SetKeySource(previous_); }
  EventKeySource(const EventKeySource&) = delete;
  EventKeySource& operator=(const EventKeySource&) = delete;

  bool TakeKeyMessage(uint32_t& virtualKey) override {
    if (waiting_.empty()) return false;
    virtualKey = waiting_.front().Key;
    // If Ctrl+U is pressed and Ctrl released before the press is taken, 85 still comes out with
    // Ctrl down.
    controlDown_ = waiting_.front().Control;
    waiting_.pop_front();
    return true;
  }

  bool IsKeyDown(uint32_t virtualKey) override { return virtualKey == win::VK_CONTROL && controlDown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A key event goes to the window first and from there to its widgets:
    // it is counted once, at the window.
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
      const auto* key = static_cast<const QKeyEvent*>(event);
      // QKeyEvent::modifiers gives the state just after the event, so pressing Ctrl itself already
      // counts as down and releasing it as up.
      const bool control = key->modifiers().testFlag(Qt::ControlModifier);
      // With no press waiting, Ctrl is as the latest key event has it.
      if (waiting_.empty()) controlDown_ = control;
      if (type == QEvent::KeyPress && !IsModifierKey(key->key())) {
        // When the queue is full the oldest press gives way to the new one.
        if (waiting_.size() == MaxWaiting) waiting_.pop_front();
        // A key without a code is queued as 0 and still counts as a press.
        waiting_.push_back({VirtualKey(key->key()), control});
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  struct Press {
    uint32_t Key;
    bool Control;
  };
  std::deque<Press> waiting_;
  bool controlDown_ = false;
  win::KeySource* previous_ = nullptr;
};

}  // namespace

void InstallKeySource() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // Already there: the engine reads one keyboard per process.
  static QObject* installed = nullptr;
  if (installed != nullptr) return;
  installed = new EventKeySource(*app);
  // The source goes with the application object, its parent; clearing the pointer lets a later
  // application object in the same process get a new source.
  QObject::connect(installed, &QObject::destroyed, [] { installed = nullptr; });
}

}  // namespace gui
