/*
 * Checks that actions bring their enabled state up to date before they run, and that exceptions
 * from their handlers end as messages. The list's OnUpdate is the common path: it runs within
 * Execute and trigger, at idle time after user input, and when a filled menu is about to show.
 * Messages go to the scripted dialogs, so no test waits for a user.
 */
#include "platform/gui/Actions.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

#include "GuiTest.h"
#include "platform/RtlExceptions.h"
#include "platform/gui/Menus.h"

namespace {

class ActionsTest : public qlntest::GuiTest {
 protected:
  // Declared before the service that refers to it, so it is built first and outlives it.
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  QWidget owner;
};

TEST_F(ActionsTest, ExecuteBringsTheEnablingUpToDateFirst) {
  gui::ActionList list(&owner);
  gui::Action action(list, QStringLiteral("ActPaste"), QStringLiteral("Paste"));
  bool allowed = false;
  int updates = 0, runs = 0;
  list.OnUpdate = [&] {
    ++updates;
    action.setEnabled(allowed);
  };
  action.OnExecute = [&] { ++runs; };
  action.setEnabled(true);  // stale: the rule forbids it
  // OnUpdate runs first and disables the action, so Execute returns false without reaching
  // OnExecute.
  EXPECT_FALSE(action.Execute());
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(action.isEnabled());
  allowed = true;
  EXPECT_TRUE(action.Execute());
  EXPECT_EQ(runs, 1);
  action.trigger();  // a menu entry or tool button
  EXPECT_EQ(runs, 2);
  // Two Execute calls and one trigger make three updates; the refused call counts as well.
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(list.Find(QStringLiteral("ActPaste")), &action);
  EXPECT_EQ(action.objectName(), QStringLiteral("ActPaste"));
}

TEST_F(ActionsTest, AnExceptionOfAnActionIsShown) {
  gui::ActionList list(&owner);
  gui::Action action(list, QStringLiteral("ActOpen"), QStringLiteral("&Open..."));
  action.OnExecute = [] { throw rtl::EInOutError("File a.qlnd is not a valid Veltric Compound file."); };
  // True says that the action was run, not that its handler succeeded: the exception has already
  // become a message.
  EXPECT_TRUE(action.Execute());
  EXPECT_EQ(script.MessageTexts(),
            QStringList{QStringLiteral("File a.qlnd is not a valid Veltric Compound file.")});
  list.OnUpdate = [] { throw rtl::Exception("in update"); };
  list.UpdateActions();
  EXPECT_EQ(script.Messages.size(), 2u);
}

TEST_F(ActionsTest, UserInputAndMenusUpdateTheActions) {
  gui::ActionList list(&owner);
  gui::Action action(list, QStringLiteral("ActCut"), QStringLiteral("Cut"));
  int updates = 0;
  list.OnUpdate = [&] { ++updates; };
  qlntest::ProcessEvents();
  // Updates still pending from the set-up are run first, so the count covers just the key events
  // below.
  updates = 0;

  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(&owner, &release);
  QCoreApplication::sendEvent(&owner, &release);
  EXPECT_EQ(updates, 0);  // at idle time, once
  qlntest::ProcessEvents();
  EXPECT_EQ(updates, 1);

  QMenu menu;
  gui::FillMenu(menu, {&action, gui::MenuEntry::Separator(),
                       gui::MenuEntry::SubMenu(QStringLiteral("&Add"), {&action})});
  ASSERT_EQ(menu.actions().size(), 3);
  EXPECT_TRUE(menu.actions()[1]->isSeparator());
  EXPECT_EQ(menu.actions()[2]->text(), QStringLiteral("&Add"));
  emit menu.aboutToShow();
  EXPECT_EQ(updates, 2);
}

}  // namespace
