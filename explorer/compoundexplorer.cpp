// The compound-file explorer program: one main window over one container
// file. Every argument is part of the path of the container to open (the
// arguments are joined with blanks), so none is handed to Qt.
#include <string>
#include <vector>

#include "EngineLoad.h"
#include "foundation/QlnCommon.h"
#include "platform/CodePages.h"
#include "platform/gui/Application.h"
#include "vlCompoundFileForm.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.push_back(rtl::Utf8ToAnsi(argv[i]));

  int qtArgc = 1;
  EngineLoad::LoadEngine();
  int result;
  {
    gui::Application app(qtArgc, argv);
    gui::SetApplicationTitle(QStringLiteral("Compound File Explorer"));
    gui::SetExceptionTextHook(QlnCommon::EngineExceptionText);
    vlCompoundFileForm::TvlCompoundFileForm form(params);
    form.show();
    result = app.exec();
  }
  EngineLoad::UnloadEngine();
  return result;
}
