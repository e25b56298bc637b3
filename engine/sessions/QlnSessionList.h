// The process-wide list of sessions (part of the session unit, QlnSession.h)
// that hands them out under 16-bit session handles.
//
// Session handles. Sessions (TSessionList) owns every session of the
// process; a session handle h is the 1-based slot h of that list. Deleting
// a session empties its slot, and the next session made takes the lowest
// empty slot, so handles are reused. The list has no bound of its own: a
// table opened in a session whose handle is above 25 finds no free relation
// index (error 94), since relation handles, (session handle - 1) * 256 +
// relation index, exist for session handles 1..25 only. Handles are
// outside input: ExistsSessionHdl and ValidSessionHdl answer false for any
// handle that names no session; GetSession and DeleteSession raise
// rtl::EListError ("List index out of bounds") for a handle outside the
// list, never touching memory outside it.
//
// Thread rules: the list's operations are serialized by its critical
// section, which is held across the whole construction and destruction of
// a session.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/vlDelCompat.h"

namespace QlnSession {

class TQlnSession;

class TSessionList {
 public:
  TSessionList();
  // Frees every session still in the list (which closes it).
  ~TSessionList();
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Makes a new, unopened session in the lowest empty slot (a new slot when
  // all are taken) and answers its handle, 1 or more; 0 when the handle
  // would not fit 16 bits.
  [[nodiscard]] int16_t CreateNewSession();
  // Frees the session of handle and empties its slot (an empty slot stays
  // empty). A handle outside 1..Count raises rtl::EListError.
  void DeleteSession(int16_t handle);
  // The session of handle; nullptr for an empty slot. A handle outside
  // 1..Count raises rtl::EListError. The lock is released before the
  // session is handed out.
  TQlnSession* GetSession(int16_t handle);
  // 1 <= handle <= Count and the slot holds a session.
  bool ExistsSessionHdl(int16_t handle);
  // The session exists and holds its services object (Open succeeded).
  bool ValidSessionHdl(int16_t handle);
  // The session of handle when ValidSessionHdl holds for it, else nullptr
  // (any handle, outside 1..Count too): the check and the look-up under
  // one entry of the critical section.
  TQlnSession* OpenedSession(int16_t handle);
  // The number of slots, empty ones included.
  int32_t GetCount();

  // Enter and leave the list's critical section (re-entrant).
  void Acquire() { lock_.lock(); }
  void Release() { lock_.unlock(); }

 private:
  // The session of handle, nullptr when handle names no slot or an empty
  // one. Precondition: the caller holds the lock.
  TQlnSession* Find(int16_t handle) const;

  // Declared first, freed last: the sessions are freed before the lock.
  std::recursive_mutex lock_;
  vlDelCompat::TvlObjectList<TQlnSession> slots_;
};

// The one session list of the process: made by Initialization, freed (with
// every session in it) by Finalization. nullptr outside.
extern TSessionList* Sessions;

// Sessions->GetSession(sessionHandle).
TQlnSession* GetSession(int16_t sessionHandle);

}  // namespace QlnSession
