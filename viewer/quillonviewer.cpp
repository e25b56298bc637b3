// The database viewer program: one main window over one table at a time.
// Every argument is part of the path of the table file or single-file
// database to open (the arguments are joined with blanks), so none is
// handed to Qt; Qt's platform is chosen through the environment.
#include <string>
#include <vector>

#include "QuillonViewerFrm.h"
#include "platform/CodePages.h"
#include "platform/gui/Application.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.push_back(rtl::Utf8ToAnsi(argv[i]));

  int qtArgc = 1;
  gui::Application app(qtArgc, argv);
  gui::SetApplicationTitle(QString::fromLatin1(QuillonViewerFrm::kBaseCaption));
  QuillonViewerFrm::TQuillonViewerFrm form(params);
  form.show();
  return app.exec();
}
