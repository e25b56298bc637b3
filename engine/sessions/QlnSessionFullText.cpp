// The session's full-text operations: defining, building and refreshing the
// full-text indexes of its tables.
#include "QlnFullTextWords.h"
#include "QlnSession.h"
#include "foundation/QlnErrorNumbers.h"
#include "platform/RtlExceptions.h"

namespace QlnSession {

// Builds the index for a definition that CreateFullTextIndex or RefreshFulltextIndex has found.
// Both have checked that the table is live, which GetRelation here relies on. The definition must
// belong to this relation's own FullTextIndexes, since that is what save writes out.
int16_t TQlnSession::BuildDefinition(QlnServices::TQlnRltnIdx rltnIdx, QlnFTIndex::TFullTextIndex& definition,
                                     int32_t memoryLimit, const QlnFullTextBuild::TProgress& progress,
                                     int32_t& linkCount, int32_t& keywordCount, int32_t& recordCount) {
  QlnRelation::TQlnRelation& relation = *GetRelation(rltnIdx);
  auto save = [&] { relation.FullTextIndexes->SaveFullTextFile(*Services->DataFileSystem, relation.DataFile->GetFileName()); };
  // A build that does not end (a failure, a killed process) leaves the
  // definition marked as not built, so no search takes its tables as valid.
  definition.Built = false;
  // This save has to come before the build: a mark kept in memory alone would be lost with a
  // killed process.
  save();
  QlnFullTextBuild::TTableState state;
  // The build counts into locals, so the caller's counts change only after a success.
  int32_t links = 0, keywords = 0, records = 0;
  int16_t r = 0;
  try {
    r = QlnFullTextBuild::BuildFullTextIndex(*this, rltnIdx, definition, memoryLimit, progress, links, keywords,
                                             records, &state);
  } catch (const rtl::Exception& e) {
    // A table write that failed part-way ("Indexfehler"): the locks are
    // gone, the definition stays marked as not built.
    SetLastError(90, e.Message());
    r = -90;
  }
  // Built, the record count and the next record id go out in one save, so the stored mark comes
  // with the table state reported by the build it stands for.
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

int16_t TQlnSession::CreateFullTextIndex(QlnServices::TQlnRltnIdx rltnIdx, const std::string& relationColumn,
                                         const std::string& indexedColumns, const std::string& extraWordChars,
                                         uint16_t /*reserved*/, int32_t maxFrequency, const std::string& stopWordFile,
                                         uint16_t options, int32_t memoryLimit,
                                         const QlnFullTextBuild::TProgress& progress, int32_t& linkCount,
                                         int32_t& keywordCount, int32_t& recordCount) {
  // The counts are cleared before the first check, so an early return reports zeros.
  linkCount = keywordCount = recordCount = 0;
  QlnRelation::TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) {
    SetLastError(17, "");
    return -QlnErr::RelationHandleUsed;
  }
  QlnFTIndex::TFullTextIndex* definition = relation->FullTextIndexes->FindFullTextIndex(relationColumn);
  // A relation column has one definition: creating an index for a column that already has one
  // reuses it and replaces its settings.
  if (definition == nullptr) definition = relation->FullTextIndexes->CreateNewFullTextIndex();
  if (definition == nullptr) {
    SetLastError(150, "");
    return -QlnErr::ValueListTooLong;
  }
  // The settings are gathered in a separate object, and the stop word file is read into it, so an
  // existing definition keeps its old settings until Assign.
  QlnFTIndex::TFullTextIndex made;
  made.RelationField = relationColumn;
  made.IndexedFields = indexedColumns;
  made.ExtraWordChars = extraWordChars;
  made.MaxFrequency = maxFrequency;
  made.SetContraIndex(QlnFullTextWords::ReadContraIndex(stopWordFile));
  made.Options = options;
  definition->Assign(made);
  return BuildDefinition(rltnIdx, *definition, memoryLimit, progress, linkCount, keywordCount, recordCount);
}

// Builds an index again with the settings stored in its definition, over the same path as a new
// one. Only the memory limit and the progress callback come from the caller.
int16_t TQlnSession::RefreshFulltextIndex(QlnServices::TQlnRltnIdx rltnIdx, const std::string& relationColumn,
                                          int32_t memoryLimit, const QlnFullTextBuild::TProgress& progress,
                                          int32_t& linkCount, int32_t& keywordCount, int32_t& recordCount) {
  QlnRelation::TQlnRelation* relation = LiveRelation(rltnIdx);
  if (relation == nullptr) {
    SetLastError(17, "");
    return -QlnErr::RelationHandleUsed;
  }
  QlnFTIndex::TFullTextIndex* definition = relation->FullTextIndexes->FindFullTextIndex(relationColumn);
  // No definition for this column means nothing to do and counts as success. The three counts are
  // then left as the caller set them, unlike in CreateFullTextIndex.
  if (definition == nullptr) return 0;
  return BuildDefinition(rltnIdx, *definition, memoryLimit, progress, linkCount, keywordCount, recordCount);
}

}  // namespace QlnSession
