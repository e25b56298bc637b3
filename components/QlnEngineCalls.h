// The engine as the components call it: one table of pointers to the
// exported functions of <quillon.h>. Every engine call of the components goes
// through Engine(); by default the table holds the real exports, and a test
// (or a program) can put a table of its own in place - a recorder, a
// failure injector - and restore the real one afterwards.
//
// The table is process-wide and not locked: replace it only while no
// component is calling the engine (the engine is used by one thread at a
// time anyway).
#pragma once

#include <type_traits>

#include "QlnComponentsExport.h"
#include "platform/Discard.h"
#include "quillon.h"

namespace QlnEngineCalls {

// The engine functions the components call, one entry each.
#define QLN_ENGINE_CALLS(X)        \
  X(QlnGetVersion)                 \
  X(QlnGetErrorMsg)                \
  X(QlnCreateSession)              \
  X(QlnSessOpen)                   \
  X(QlnSessClose)                  \
  X(QlnSessDelete)                 \
  X(QlnCreateDatabaseFile)         \
  X(QlnSessIsSingleFile)           \
  X(QlnGetDefaultNetParams)        \
  X(QlnSessSetNetParams)           \
  X(QlnSessSetPasswordCallback)    \
  X(QlnSessGetLastError)           \
  X(QlnSessGetTableNames)          \
  X(QlnSessGetNumRelations)        \
  X(QlnSessGetRltnHdl)             \
  X(QlnSessFindRltnHdl)            \
  X(QlnSessOpenRelation)           \
  X(QlnSessCloseAllRelations)      \
  X(QlnSessRegisterModifications)  \
  X(QlnRltnClose)                  \
  X(QlnRltnGetCountTables)         \
  X(QlnRltnGetName)                \
  X(QlnTableCreate)                \
  X(QlnTableDelete)                \
  X(QlnTableGetNumFields)          \
  X(QlnTableGetFieldSpec)          \
  X(QlnTableGetColumnStamp)        \
  X(QlnTableSetCallback)           \
  X(GetSessHdlFromTableHdl)        \
  X(QlnTableGetRecordSize)         \
  X(QlnTableGetRecord)             \
  X(QlnTableFirst)                 \
  X(QlnTableLast)                  \
  X(QlnTableMoveBy)                \
  X(QlnTableMoveByGetRecord)       \
  X(QlnTableGetRecNo)              \
  X(QlnTableSetRecNo)              \
  X(QlnTableRecordCount)           \
  X(QlnTableIsSequenced)           \
  X(QlnTableCanModify)             \
  X(QlnTableInitRecord)            \
  X(QlnTableGetRecordField)        \
  X(QlnTableGetFieldPlace)         \
  X(QlnTableSetRecordField)        \
  X(QlnTableGetDataType)           \
  X(QlnTableGetEnumValue)          \
  X(QlnTableTokenize)              \
  X(QlnTableSolve)                 \
  X(QlnTokenizeSelection)          \
  X(QlnEvalSelection)              \
  X(QlnTableSetFilter)             \
  X(QlnTableActivateFilter)        \
  X(QlnTableMark)                  \
  X(QlnTableGotoMark)              \
  X(QlnTableCheckReplacement)      \
  X(QlnTableReplace)               \
  X(QlnTableRestore)               \
  X(QlnTableAttach)                \
  X(QlnTableMarkFullText)          \
  X(QlnRltnFullTextIndexGetRelationNames) \
  X(QlnRltnFullTextIndexGetIndexNames) \
  X(QlnRltnGetRelationTableName)   \
  X(QlnTableAppend)                \
  X(QlnTableAppendConfirm)         \
  X(QlnTableAppendCancel)          \
  X(QlnTableGetAutoNo)             \
  X(QlnTableSetAutoNo)             \
  X(QlnTableSetRecord)             \
  X(QlnTableEdit)                  \
  X(QlnTableEditConfirm)           \
  X(QlnTableEditCancel)            \
  X(QlnTableDeleteRecord)          \
  X(QlnTableInitGetMemo)           \
  X(QlnTableGetMemoBlock)          \
  X(QlnTableDoneGetMemo)           \
  X(QlnTableInitGetBlob)           \
  X(QlnTableGetBlobBlock)          \
  X(QlnTableDoneGetBlob)           \
  X(QlnTableInitPutMemo)           \
  X(QlnTablePutMemoBlock)          \
  X(QlnTableDonePutMemo)           \
  X(QlnTableInitPutBlob)           \
  X(QlnTablePutBlobBlock)          \
  X(QlnTableDonePutBlob)           \
  X(QlnTableCreateLinkedTable)     \
  X(QlnTableCreateRelTable)        \
  X(QlnTableGetRltnVersion)        \
  X(QlnTableGetRltnHdl)            \
  X(QlnRltnGetLanguage)            \
  X(QlnRltnGetIndexNames)          \
  X(QlnRltnGetIndexDesc)           \
  X(QlnRltnGetMasterLink)          \
  X(QlnTableSetIndex)              \
  X(QlnTableSetRange)              \
  X(QlnTableSetRangeValues)        \
  X(QlnTableSetAccess)             \
  X(QlnTableGetAccessIndex)        \
  X(QlnTableSortMarkedRecs)        \
  X(QlnTableFindRec)               \
  X(QlnTableFindRec2)              \
  X(QlnTableGetUsage)              \
  X(QlnTableGetLinkInfo)           \
  X(QlnTableGetLinkInfo2)          \
  X(QlnTableGetStr)                \
  X(QlnTableChangeRelEntry)        \
  X(QlnTableBatchMove)             \
  X(QlnTableStartContinousRead)    \
  X(QlnTableEndContinousRead)      \
  X(QlnSessCreateStatement)        \
  X(QlnStmtDelete)                 \
  X(QlnStmtSetSQLText)             \
  X(QlnStmtGetErrorPos)            \
  X(QlnStmtPrepare)                \
  X(QlnStmtUnPrepare)              \
  X(QlnStmtClearParams)            \
  X(QlnStmtSetParam)               \
  X(QlnStmtExecute)                \
  X(QlnStmtGetRowsAffected)        \
  X(QlnSessCreateRelation)         \
  X(QlnSessDeleteRelation)         \
  X(QlnRenameDatFile)              \
  X(QlnRltnRestructure)            \
  X(QlnRltnCreateIndex)            \
  X(QlnRltnGetIndexFileOwner)      \
  X(QlnRltnDeleteIndex)            \
  X(QlnRltnRefreshIndex)           \
  X(QlnTableEmpty)                 \
  X(QlnTableLock)                  \
  X(QlnTableUnlock)                \
  X(QlnTableGetFieldNo)            \
  X(QlnRltnCreateFullTextIndex)    \
  X(QlnRltnRefreshFullTextIndex)   \
  X(QlnTableExportToQln)           \
  X(QlnTableExportToSdf)           \
  X(QlnTableExportToDBase)         \
  X(QlnTableExportToMyBase)        \
  X(QlnTableImportFromQln)         \
  X(QlnTableImportFromSdf)         \
  X(QlnTableImportFromDBase)       \
  X(QlnFileGetColumnNames)

// One engine function as the table holds it: a pointer typed as the
// function itself, called like it. Its result - a code, a count or a handle
// that is negative on failure - is not to be dropped: a caller handles it or
// drops it through rtl::Discard with a reason.
template <class Function>
class TEngineCall;

template <class Result, class... Args>
class TEngineCall<Result (*)(Args...)> {
 public:
  using FunctionPtr = Result (*)(Args...);

  constexpr TEngineCall() = default;
  // Any callable that converts to the pointer (a function, a lambda without
  // captures).
  template <class F>
  requires std::is_convertible_v<F, FunctionPtr>
  constexpr TEngineCall(F function) : function_(function) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] Result operator()(Args... args) const requires(!std::is_void_v<Result>) { return function_(args...); }
  void operator()(Args... args) const requires std::is_void_v<Result> { function_(args...); }

  [[nodiscard]] constexpr bool IsSet() const { return function_ != nullptr; }
  // Whether the entry calls function.
  [[nodiscard]] friend constexpr bool operator==(const TEngineCall& call, FunctionPtr function) {
    return call.function_ == function;
  }

 private:
  FunctionPtr function_ = nullptr;
};

// One entry per function, named and typed as the function itself.
struct TQlnEngineCalls {
#define QLN_ENGINE_CALL_MEMBER(name) TEngineCall<decltype(&::name)> name;
  QLN_ENGINE_CALLS(QLN_ENGINE_CALL_MEMBER)
#undef QLN_ENGINE_CALL_MEMBER
};

// The table in use.
QLN_COMPONENTS_EXPORT const TQlnEngineCalls& Engine();
// The table of the real exports.
QLN_COMPONENTS_EXPORT const TQlnEngineCalls& RealEngine();
// Puts calls in place of the table in use; every pointer must be set.
QLN_COMPONENTS_EXPORT void SetEngine(const TQlnEngineCalls& calls);

// Puts a table in place for its lifetime and restores the one before.
class QLN_COMPONENTS_EXPORT TScopedEngineCalls {
 public:
  explicit TScopedEngineCalls(const TQlnEngineCalls& calls);
  ~TScopedEngineCalls();
  TScopedEngineCalls(const TScopedEngineCalls&) = delete;
  TScopedEngineCalls& operator=(const TScopedEngineCalls&) = delete;

 private:
  TQlnEngineCalls previous_;
};

}  // namespace QlnEngineCalls
