/*
 * Tests gui::TreeView on a chain of three nodes, a.qlnd over dir1 over dir2, next to a line edit
 * that can take the focus. The tests cover the order of the selection events, node images, the
 * focus reasons that count as entering, and the ways an edit can end. Edits that are committed go
 * through EditAndLeave, which opens the editor, types and moves the focus away; the Escape test
 * drives the editor itself.
 */
#include "platform/gui/TreeView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "GuiTest.h"
#include "platform/RtlExceptions.h"

namespace {

class TreeViewTest : public qlntest::GuiTest {
 protected:
  TreeViewTest() {
    auto* layout = new QVBoxLayout(&window);
    tree = new gui::TreeView(&window);
    other = new QLineEdit(&window);
    layout->addWidget(tree);
    layout->addWidget(other);
    root = tree->AddChild(nullptr, QStringLiteral("a.qlnd"));
    dir1 = tree->AddChild(root, QStringLiteral("dir1"));
    dir2 = tree->AddChild(dir1, QStringLiteral("dir2"));
    tree->expandAll();
  }

  // Opens the editor on the selected node, types text and leaves the tree.
  void EditAndLeave(const QString& text) {
    // Qt delivers focus changes to widgets of the active window, so the window is shown and
    // activated before the edit starts; otherwise the later focus change could not commit it.
    window.show();
    QApplication::setActiveWindow(&window);
    tree->setFocus();
    qlntest::ProcessEvents();
    // A failed ASSERT returns from this helper only; the calling test records the failure and runs
    // on.
    ASSERT_TRUE(tree->EditSelected());
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    other->setFocus();  // leaving the control commits the edit
    qlntest::ProcessEvents();
  }

  // Has to outlive installed, which is built from it, and so is declared first.
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  QWidget window;
  gui::TreeView* tree;
  QLineEdit* other;
  QTreeWidgetItem* root;
  QTreeWidgetItem* dir1;
  QTreeWidgetItem* dir2;
};

TEST_F(TreeViewTest, ChangesInCodeFireChangingThenChange) {
  std::vector<std::string> log;
  auto name = [](QTreeWidgetItem* node) { return node ? node->text(0).toStdString() : std::string("nil"); };
  // While OnChanging runs, Selected() must still give the old node and the argument the new one;
  // in OnChange both must be the new one. The log writes down both, with nil for no node.
  tree->OnChanging = [&](QTreeWidgetItem* node) {
    log.push_back("changing " + name(tree->Selected()) + "->" + name(node));
  };
  tree->OnChange = [&](QTreeWidgetItem* node) { log.push_back("change " + name(node) + " " + name(tree->Selected())); };
  tree->SetSelected(root);
  tree->SetSelected(dir2);
  tree->SetSelected(dir2);  // no change, no event
  tree->DeleteNode(dir1);   // the selection lies inside: the parent first
  tree->clear();
  // Five calls give four pairs of events, as selecting dir2 again adds none. Deleting dir1 moves
  // the selection from dir2 to a.qlnd, and clear then moves it to nil.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "changing nil->a.qlnd", "change a.qlnd a.qlnd",
                     "changing a.qlnd->dir2", "change dir2 dir2",
                     "changing dir2->a.qlnd", "change a.qlnd a.qlnd",
                     "changing a.qlnd->nil", "change nil nil"}));
}

TEST_F(TreeViewTest, ImagesAndEnterFollowTheRules) {
  EXPECT_EQ(gui::TreeView::ImageIndex(dir1), 0);
  gui::TreeView::SetImageIndex(dir1, 1);
  EXPECT_EQ(gui::TreeView::ImageIndex(dir1), 1);
  EXPECT_FALSE(dir1->icon(0).isNull());

  int enters = 0;
  tree->OnEnter = [&] { ++enters; };
  for (Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::TabFocusReason, Qt::ActiveWindowFocusReason,
                                 Qt::PopupFocusReason, Qt::OtherFocusReason}) {
    // The event goes straight to the tree, so the reason can be chosen freely and no window has to
    // be shown.
    QFocusEvent in(QEvent::FocusIn, reason);
    QCoreApplication::sendEvent(tree, &in);
  }
  EXPECT_EQ(enters, 3);  // not for window activation nor a closing menu
}

TEST_F(TreeViewTest, EditedSeesTheNewTextAndDecidesWhatStays) {
  tree->SetSelected(dir1);
  std::vector<QString> seen;
  // The handler runs before the node changes, so node->text(0) is still the old caption. Assigning
  // it to text, which is passed by reference, keeps that caption: "refused" leaves "renamed" in
  // place.
  tree->OnEdited = [&](QTreeWidgetItem* node, QString& text) {
    EXPECT_EQ(node, dir1);
    seen.push_back(text);
    if (text == QStringLiteral("refused")) text = node->text(0);
    if (text == QStringLiteral("raise")) throw rtl::Exception("Cannot rename");
  };
  EditAndLeave(QStringLiteral("renamed"));
  EXPECT_EQ(dir1->text(0), QStringLiteral("renamed"));
  EditAndLeave(QStringLiteral("refused"));
  EXPECT_EQ(dir1->text(0), QStringLiteral("renamed"));
  EditAndLeave(QStringLiteral("raise"));
  EXPECT_EQ(dir1->text(0), QStringLiteral("renamed"));
  // The exception ends as one message box, answered by script, with a full stop added to its text.
  EXPECT_EQ(script.MessageTexts(), QStringList{QStringLiteral("Cannot rename.")});
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("renamed"), QStringLiteral("refused"),
                                        QStringLiteral("raise")}));
}

TEST_F(TreeViewTest, EscapeDropsTheEditAndReadOnlyForbidsIt) {
  tree->SetSelected(dir1);
  int edited = 0;
  tree->OnEdited = [&](QTreeWidgetItem*, QString&) { ++edited; };
  window.show();
  tree->setFocus();
  ASSERT_TRUE(tree->EditSelected());
  auto* editor = tree->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("dropped"));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(editor, &escape);
  qlntest::ProcessEvents();
  // A dropped edit must not reach OnEdited at all, whereas a refused one does and is turned down
  // there.
  EXPECT_EQ(edited, 0);
  EXPECT_EQ(dir1->text(0), QStringLiteral("dir1"));

  tree->SetReadOnly(true);
  EXPECT_FALSE(tree->EditSelected());
}

}  // namespace
