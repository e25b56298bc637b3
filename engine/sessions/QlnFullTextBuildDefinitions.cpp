// The full-text operations of a session's tables: defining an index in the
// table's list, building it and building it again.
#include "QlnFullTextBuild.h"
#include "QlnFullTextWords.h"
#include "QlnSession.h"
#include "foundation/QlnErrorNumbers.h"
#include "foundation/QlnResult.h"
#include "platform/RtlExceptions.h"

namespace QlnFullTextBuild {

namespace {

// Builds definition (kept in the table's list, which is written before and
// after the build) and records its state.
int16_t BuildDefinition(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                        QlnFTIndex::TFullTextIndex& definition, int32_t memoryLimit, const TProgress& progress,
                        int32_t& linkCount, int32_t& keywordCount, int32_t& recordCount) {
  QlnRelation::TQlnRelation& relation = *session.GetRelation(rltnIdx);
  auto save = [&] {
    QlnResult::Discard(relation.SaveFullTextList(*relation.FullTextIndexes),
                       "a list that is not written leaves the index as the search finds it");
  };
  // A build that does not end (a failure, a killed process) leaves the
  // definition marked as not built, so no search takes its tables as valid.
  definition.Built = false;
  save();
  TTableState state;
  int32_t links = 0, keywords = 0, records = 0;
  int16_t r = 0;
  try {
    r = BuildFullTextIndex(session, rltnIdx, definition, memoryLimit, progress, links, keywords, records, &state);
  } catch (const rtl::Exception& e) {
    // A table write that failed part-way ("Indexfehler"): the locks are
    // gone, the definition stays marked as not built.
    session.SetLastError(QlnErr::ErrorWritingIndex, e.Message());
    r = -90;
  }
  if (r == 0) {
    linkCount = links;
    keywordCount = keywords;
    recordCount = records;
    definition.Built = true;
    definition.BuiltRecordCount = state.RecordCount;
    definition.BuiltNextRecordId = state.NextRecordId;
    save();
  }
  return r;
}

}  // namespace

int16_t CreateFullTextIndex(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                            const std::string& relationColumn, const std::string& indexedColumns,
                            const std::string& extraWordChars, uint16_t /*reserved*/, int32_t maxFrequency,
                            const std::string& stopWordFile, uint16_t options, int32_t memoryLimit,
                            const TProgress& progress, int32_t& linkCount, int32_t& keywordCount,
                            int32_t& recordCount) {
  linkCount = keywordCount = recordCount = 0;
  QlnRelation::TQlnRelation* relation = session.TableRelation(rltnIdx);
  if (relation == nullptr) {
    session.SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  QlnFTIndex::TFullTextIndex* definition = relation->FullTextIndexes->FindFullTextIndex(relationColumn);
  if (definition == nullptr) definition = relation->FullTextIndexes->CreateNewFullTextIndex();
  if (definition == nullptr) {
    session.SetLastError(QlnErr::ValueListTooLong, "");
    return -QlnErr::ValueListTooLong;
  }
  QlnFTIndex::TFullTextIndex made;
  made.RelationField = relationColumn;
  made.IndexedFields = indexedColumns;
  made.ExtraWordChars = extraWordChars;
  made.MaxFrequency = maxFrequency;
  made.SetContraIndex(QlnFullTextWords::ReadContraIndex(stopWordFile));
  made.Options = options;
  definition->Assign(made);
  return BuildDefinition(session, rltnIdx, *definition, memoryLimit, progress, linkCount, keywordCount, recordCount);
}

int16_t RefreshFulltextIndex(QlnSession::TQlnSession& session, QlnServices::TQlnRltnIdx rltnIdx,
                             const std::string& relationColumn, int32_t memoryLimit, const TProgress& progress,
                             int32_t& linkCount, int32_t& keywordCount, int32_t& recordCount) {
  QlnRelation::TQlnRelation* relation = session.TableRelation(rltnIdx);
  if (relation == nullptr) {
    session.SetLastError(QlnErr::RelationHandleUsed, "");
    return -QlnErr::RelationHandleUsed;
  }
  QlnFTIndex::TFullTextIndex* definition = relation->FullTextIndexes->FindFullTextIndex(relationColumn);
  if (definition == nullptr) return 0;
  return BuildDefinition(session, rltnIdx, *definition, memoryLimit, progress, linkCount, keywordCount, recordCount);
}

}  // namespace QlnFullTextBuild
