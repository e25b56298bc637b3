// A program over the dataset components alone, as a user builds it with the
// components' recipe: it calls no function of the engine interface itself,
// so the linker may leave the engine's library out of its needs; the
// components' library must find it.
#include <QlnDataSet.h>
#include <QlnProcs.h>

#include <cstdio>

int main() {
  QlnDataSet::TQlnDatabase db(nullptr);
  db.SetDatabaseName("Recipe");
  db.SetLocation("recipe");
  db.SetDatabaseType(QlnDataSet::TQlnDatabaseType::dbtDirectory);
  db.CreateDatabase();
  db.Open();
  std::printf("%s database connected: %d\n", QlnProcs::GetDataTypeName(QlnDataSet::TQlnDataType::dtEnum).c_str(),
              db.Connected() ? 1 : 0);
  db.Close();
  return 0;
}
