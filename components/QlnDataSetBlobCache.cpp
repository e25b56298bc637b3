// The dataset's memos and blobs: the cache of their values in the record
// buffers, loading them (file links included) and writing them at post.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "QlnConsts.h"
#include "QlnDataSet.h"
#include "QlnDataSetInternal.h"
#include "QlnEngineCalls.h"
#include "platform/ScopeExit.h"
#include "platform/WinPaths.h"
#include "platform/data/DbConsts.h"
#include "platform/vlShared.h"

namespace QlnDataSet {

using data::TDataSetState;
using data::TRecordBuffer;
using QlnEngineCalls::Engine;

namespace {

// Memos and blobs travel in blocks of this size.
constexpr int32_t BlockSize = 4096;
// The header word the components write before a blob's content.
constexpr uint16_t ContentHeader = 2;

// Reads one transfer's bytes in blocks, at most length of them.
template <class GetBlock>
std::string ReadBlocks(int32_t length, GetBlock getBlock) {
  // A length of zero or less skips the loop and gives an empty string. A block call that returns
  // zero or a negative count ends it early, and the bytes gathered so far are the result.
  std::string bytes;
  std::array<char, BlockSize> block;
  while (static_cast<int64_t>(bytes.size()) < length) {
    // The last request shrinks to what is left: a length of 10000 asks for 4096, 4096 and then
    // 1808 bytes.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(BlockSize, length - static_cast<int64_t>(bytes.size())));
    const int32_t got = getBlock(block.data(), want);
    if (got <= 0) break;
    // The count is capped at the size asked for, so the append stays within the block.
    bytes.append(block.data(), static_cast<size_t>(std::min(got, want)));
  }
  return bytes;
}

}  // namespace

// --- the cache

std::string TQlnDataSet::GetBlobData(data::TField& field, TRecordBuffer buffer) {
  // The false lets the lookup come back without a slot, which reads here as an empty value.
  TBlobSlot* slot = BlobSlot(buffer, field, false);
  return slot != nullptr ? slot->content : std::string();
}

// Only the content is assigned here; WriteBlobs writes a slot only when its changed flag is set as
// well.
void TQlnDataSet::SetBlobData(data::TField& field, TRecordBuffer buffer, const std::string& value) {
  BlobSlot(buffer, field, true)->content = value;
}

// --- loading

void TQlnDataSet::LoadBlob(data::TField& field, std::string& content) {
  content.clear();
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) return;
  LoadBlobOf(buffer, field, content);
}

// The engine reads from the record its cursor stands on, so the cursor moves to the buffer's
// record for the transfer and goes back afterwards. The content stays empty for a record that is
// not stored yet.
void TQlnDataSet::LoadBlobOf(TRecordBuffer buffer, data::TField& field, std::string& content) {
  content.clear();
  const auto& engine = Engine();
  // A new record has nothing stored.
  const int32_t recNo = BufferRecNo(buffer);
  if (recNo <= 0) return;
  const int32_t saved = engine.QlnTableGetRecNo(handle_);
  const bool move = saved != recNo;
  if (move) {
    const int32_t r = engine.QlnTableSetRecNo(handle_, recNo);
    // The call must answer with the number asked for. A negative answer is passed on as the error
    // code; any other number is reported as a missing record.
    if (r != recNo) EngineError(QlnConsts::SReadingBlob, r < 0 ? r : QLN_ERR_NO_RECORD);
  }
  auto restore = [&] {
    // A saved position of zero or less names no record to return to.
    if (move && saved > 0)
      rtl::Discard(engine.QlnTableSetRecNo(handle_, saved),
                   "the content is read; the next fetch places the cursor anew");
  };
  {
    // The guard covers the whole block, so the cursor is also put back when an error leaves it by
    // an exception.
    const rtl::TScopeExit restored(restore);
    const std::string name = "$" + field.FieldName();
    const int16_t type = engine.QlnTableGetDataType(handle_, static_cast<int16_t>(field.FieldNo()));
    if (type == QLN_FT_MEMO) {
      const int32_t length = engine.QlnTableInitGetMemo(handle_, name.c_str());
      if (length < 0) EngineError(QlnConsts::SReadingMemo, length);
      content = ReadBlocks(length, [&](char* block, int32_t size) {
        return engine.QlnTableGetMemoBlock(handle_, block, size);
      });
      rtl::Discard(engine.QlnTableDoneGetMemo(handle_), "ending a reading transfer changes nothing stored");
    } else if (type == QLN_FT_BLOB || type == QLN_FT_WIDEMEMO) {
      const int32_t length = engine.QlnTableInitGetBlob(handle_, name.c_str());
      if (length < 0) EngineError(QlnConsts::SReadingBlob, length);
      // The raw bytes go to a separate string, because a blob may hold a link in place of its
      // content.
      std::string stored = ReadBlocks(length, [&](char* block, int32_t size) {
        return engine.QlnTableGetBlobBlock(handle_, block, size);
      });
      rtl::Discard(engine.QlnTableDoneGetBlob(handle_), "ending a reading transfer changes nothing stored");
      if (type == QLN_FT_WIDEMEMO) {
        // Wide memos share the blob transfer but carry no header or link, so their bytes are taken
        // unchanged.
        content = std::move(stored);
      } else {
        std::string linked;
        switch (ParseBlobLink(stored, content, linked)) {
          case TBlobLinkKind::blkContent:
            break;
          case TBlobLinkKind::blkDamaged:
            data::DatabaseErrorFmt(QlnConsts::SBlobLinkDamaged, {field.FieldName()}, Name());
          case TBlobLinkKind::blkLink: {
            const std::string base = BlobLinkDirectory();
            std::string path;
            // The link is resolved against the database's directory, and one that does not resolve
            // there raises an error before any file is read.
            if (!ResolveBlobLink(base, linked, path))
              data::DatabaseErrorFmt(QlnConsts::SBlobLinkOutside, {linked, field.FieldName()}, Name());
            ReadLinkedBlobFile(base, path, linked, field.FieldName(), MaxBlobContentSize, content);
            break;
          }
        }
      }
    } else {
      rtl::AssertionFailed("QlnDataSet", QlnConsts::SUnknownBlobType, std::source_location::current());
    }
  }
}

std::string TQlnDataSet::BlobLinkDirectory() {
  TQlnDatabase& database = Database();
  const std::string location = win::ExpandFileName(database.Location());
  // A single-file database's location is the file itself, so links start from the directory
  // holding it.
  return database.DatabaseType() == TQlnDatabaseType::dbtSingleFile ? vlUtils::ExtractFilePath(location) : location;
}

// --- writing at post

void TQlnDataSet::WriteBlobs() {
  TRecordBuffer buffer = ActiveBuffer();
  // Without a blob cache (no data blob field at the opening) there is
  // nothing to write, and no field need be looked at.
  if (buffer == nullptr || recordInfoOffset_ == blobCacheOffset_) return;
  const auto& engine = Engine();
  for (int i = 0; i < Fields().Count(); ++i) {
    data::TField* field = Fields().Fields(i);
    if (field->FieldKind() != data::TFieldKind::fkData || !field->IsBlob()) continue;
    TBlobSlot* slot = BlobSlot(buffer, *field, false);
    // Unchanged slots are skipped, so a file link that was merely read stays a link in the record.
    if (slot == nullptr || !slot->changed) continue;
    const std::string name = "$" + field->FieldName();
    const int16_t type = engine.QlnTableGetDataType(handle_, static_cast<int16_t>(field->FieldNo()));
    const bool memo = type == QLN_FT_MEMO;
    if (!memo && type != QLN_FT_BLOB && type != QLN_FT_WIDEMEMO)
      rtl::AssertionFailed("QlnDataSet", QlnConsts::SUnknownBlobType, std::source_location::current());
    const char* context = memo ? QlnConsts::SWritingMemo : QlnConsts::SWritingBlob;
    auto check = [&](int16_t r) {
      if (r < 0) EngineErrorFmt(context, {field->FieldName()}, r);
    };
    auto put = [&](const void* bytes, int32_t count) {
      check(memo ? engine.QlnTablePutMemoBlock(handle_, bytes, count)
                 : engine.QlnTablePutBlobBlock(handle_, bytes, count));
    };
    auto done = [&] { return memo ? engine.QlnTableDonePutMemo(handle_) : engine.QlnTableDonePutBlob(handle_); };
    // The start is checked outside the try block: a transfer that never began is not ended.
    check(memo ? engine.QlnTableInitPutMemo(handle_, name.c_str()) : engine.QlnTableInitPutBlob(handle_, name.c_str()));
    const std::string& content = slot->content;
    try {
      // The header goes low byte first, as 2 and 0. An empty blob gets none, so its transfer
      // starts and ends without a block.
      if (type == QLN_FT_BLOB && !content.empty()) {
        const std::array<uint8_t, 2> header{ContentHeader & 0xFF, ContentHeader >> 8};
        put(header.data(), 2);
      }
      // Content of 10000 bytes goes out from offsets 0, 4096 and 8192, the last block holding 1808
      // bytes.
      for (size_t at = 0; at < content.size(); at += BlockSize)
        put(content.data() + at, static_cast<int32_t>(std::min<size_t>(BlockSize, content.size() - at)));
    } catch (...) {
      // The transfer ends so that the edit can be cancelled or posted
      // again; the record is not confirmed, so nothing of it is stored.
      rtl::Discard(done(), "the record is not confirmed: the failure of the transfer is the one reported");
      throw;
    }
    // This stands after the try block, so a failure in ending the transfer is reported without
    // ending it a second time.
    check(done());
  }
}

}  // namespace QlnDataSet
