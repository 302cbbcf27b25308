// The rollback journal that makes every change of a Jet file atomic and durable.
//
// A commit first saves, in FILE + "-journal", the original bytes of every page it overwrites
// and a hash of the new bytes of every page it writes (appended ones too), and syncs that file.
// Then it writes the pages and syncs FILE: that sync is the commit point. Last it blanks the
// journal's header in place (raising its 8-byte change counter) without waiting for the disk.
// A journal that still holds a valid header is "hot": if every page it names already holds its
// new bytes, the commit was whole and stays; otherwise the originals are written back and FILE
// is cut to its size from before. Either way the header is blanked. A hot journal is tied to the
// state of FILE it was made for: every page it names must hold its old or its new bytes, and FILE
// may reach past its recorded size only by pages the commit appends. A journal that does not fit
// (an older copy of FILE put back, another file of that name) is refused with 3049 naming both
// files, and neither file is touched. A half-written page cannot be told from a foreign one, so
// it is refused too. Every process that opens
// FILE, reader or writer, calls RecoverHotJournal first. The journal file is never removed:
// processes that have FILE open keep agreeing on one journal file. The change counter tells every
// process whether FILE changed since it last looked (its cached pages are then stale).
//
// Journal layout: u64 change counter; then, while hot, a header of 32 bytes ("JetJrnl2", u32 page
// size, u64 original file size, u32 salt, u32 record count, u32 checksum of the first 28 bytes)
// and records of u32 page number, u32 flags (1: the original follows), u64 hash of the new
// bytes, the original page as stored, u32 checksum. The first bad record ends the journal: the
// commit then never reached FILE.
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

struct JournalPage {
  Bytes original;         // as stored; empty for a page the commit appends
  uint64_t new_hash = 0;  // PageHash of the bytes the commit writes
};

uint64_t PageHash(std::span<const std::byte> page);

// Builds the journal image (what follows the counter) for the pages of one commit.
std::string BuildJournal(uint32_t page_size, uint64_t original_size, uint32_t salt,
                         const std::map<uint32_t, JournalPage>& pages);

inline constexpr uint64_t kJournalCounterSize = 8;

// The change counter of a journal (0 for an empty or missing one).
uint64_t ReadChangeCounter(File& journal);
// Ends the journal: writes `counter` and blanks the header in place; syncs it when asked.
void EndJournal(File& journal, uint64_t counter, bool sync);
// True when the journal holds a valid header: a commit was under way.
bool JournalIsHot(File& journal);

// Settles a hot journal: keeps a whole commit or rolls back a partial one, then blanks the header.
// Returns true when pages were rolled back. Throws 3049 and changes nothing when the journal does
// not fit the file; 3043 on I/O errors (the journal then stays hot for the next try).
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
