#include "write/journal.h"

#include <cstring>

#include "jet/status.h"

namespace jet::write {
namespace {

constexpr char kMagic[8] = {'J', 'e', 't', 'J', 'r', 'n', 'l', '1'};
constexpr size_t kHeaderSize = 32;
constexpr uint64_t kJournalKeepSize = 4u << 20;  // a journal larger than this is cut back at commit

uint32_t Checksum(uint32_t seed, std::span<const std::byte> data) {
  uint32_t h = 2166136261u ^ seed;
  for (std::byte b : data) h = (h ^ static_cast<uint8_t>(b)) * 16777619u;
  return h;
}

void Append32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::span<const std::byte> View(const std::string& s, size_t off, size_t len) {
  return std::as_bytes(std::span<const char>(s.data() + off, len));
}

}  // namespace

std::string BuildJournal(uint32_t page_size, uint64_t original_size, uint32_t salt,
                         const std::map<uint32_t, Bytes>& originals) {
  std::string j;
  j.reserve(kHeaderSize + originals.size() * (page_size + 8));
  j.append(kMagic, sizeof kMagic);
  Append32(j, page_size);
  Append32(j, static_cast<uint32_t>(original_size));
  Append32(j, static_cast<uint32_t>(original_size >> 32));
  Append32(j, salt);
  Append32(j, static_cast<uint32_t>(originals.size()));
  Append32(j, Checksum(0, View(j, 0, 28)));
  for (const auto& [page, data] : originals) {
    size_t start = j.size();
    Append32(j, page);
    j.append(reinterpret_cast<const char*>(data.data()), data.size());
    Append32(j, Checksum(salt, View(j, start, 4 + data.size())));
  }
  return j;
}

uint64_t ReadChangeCounter(File& journal) {
  if (journal.Size() < kJournalCounterSize) return 0;
  std::byte b[8];
  journal.Read(0, b);
  return Get64(b, 0);
}

void EndJournal(File& journal, uint64_t counter) {
  // The counter and a blank header in one write in place: no change of the file's size, so the
  // sync that makes it the commit point costs no metadata.
  std::byte b[kJournalCounterSize + kHeaderSize]{};
  Put64(b, 0, counter);
  journal.Write(0, b);
  if (journal.Size() > kJournalKeepSize) journal.Truncate(kJournalCounterSize + kHeaderSize);
  journal.Sync();
}

bool JournalIsHot(File& journal) {
  if (journal.Size() < kJournalCounterSize + kHeaderSize) return false;
  std::byte h[kHeaderSize];
  journal.Read(kJournalCounterSize, h);
  return std::memcmp(h, kMagic, sizeof kMagic) == 0 && Checksum(0, std::span<const std::byte>(h, 28)) == Get32(h, 28);
}

bool PlayBackJournal(File& db, File& journal) {
  // No valid header: the commit it began never wrote a page of the file.
  if (!JournalIsHot(journal)) return false;
  uint64_t size = journal.Size();
  uint64_t counter = ReadChangeCounter(journal);
  std::string j(size - kJournalCounterSize, '\0');
  journal.Read(kJournalCounterSize, std::as_writable_bytes(std::span<char>(j.data(), j.size())));
  auto header = View(j, 0, kHeaderSize);
  if (std::memcmp(j.data(), kMagic, sizeof kMagic) != 0 || Checksum(0, header.first(28)) != Get32(header, 28))
    return false;
  uint32_t page_size = Get32(header, 8);
  uint64_t original_size = Get64(header, 12);
  uint32_t salt = Get32(header, 20);
  uint32_t count = Get32(header, 24);
  if (page_size < 512 || page_size > 65536) ThrowCorrupt(journal.path(), "journal header: bad page size");
  size_t pos = kHeaderSize;
  for (uint32_t i = 0; i < count && pos + page_size + 8 <= j.size(); ++i) {
    auto rec = View(j, pos, 4 + page_size);
    if (Checksum(salt, rec) != Get32(View(j, pos + 4 + page_size, 4), 0)) break;
    uint32_t page = Get32(rec, 0);
    db.Write(static_cast<uint64_t>(page) * page_size, rec.subspan(4));
    pos += page_size + 8;
  }
  if (db.Size() > original_size) db.Truncate(original_size);
  db.Sync();
  EndJournal(journal, counter + 1);
  return true;
}

void RecoverHotJournal(Env& env, const std::string& db_path) {
  std::string jpath = JournalPath(db_path);
  if (!env.Exists(jpath)) return;
  auto probe = env.Open(jpath, OpenMode::kRead);
  if (!JournalIsHot(*probe)) return;
  probe.reset();
  auto db = env.Open(db_path, OpenMode::kReadWrite);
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
