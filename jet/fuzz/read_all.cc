/*
 * Opens a database image held in memory and walks everything reachable from its catalog, so that
 * the parsing, decoding and formatting code all run over it. An Env and a File stand in for the
 * file system and serve the caller's string without copying it. ReadEverything opens the image
 * through them, then for each table scans the rows, walks the indexes and seeks in them. Errors
 * are not caught here, except for one retry with a password, so the first refusal ends the whole
 * read.
 */
#include "read_all.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "jet/status.h"
#include "read/cell.h"
#include "read/index.h"
#include "read/mdb.h"

namespace jet::fuzz {
namespace {

// One read-only file held in memory: the image under test.
class ImageFile final : public File {
 public:
  ImageFile(const std::string& image, std::string path) : image_(image), path_(std::move(path)) {}
  void Read(uint64_t offset, std::span<std::byte> out) override {
    // The offset is tested first so that the subtraction cannot wrap. With a 4096-byte image,
    // offset 4000 and 200 bytes wanted, 200 > 96 throws.
    if (offset > image_.size() || out.size() > image_.size() - offset) {
      throw Error(Dao::kDiskIo, "Disk or network error.", "short read of " + path_);
    }
    std::memcpy(out.data(), image_.data() + offset, out.size());
  }
  void Write(uint64_t, std::span<const std::byte>) override { ReadOnly(); }
  uint64_t Size() override { return image_.size(); }
  void Truncate(uint64_t) override { ReadOnly(); }
  void Sync() override {}
  void Lock(bool) override {}
  void Unlock() override {}
  const std::string& path() const override { return path_; }

 private:
  [[noreturn]] void ReadOnly() {
    throw Error(Dao::kReadOnly, "Cannot update. Database or object is read-only.");
  }
  // Borrowed, so the string given to ReadEverything must outlive every file opened on it.
  const std::string& image_;
  std::string path_;
};

class ImageEnv final : public Env {
 public:
  explicit ImageEnv(const std::string& image) : image_(image) {}
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    if (mode != OpenMode::kRead)
      throw Error(Dao::kReadOnly, "Cannot update. Database or object is read-only.");
    return std::make_unique<ImageFile>(image_, path);
  }
  // Any path exists, and Open serves the same image whatever the path.
  bool Exists(const std::string&) override { return true; }
  void Remove(const std::string&) override {}
  void Rename(const std::string&, const std::string&) override {}
  void SyncDir(const std::string&) override {}

 private:
  const std::string& image_;
};

constexpr const char* kPath = "input.mdb";

std::unique_ptr<MdbFile> OpenImage(Env& env) {
  try {
    return MdbFile::Open(&env, kPath);
  } catch (const Error& e) {
    // Only a password refusal earns the second try; an error from that try goes to the caller.
    if (e.number() != static_cast<int>(Dao::kBadPassword)) throw;
    return MdbFile::Open(&env, kPath, "password");
  }
}

// Turns a cell into text as an export does, so the formatting code sees damaged values too.
void Print(const Cell& v, std::string& out) {
  // The buffer is reused from cell to cell, and the Append functions add to what it holds.
  out.clear();
  switch (v.kind) {
    case CellKind::kCurrency:
      AppendCurrency(v.i, out);
      break;
    case CellKind::kDecimal:
      AppendDecimal(v, out);
      break;
    case CellKind::kDate:
      out = FormatDateTime(v.d);
      break;
    case CellKind::kGuid:
      out = FormatGuid(v.bytes);
      break;
    default:
      out = v.bytes;
      break;
  }
}

// A template because rows come from both a RowCursor and a RowFetcher. Null cells are neither
// decoded nor counted.
template <typename Row>
size_t ReadRow(Row& row, const TableDef& def, Cell& v, std::string& text) {
  size_t values = 0;
  for (const Column& c : def.columns) {
    if (row.IsNull(c)) continue;
    row.Decode(c, v);
    Print(v, text);
    ++values;
  }
  return values;
}

}  // namespace

size_t ReadEverything(const std::string& image) {
  ImageEnv env(image);
  std::unique_ptr<MdbFile> db = OpenImage(env);
  size_t values = 0;
  std::string text;
  Cell v;
  for (const CatalogEntry& entry : db->Tables(/*system=*/true)) {
    const TableDef& def = db->Table(entry.name);
    for (const LogicalIndex& index : def.indexes) {
      // Called only to have the definition read; the result is dropped.
      if (index.foreign_key() && index.related_table_page != 0) db->TableAt(index.related_table_page);
    }
    RowCursor cursor = db->Scan(def);
    while (cursor.Next()) values += ReadRow(cursor, def, v, text);

    // Every index in key order, each entry's row fetched by its pointer; then a seek to the
    // first key and to a key past every other.
    RowFetcher fetcher = db->Fetcher(def);
    for (const RealIndex& index : def.real_indexes) {
      IndexCursor walk(db->pager(), def, index);
      std::string first;
      for (bool any = false; walk.Next(); any = true) {
        // Kept as a copy, since the walk moves on. An index without entries leaves it empty, and
        // the empty key is still sought.
        if (!any) first = walk.key();
        // Rows count again for each index: 3 rows of 2 non-null values under one index add 6 + 6 =
        // 12.
        if (fetcher.Load(walk.pointer())) values += ReadRow(fetcher, def, v, text);
      }
      for (const std::string& key : {first, std::string(300, '\xFF')}) {
        IndexCursor seek(db->pager(), def, index);
        seek.Seek(key);
        seek.Next();
      }
    }
  }
  values += db->Relationships().size();
  return values;
}

}  // namespace jet::fuzz
