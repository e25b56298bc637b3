// Inside the components' library (not installed): how the engine callbacks
// of the dataset components reach the process-wide database list, which the
// database component keeps. The database component installs both routines
// when it connects a session; until then (and for a null routine) no
// database answers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "QlnComponentsExport.h"
#include "QlnDataSetCallbacks.h"

namespace QlnDataSet {

struct TDatabaseListCallbacks {
  // Under the list's lock: asks the OnPassword of the first database in
  // the list on the session that has one (sender nil) and answers true, or
  // answers false when no such database exists. The lock is released also
  // when the handler raises.
  bool (*AskPassword)(int16_t sessionHandle, const std::string& tableName, std::string& password, int32_t& key,
                      bool& retry) = nullptr;
  // Under the list's lock: TableChanged of every database on the session.
  void (*RecordDeleted)(int16_t sessionHandle, int16_t tableHandle, int32_t deletedRecNo,
                        int32_t movedRecNo) = nullptr;
};

// Installs the list's routines; answers the ones before.
QLN_COMPONENTS_EXPORT TDatabaseListCallbacks SetDatabaseListCallbacks(const TDatabaseListCallbacks& callbacks);

// The process-wide password handler (SetGlobalOnPassword), which the
// database component asks when it has no OnPassword of its own.
QLN_COMPONENTS_EXPORT TQlnPasswordEvent GetGlobalOnPassword();

// Keeps an exception a handler raised inside an engine callback for the
// calling thread, as the callbacks of QlnDataSet do (RethrowCallbackException
// raises it after the engine call).
QLN_COMPONENTS_EXPORT void KeepCallbackException(std::exception_ptr exception);

}  // namespace QlnDataSet
