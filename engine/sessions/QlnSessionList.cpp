/*
 * Keeps sessions in a slot array, handle h at position h - 1, with one recursive lock around its
 * operations. Deleting empties a slot without moving the others, so live handles stay valid. Find
 * checks the range for the probing look-ups, while GetSession and DeleteSession leave that to the
 * array's own access. The lock covers the look-up, not the later use of the pointer.
 */
#include "sessions/QlnSessionList.h"

#include <limits>
#include <memory>

#include "sessions/QlnSession.h"

namespace QlnSession {

TSessionList::TSessionList() = default;
// Defined here because the header only declares TQlnSession, and freeing sessions needs the full
// type.
TSessionList::~TSessionList() = default;

int16_t TSessionList::CreateNewSession() {
  std::lock_guard lock(lock_);
  int32_t slot = 0;
  while (slot < slots_.GetCount() && slots_.GetItem(slot) != nullptr) ++slot;
  // slot + 1 must fit the handle: slot 32766 gives 32767, the last one.
  if (slot >= std::numeric_limits<int16_t>::max()) return 0;
  auto session = std::make_unique<TQlnSession>();
  if (slot < slots_.GetCount()) slots_.SetItem(slot, session.release());
  else slots_.Add(session.release());
  return static_cast<int16_t>(slot + 1);
}

void TSessionList::DeleteSession(int16_t handle) {
  std::lock_guard lock(lock_);
  slots_.SetItem(handle - 1, nullptr);
}

TQlnSession* TSessionList::GetSession(int16_t handle) {
  std::lock_guard lock(lock_);
  return slots_.GetItem(handle - 1);
}

bool TSessionList::ExistsSessionHdl(int16_t handle) {
  std::lock_guard lock(lock_);
  return Find(handle) != nullptr;
}

bool TSessionList::ValidSessionHdl(int16_t handle) { return OpenedSession(handle) != nullptr; }

TQlnSession* TSessionList::OpenedSession(int16_t handle) {
  std::lock_guard lock(lock_);
  TQlnSession* session = Find(handle);
  return session != nullptr && session->Services != nullptr ? session : nullptr;
}

TQlnSession* TSessionList::Find(int16_t handle) const {
  return handle >= 1 && handle <= slots_.GetCount() ? slots_.GetItem(handle - 1) : nullptr;
}

int32_t TSessionList::GetCount() {
  std::lock_guard lock(lock_);
  return slots_.GetCount();
}

TSessionList* Sessions = nullptr;

TQlnSession* GetSession(int16_t sessionHandle) { return Sessions->GetSession(sessionHandle); }

}  // namespace QlnSession
