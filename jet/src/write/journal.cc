#include "write/journal.h"

#include <cstring>
#include <vector>

#include "jet/status.h"

namespace jet::write {
namespace {

constexpr char kMagic[8] = {'J', 'e', 't', 'J', 'r', 'n', 'l', '2'};
constexpr size_t kHeaderSize = 32;
constexpr size_t kRecordHead = 16;               // page, flags, hash of the new bytes
constexpr uint64_t kJournalKeepSize = 4u << 20;  // a journal larger than this is cut back at commit

uint32_t Checksum(uint32_t seed, std::span<const std::byte> data) {
  uint32_t h = 2166136261u ^ seed;
  for (std::byte b : data) h = (h ^ static_cast<uint8_t>(b)) * 16777619u;
  return h;
}

void Append32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Append64(std::string& s, uint64_t v) {
  Append32(s, static_cast<uint32_t>(v));
  Append32(s, static_cast<uint32_t>(v >> 32));
}

std::span<const std::byte> View(const std::string& s, size_t off, size_t len) {
  return std::as_bytes(std::span<const char>(s.data() + off, len));
}

}  // namespace

uint64_t PageHash(std::span<const std::byte> page) {
  uint64_t h = 14695981039346656037ull;
  for (std::byte b : page) h = (h ^ static_cast<uint8_t>(b)) * 1099511628211ull;
  return h;
}

std::string BuildJournal(uint32_t page_size, uint64_t original_size, uint32_t salt,
                         const std::map<uint32_t, JournalPage>& pages) {
  std::string j;
  size_t originals = 0;
  for (const auto& [page, p] : pages) originals += p.original.empty() ? 0 : 1;
  j.reserve(kHeaderSize + pages.size() * (kRecordHead + 4) + originals * page_size);
  j.append(kMagic, sizeof kMagic);
  Append32(j, page_size);
  Append64(j, original_size);
  Append32(j, salt);
  Append32(j, static_cast<uint32_t>(pages.size()));
  Append32(j, Checksum(0, View(j, 0, 28)));
  for (const auto& [page, p] : pages) {
    size_t start = j.size();
    Append32(j, page);
    Append32(j, p.original.empty() ? 0 : 1);
    Append64(j, p.new_hash);
    j.append(reinterpret_cast<const char*>(p.original.data()), p.original.size());
    Append32(j, Checksum(salt, View(j, start, j.size() - start)));
  }
  return j;
}

uint64_t ReadChangeCounter(File& journal) {
  if (journal.Size() < kJournalCounterSize) return 0;
  std::byte b[8];
  journal.Read(0, b);
  return Get64(b, 0);
}

void EndJournal(File& journal, uint64_t counter, bool sync) {
  // The counter and a blank header in one write in place: no change of the file's size.
  std::byte b[kJournalCounterSize + kHeaderSize]{};
  Put64(b, 0, counter);
  journal.Write(0, b);
  if (journal.Size() > kJournalKeepSize) journal.Truncate(kJournalCounterSize + kHeaderSize);
  if (sync) journal.Sync();
}

bool JournalIsHot(File& journal) {
  if (journal.Size() < kJournalCounterSize + kHeaderSize) return false;
  std::byte h[kHeaderSize];
  journal.Read(kJournalCounterSize, h);
  return std::memcmp(h, kMagic, sizeof kMagic) == 0 &&
         Checksum(0, std::span<const std::byte>(h, 28)) == Get32(h, 28);
}

bool PlayBackJournal(File& db, File& journal) {
  // No valid header: the commit it began never wrote a page of the file.
  if (!JournalIsHot(journal)) return false;
  uint64_t counter = ReadChangeCounter(journal);
  std::string j(journal.Size() - kJournalCounterSize, '\0');
  journal.Read(kJournalCounterSize, std::as_writable_bytes(std::span<char>(j.data(), j.size())));
  auto header = View(j, 0, kHeaderSize);
  uint32_t page_size = Get32(header, 8);
  uint64_t original_size = Get64(header, 12);
  uint32_t salt = Get32(header, 20);
  uint32_t count = Get32(header, 24);
  if (page_size < 512 || page_size > 65536) ThrowCorrupt(journal.path(), "journal header: bad page size");
  struct Record {
    uint32_t page;
    uint64_t new_hash;
    size_t original;  // offset of the original bytes in j, 0 for none
  };
  std::vector<Record> records;
  size_t pos = kHeaderSize;
  bool whole = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + kRecordHead + 4 > j.size()) {
      whole = false;
      break;
    }
    auto head = View(j, pos, kRecordHead);
    bool has_original = Get32(head, 4) & 1;
    size_t len = kRecordHead + (has_original ? page_size : 0);
    if (pos + len + 4 > j.size() || Checksum(salt, View(j, pos, len)) != Get32(View(j, pos + len, 4), 0)) {
      whole = false;
      break;
    }
    records.push_back({Get32(head, 0), Get64(head, 8), has_original ? pos + kRecordHead : 0});
    pos += len + 4;
  }
  // Is this journal the one of this file? Before anything is written, every page it names must
  // hold either its bytes from before the commit or the commit's new bytes, and the file must
  // reach past its size from before only by pages the commit appends. A journal beside a file it
  // does not belong to (an older copy put back, another base of the same name) changes nothing.
  const uint64_t db_size = db.Size();
  auto foreign = [&](const std::string& why) {
    ThrowCorrupt(db.path(), "the journal '" + journal.path() +
                                "' was left by an unfinished change of another state of this file (" + why +
                                "); nothing was changed: move the journal away to open the file as it is");
  };
  std::vector<std::byte> buf(page_size);
  bool complete = whole;
  if (!whole) {
    // The journal never reached the disk whole, so the commit wrote no page of the file.
    if (db_size != original_size) foreign("the file's size differs from the size the journal records");
    records.clear();
    complete = true;
  }
  if (db_size < original_size) foreign("the file is shorter than the journal records");
  std::vector<bool> appended;
  const uint64_t first_new = (original_size + page_size - 1) / page_size;
  const uint64_t pages_now = (db_size + page_size - 1) / page_size;
  if (pages_now > first_new) appended.assign(pages_now - first_new, false);
  for (const Record& r : records) {
    const uint64_t at = static_cast<uint64_t>(r.page) * page_size;
    if (!r.original) {
      if (r.page >= first_new && r.page < pages_now) appended[r.page - first_new] = true;
      if (at + page_size > db_size) {
        complete = false;
        continue;
      }
      db.Read(at, buf);
      complete = complete && PageHash(buf) == r.new_hash;
      continue;  // an appended page may hold anything: it goes when the file is cut back
    }
    if (at + page_size > original_size)
      foreign("page " + std::to_string(r.page) + " lies past the recorded size");
    db.Read(at, buf);
    if (PageHash(buf) == r.new_hash) continue;
    if (std::memcmp(buf.data(), j.data() + r.original, page_size) != 0)
      foreign("page " + std::to_string(r.page) + " holds neither its old nor its new bytes");
    complete = false;
  }
  for (size_t i = 0; i < appended.size(); ++i)
    if (!appended[i]) foreign("page " + std::to_string(first_new + i) + " is not one the change appended");
  if (!complete) {
    for (const Record& r : records)
      if (r.original) db.Write(static_cast<uint64_t>(r.page) * page_size, View(j, r.original, page_size));
    if (db_size > original_size) db.Truncate(original_size);
    db.Sync();
  }
  EndJournal(journal, counter + 1, true);
  return !complete;
}

void RecoverHotJournal(Env& env, const std::string& db_path) {
  std::string jpath = JournalPath(db_path);
  if (!env.Exists(jpath)) return;
  auto probe = env.Open(jpath, OpenMode::kRead);
  if (!JournalIsHot(*probe)) return;
  probe.reset();
  std::unique_ptr<File> db;
  try {
    db = env.Open(db_path, OpenMode::kReadWrite);
  } catch (const Error& e) {
    // A reader without the right to write reports the unfinished change and leaves it be.
    if (e.number() != static_cast<int>(Dao::kDiskIo)) throw;
    Raise(Dao::kDiskIo, {},
          "'" + db_path + "' has an unfinished change in '" + jpath +
              "' that only a process allowed to write the file can settle (" + e.detail() + ")");
  }
  db->Lock(true);
  try {
    auto journal = env.Open(jpath, OpenMode::kReadWrite);
    PlayBackJournal(*db, *journal);
  } catch (...) {
    db->Unlock();
    throw;
  }
  db->Unlock();
}

}  // namespace jet::write
