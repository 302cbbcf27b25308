// The rollback journal that makes every change of a Jet file atomic and durable.
//
// Before a committing writer overwrites any page of FILE, it saves the page's original bytes in
// FILE + "-journal" and syncs that file. Commit syncs FILE, then blanks the journal's header in
// place (raising its 8-byte change counter by one) and syncs it: that is the commit point. A journal that
// still holds a valid header after a crash is "hot": its pages are written back, FILE is cut to
// its size from before the transaction, and the journal is emptied. The change counter tells
// every process whether FILE changed since it last looked (its cached pages are then stale). Every process that opens FILE, reader or writer,
// calls RecoverHotJournal first. The journal file is never removed: processes that have FILE
// open keep agreeing on one journal file.
//
// Journal layout: u64 change counter, then (while a commit is under way) a header of 32 bytes ("JetJrnl1", u32 page size, u64 original file size, u32
// salt, u32 record count, u32 checksum of the first 28 bytes), then records of u32 page number,
// the page as stored, u32 checksum. Records are checked one by one; the first bad one ends the
// journal (a torn tail is one whose pages were never overwritten).
//
// Locking: writers hold an exclusive flock on FILE while a transaction commits; readers take a
// shared one (ReadLock) while they read a consistent state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "env.h"
#include "write/bytes.h"

namespace jet::write {

inline std::string JournalPath(const std::string& db_path) { return db_path + "-journal"; }

// Builds the journal image for `originals` (page number -> bytes as stored in FILE).
std::string BuildJournal(uint32_t page_size, uint64_t original_size, uint32_t salt,
                         const std::map<uint32_t, Bytes>& originals);

inline constexpr uint64_t kJournalCounterSize = 8;

// The change counter of a journal (0 for an empty or missing one).
uint64_t ReadChangeCounter(File& journal);
// Ends the journal: writes `counter` and blanks the header in place, then syncs it.
void EndJournal(File& journal, uint64_t counter);
// True when the journal holds a valid header: a commit was under way.
bool JournalIsHot(File& journal);

// Plays back a hot journal into `db` and empties `journal`. Returns true when there was one.
// Throws 3043 on I/O errors (the journal then stays hot for the next try).
bool PlayBackJournal(File& db, File& journal);

// Rolls back a hot journal of `db_path` if there is one, under an exclusive lock. Cheap when there
// is none (one stat). Throws 3043 when a hot journal cannot be played back (say the file is
// read-only to us): the file must not be read in that state.
void RecoverHotJournal(Env& env, const std::string& db_path);

// Holds a shared lock on an open database file for as long as it lives.
class ReadLock {
 public:
  explicit ReadLock(File& file) : file_(file) { file_.Lock(false); }
  ~ReadLock() { file_.Unlock(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  File& file_;
};

}  // namespace jet::write
