// The query import dialog: copies the SQL text, the parameters, several
// properties and the event handlers of one of the framework's query
// components (data::TQuery) on the same form or data module into a
// Quillon query.
//
// Calling order: create, SetQuery, ShowModal, free. Showing lists the
// TQuery components of the target's owner by name (the first selected).
// OK with a selection copies, in this order, the 22 event handlers the two
// components share (AfterCancel .. OnPostError, OnFilterRecord through its
// setter), AutoCalcFields, Filter, FilterOptions and Filtered (through
// their setters), ParamCheck, RequestLive, UniDirectional, Constraints, SQL
// and Params, then shows "Please check the imported SQL statement before
// activating the query". DatabaseName, DataSource and the open state are
// not copied; Cancel copies nothing.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "QlnQuery.h"
#include "platform/data/DbTables.h"
#include "platform/gui/Forms.h"

namespace QueryImportBrownie {

inline constexpr const char* SCheckImportedSQL =
    "Please check the imported SQL statement before activating the query";

class TQueryImportBrownieFrm : public gui::Form {
 public:
  // Caption "Import TQuery".
  explicit TQueryImportBrownieFrm(QWidget* owner = nullptr);

  // --- controls
  QListWidget* QueryList;  // "Available TQuery components"
  QPushButton* OKBtn;      // "&OK", mrOk
  QPushButton* CancelBtn;  // "&Cancel", mrCancel (also Escape)

  // The target (not owned).
  void SetQuery(QlnDataSet::TQlnQuery* query) { query_ = query; }
  QlnDataSet::TQlnQuery* Query() const { return query_; }
  // The source chosen by OK (nullptr before).
  data::TQuery* SourceQuery() const { return sourceQuery_; }

  // Takes the selected source and copies from it (see above); the dialog
  // closes with mrOk.
  void OKBtnClick();
  // Copies from source into the target (OK's work).
  void ImportFrom(data::TQuery& source);

 protected:
  // The source reset, the list filled, the button captions set.
  void showEvent(QShowEvent* event) override;

 private:
  void FillList();

  QlnDataSet::TQlnQuery* query_ = nullptr;
  data::TQuery* sourceQuery_ = nullptr;
};

}  // namespace QueryImportBrownie
