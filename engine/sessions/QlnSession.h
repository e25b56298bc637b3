// Sessions: one open database each, and the process-wide list that hands
// them out under 16-bit session handles.
//
// A session (TQlnSession) is one open database: a directory whose files are
// the tables, or one container file (".qlnd") that holds them as virtual
// files. It owns its services object (QlnServices::TQlnServices), which holds
// the data file system (the directory or the container), the lock file
// system (always the operating-system directory that holds the tables or
// the container), the last error, the variable store and the session's one
// expression coder and solver (QlnCoder::TQlnCoreCoder,
// QlnSolver::TQlnCoreSolver).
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
// Connection identity. Open draws a random connection id 1..2147483646 and
// uses its decimal text as the user name; under this identity the session
// logs into the lock files of its tables, so two sessions - of one process
// or of two - carry different ids. The identity is self-declared: the
// engine interface may replace it with the caller's network parameters.
// Lock files coordinate cooperating programs; they are no access control.
//
// Keep-alive. A session that holds access to shared tables tells the other
// sessions at most once a second that it lives (TakeKeepAlivePass). The
// time is kept as a 64-bit monotonic millisecond count built from the
// installed clock (win::GetTickCount, replaceable for tests), and the first
// pass is never held back: a session starts as "never sent".
//
// Seams. The session's tables (relation slots, lock sets, the keep-alive
// walk over the tables, links) come with the relation objects. Until then
// the coder and solver are made without a tables interface (QlnExprTables
// nullptr: table names in expressions resolve to nothing), Close has only
// the file systems to close, and the services object's name lookup
// OnFindRltnIdx stays unset.
//
// Thread rules: the list's operations are serialized by its critical
// section, which is held across the whole construction and destruction of
// a session. A session itself, with its coder and solver, is used by one
// thread at a time and locks nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "expressions/QlnBuiltIns.h"
#include "foundation/QlnServices.h"
#include "foundation/vlDelCompat.h"

namespace QlnSession {

// Results of Open besides 0: the database cannot be opened / the session is
// open already (last error 34, "Illegal operation").
constexpr int16_t ErrCannotOpenDatabase = -37;
constexpr int16_t ErrSessionAlreadyOpen = -34;

// The milliseconds between two keep-alive passes that are held back.
constexpr uint64_t KeepAliveIntervalMs = 1000;

class TQlnSession {
 public:
  // An unopened session: no services object, every flag false but
  // BreakEnabled.
  TQlnSession() = default;
  // Close, then frees the services object and with it everything it owns.
  ~TQlnSession();
  TQlnSession(const TQlnSession&) = delete;
  TQlnSession& operator=(const TQlnSession&) = delete;

  // The path of the database: a directory or a container file.
  const std::string& Location() const { return location_; }
  // Only while the session holds no services object; otherwise
  // rtl::EAssertionFailed naming this unit.
  void SetLocation(const std::string& location);

  // Open settings, read by Open.
  bool Exclusive = false;  // the database for this process alone
  bool ReadOnly = false;
  // Stored by the engine interface from its open flags; read by nothing here.
  bool FlushFlag = false;

  // The built-in function library of the session's solver. Declared before
  // Services so that it outlives the solver that calls it.
  QlnBuiltIns::TQlnBuiltIns BuiltIns;
  // Owned; nullptr until Open succeeds and after a failed Open.
  std::unique_ptr<QlnServices::TQlnServices> Services;

  // Opens the database at Location under SessionHandle (the session's slot
  // in the session list):
  // - an existing file is opened as a container (page size 8192 unless its
  //   header says otherwise; ReadOnly and Exclusive passed on), with the lock
  //   files beside it: dbtSingleFile;
  // - an existing directory, or "" for the current directory, becomes an
  //   operating-system file system on it: dbtDbDirectory.
  // 0 on success. ErrCannotOpenDatabase (no last error: nothing is kept)
  // when Location is neither, or the container cannot be opened (not a
  // container, damaged, in use exclusively); everything made is freed.
  // ErrSessionAlreadyOpen, nothing changed, when the session holds a
  // services object already (it is open, or was closed without being freed).
  int16_t Open(int16_t sessionHandle);
  // Closes both file systems (a container is flushed and its locks are
  // released). The services object stays; errors are ignored.
  void Close();

  // The session handle given to Open; 0 before.
  int16_t GetHandle() const;
  // The data file system is a container file.
  bool GetIsSingleFile() const;
  // The decimal separator of the session's expressions (',' after Open).
  // Precondition: opened (rtl::EAssertionFailed otherwise).
  char GetDecimalChar() const;
  void SetDecimalChar(char c);
  // (session handle - 1) * 256 + rltnIdx: the relation handle of a relation
  // index of this session, as the relation handle table forms it.
  int16_t CalcRltnHdl(QlnServices::TQlnRltnIdx rltnIdx) const;

  // --- Keep-alive and breaks

  // The keep-alive throttle: true, recording now as the time of the last
  // pass, when the services object's keep-alive switch (SendActive) is on
  // and either no pass was made yet or more than KeepAliveIntervalMs have
  // passed since the last one; otherwise false, recording nothing. Without
  // a services object: false.
  bool TakeKeepAlivePass();

  // Set by the expression language's halt; read by nothing in the engine.
  bool Halted = false;
  // A break of a long operation was asked for: set by a program (there is
  // no message queue to read keys from) or by a long operation whose
  // progress callback asked it to stop; cleared by the long operations.
  bool BreakRequested = false;
  // The value BreakRequested is reset to by the expression language.
  bool BreakEnabled = true;
  // Whether a long operation should stop: BreakRequested.
  bool UserBreak() const { return BreakRequested; }

 private:
  // A 64-bit monotonic millisecond count: the installed clock's 32-bit tick
  // count extended by adding the (unsigned, so wrap-proof) difference of
  // successive readings.
  uint64_t NowMs();

  std::string location_;
  bool haveTick_ = false;
  uint32_t lastTick_ = 0;
  uint64_t nowMs_ = 0;
  std::optional<uint64_t> lastKeepAlive_;  // empty: never sent
};

class TSessionList {
 public:
  TSessionList() = default;
  // Frees every session still in the list (which closes it).
  ~TSessionList() = default;
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Makes a new, unopened session in the lowest empty slot (a new slot when
  // all are taken) and answers its handle, 1 or more; 0 when the handle
  // would not fit 16 bits.
  int16_t CreateNewSession();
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

// Called by the engine's load and unload (EngineLoad), once each.
// Initialization also seeds the process's random generator from the clock,
// so that sessions of two processes draw different connection ids.
void Initialization();
void Finalization();

}  // namespace QlnSession
