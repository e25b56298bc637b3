// The database viewer program: one main window over one table at a time.
// Every argument is part of the path of the table file or single-file
// database to open (the arguments are joined with blanks), so none is
// handed to Qt; Qt's platform is chosen through the environment.
//
// For scripts that check what a start shows (the run command's test): with
// QUILLON_VIEWER_SHOWN_ROWS naming a file, once the grid has painted rows,
// the texts it shows go to that file (UTF-8: the column titles, then a line
// for each row of the grid's window, cells separated by tabs) and the
// program ends. The texts are the ones the grid already read for painting:
// writing them calls nothing of the engine.
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QuillonViewerFrm.h"
#include "platform/CodePages.h"
#include "platform/gui/Application.h"

namespace {

class ShownRowsWriter : public QObject {
 public:
  ShownRowsWriter(QTableView& view, QString file) : view_(view), file_(std::move(file)) {
    view_.viewport()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Written after the paint that showed rows, from the event loop.
    if (!written_ && event->type() == QEvent::Paint && view_.model() != nullptr && view_.model()->rowCount() > 0) {
      written_ = true;
      QTimer::singleShot(0, this, [this] { WriteAndQuit(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void WriteAndQuit() {
    const QAbstractItemModel& model = *view_.model();
    QString text;
    const auto line = [&](auto cell) {
      for (int c = 0; c < model.columnCount(); ++c) text += (c > 0 ? QStringLiteral("\t") : QString()) + cell(c);
      text += QLatin1Char('\n');
    };
    line([&](int c) { return model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); });
    for (int r = 0; r < model.rowCount(); ++r)
      line([&](int c) { return model.data(model.index(r, c), Qt::DisplayRole).toString(); });
    QFile out(file_);
    const bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text.toUtf8()) >= 0;
    QCoreApplication::exit(ok ? 0 : 1);
  }

  QTableView& view_;
  QString file_;
  bool written_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.push_back(rtl::Utf8ToAnsi(argv[i]));

  int qtArgc = 1;
  gui::Application app(qtArgc, argv);
  gui::SetApplicationTitle(QString::fromLatin1(QuillonViewerFrm::kBaseCaption));
  QuillonViewerFrm::TQuillonViewerFrm form(params);
  std::unique_ptr<ShownRowsWriter> shownRows;
  if (const char* file = std::getenv("QUILLON_VIEWER_SHOWN_ROWS"); file != nullptr && *file != '\0')
    shownRows = std::make_unique<ShownRowsWriter>(*form.findChild<vLDbGrid::TvLDbGrid*>(QStringLiteral("vLDbGrid"))->View(),
                                                  QString::fromLocal8Bit(file));
  form.show();
  return app.exec();
}
