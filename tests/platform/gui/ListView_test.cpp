/*
 * Tests gui::ListView in a window that also holds a line edit. The fixture gives the list three
 * columns and three rows, and the tests then drive it by direct calls, by signals emitted on its
 * header and by mouse events built by hand. Handlers are assigned per test and report back through
 * captured locals. The line edit is there to take the focus away, which is how an edit in the list
 * gets committed.
 */
#include "platform/gui/ListView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "GuiTest.h"
#include "platform/RtlExceptions.h"

namespace {

class ListViewTest : public qlntest::GuiTest {
 protected:
  ListViewTest() {
    auto* layout = new QVBoxLayout(&window);
    list = new gui::ListView(&window);
    other = new QLineEdit(&window);
    layout->addWidget(list);
    layout->addWidget(other);
    list->SetColumns({QStringLiteral("Filename"), QStringLiteral("Size"), QStringLiteral("Time")});
    // The rows start as b, a, C, which matches neither order the sort test expects, so a sort that
    // did nothing would fail there.
    for (const char* name : {"b.txt", "a.txt", "C.txt"})
      list->AddItem({QString::fromLatin1(name), QStringLiteral("1"), QString()});
  }

  QStringList Captions() const {
    QStringList captions;
    for (int i = 0; i < list->Count(); ++i) captions << list->topLevelItem(i)->text(0);
    return captions;
  }

  // Declared ahead of installed, which is built from it, and ahead of window: members die in
  // reverse order, so the widgets go first and script last.
  qlntest::ScriptedDialogs script;
  gui::ScopedDialogService installed{script};
  QWidget window;
  gui::ListView* list;
  QLineEdit* other;
};

TEST_F(ListViewTest, AlphaSortGoesThroughTheCompareHandler) {
  list->AlphaSort();  // without a handler: by character codes
  EXPECT_EQ(Captions(), (QStringList{"C.txt", "a.txt", "b.txt"}));
  list->topLevelItem(2)->setSelected(true);  // b.txt stays selected
  // The negated comparison ignores case and sorts descending: C, b, a. b.txt moves from row 2 to
  // row 1 and must take its selection along.
  list->OnCompare = [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    return -QString::compare(a->text(0), b->text(0), Qt::CaseInsensitive);
  };
  list->AlphaSort();
  EXPECT_EQ(Captions(), (QStringList{"C.txt", "b.txt", "a.txt"}));
  ASSERT_EQ(list->SelCount(), 1);
  EXPECT_EQ(list->Selected()->text(0), QStringLiteral("b.txt"));

  // An exception from the handler has to come out of AlphaSort without losing rows.
  list->OnCompare = [](QTreeWidgetItem*, QTreeWidgetItem*) -> int { throw rtl::Exception("compare"); };
  EXPECT_THROW(list->AlphaSort(), rtl::Exception);
  EXPECT_EQ(list->Count(), 3);
}

TEST_F(ListViewTest, SelectionIsReadInListOrder) {
  // Row 2 is selected before row 0, so a result in order of selection would fail the checks below.
  list->topLevelItem(2)->setSelected(true);
  list->topLevelItem(0)->setSelected(true);
  std::vector<QTreeWidgetItem*> selected = list->SelectedItems();
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0], list->topLevelItem(0));
  EXPECT_EQ(list->Selected(), list->topLevelItem(0));
  list->clearSelection();
  EXPECT_EQ(list->Selected(), nullptr);
  EXPECT_EQ(list->SelCount(), 0);
}

TEST_F(ListViewTest, ColumnClicksReachTheHandler) {
  std::vector<int> clicked;
  list->OnColumnClick = [&](int column) { clicked.push_back(column); };
  emit list->header()->sectionClicked(1);
  emit list->header()->sectionClicked(0);
  EXPECT_EQ(clicked, (std::vector<int>{1, 0}));
}

TEST_F(ListViewTest, DoubleClickDoesNotEditAndEditingTouchesOnlyTheCaption) {
  window.show();
  QApplication::setActiveWindow(&window);
  list->setFocus();
  qlntest::ProcessEvents();
  int doubleClicks = 0;
  list->OnDblClick = [&] { ++doubleClicks; };
  QTreeWidgetItem* item = list->topLevelItem(0);
  QPoint at = list->visualItemRect(item).center();
  // A double click arrives as press, release, double click, release. For a release the set of held
  // buttons is empty, because it describes the state after the event.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &event);
  }
  EXPECT_EQ(doubleClicks, 1);
  // An open editor is a QLineEdit child of the viewport, so finding none means that no edit began.
  EXPECT_EQ(list->viewport()->findChild<QLineEdit*>(), nullptr);

  std::vector<QString> seen;
  list->OnEdited = [&](QTreeWidgetItem*, QString& text) { seen.push_back(text); };
  list->clearSelection();
  item->setSelected(true);
  list->setCurrentItem(item, 2);  // the row was clicked in the time column
  ASSERT_TRUE(list->EditSelected());
  auto* editor = list->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), item->text(0));
  editor->setText(QStringLiteral("z.txt"));
  // Losing the focus commits the text, and OnEdited must see it exactly once.
  other->setFocus();
  qlntest::ProcessEvents();
  EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("z.txt")});
  EXPECT_EQ(item->text(0), QStringLiteral("z.txt"));
  EXPECT_EQ(item->text(1), QStringLiteral("1"));

  list->SetReadOnly(true);
  EXPECT_FALSE(list->EditSelected());
}

}  // namespace
