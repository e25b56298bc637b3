// The viewer's main window over real databases in a temporary directory:
// the sample shop database that the program makesample writes (Customers,
// Products, Orders with link columns; see samples/makesample.c), made
// afresh for each test.
#pragma once

#include <QProcess>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GuiTest.h"
#include "QuillonViewerFrm.h"
#include "TempDir.h"
#include "platform/gui/Application.h"

namespace viewertest {

// The scripted user, who may also act while a message box is shown.
class ViewerDialogs : public qlntest::ScriptedDialogs {
 public:
  std::function<void()> WhileMessageShown;
  int MessageBox(const gui::MessageBoxRequest& request) override {
    if (WhileMessageShown) WhileMessageShown();
    return ScriptedDialogs::MessageBox(request);
  }
};

// The window's child of that object name (widgets, menus and actions),
// as the user meets them.
template <class T>
T* Named(const QObject& form, const char* name) {
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

class ViewerFormTest : public qlntest::GuiTest {
 protected:
  ViewerFormTest() {
    gui::SetExeName(QString::fromStdString(dir.File("QuillonViewer")));
    gui::SetApplicationTitle(QStringLiteral("Quillon Viewer"));
  }
  ~ViewerFormTest() override {
    gui::SetExeName(QString());
    gui::SetApplicationTitle(QString());
  }

  // Writes the sample shop database into directory name of the temporary
  // directory; answers its path.
  std::string MakeShop(const std::string& name = "shop") {
    std::string location = dir.File(name);
    EXPECT_EQ(QProcess::execute(QStringLiteral(QLN_MAKESAMPLE), {QString::fromStdString(location)}), 0);
    return location;
  }

  // Runs SQL statements on the database at location in a child process.
  // (This program calls the engine only through the components: a direct
  // call of the engine interface here would link a second copy of the
  // engine into it.)
  static void Sql(const std::string& location, const std::vector<std::string>& statements) {
    qlntest::ChildProcess child;
    ASSERT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql-open " + location)));
    for (const std::string& sql : statements)
      EXPECT_TRUE(qlntest::ChildProcess::IsOk(child.Command("sql " + sql))) << sql;
  }

  // The window as the program makes it, shown (which runs the command
  // line).
  std::unique_ptr<QuillonViewerFrm::TQuillonViewerFrm> MakeForm(const std::vector<std::string>& params = {}) {
    auto form = std::make_unique<QuillonViewerFrm::TQuillonViewerFrm>(params);
    form->show();
    qlntest::ProcessEvents();
    return form;
  }

  qlntest::TempDir dir;
  ViewerDialogs script;
  gui::ScopedDialogService installed{script};
};

}  // namespace viewertest
