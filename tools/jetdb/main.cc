// jetdb: a command-line window onto the Jet reader.
//
//   jetdb tables [--system] FILE            one table name per line
//   jetdb schema [--json] FILE              columns, indexes and relationships
//   jetdb export FILE TABLE                 JSON Lines, one object per row
//   jetdb info FILE                         the header: version, pages, code page, sort order
//
// Every command takes --password PW for protected databases. Errors go to stderr as
// "error NUMBER: DESCRIPTION [DETAIL]" and the exit status is 1 (2 for wrong usage).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <errno.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "jet/status.h"
#include "read/cell.h"
#include "read/mdb.h"
#include "write/journal.h"

namespace {

using jet::Cell;
using jet::CellKind;

// Output through one large buffer, written to standard output when full and at the end
// (Finish). A failed write (a full disk, a closed pipe) is an error, never a short output that
// looks whole.
class Out {
 public:
  // The size at which the buffer is written, not a cap: one long Put or one wide row may carry it
  // past 1 MiB before the check comes.
  static constexpr size_t kChunk = size_t{1} << 20;

  // Writes out what an exception left in the buffer, so output built before the error still
  // appears. After Finish the buffer is empty and this does nothing. An exception leaving a
  // destructor would end the process, hence the catch.
  ~Out() {
    try {
      Flush();
    } catch (...) {  // only on the way out of an error already reported
    }
  }
  void Put(std::string_view s) {
    buf_.append(s);
    MaybeFlush();
  }
  // Leaves the size check to the next string Put, so a loop that adds only single characters has
  // to call MaybeFlush itself.
  void Put(char c) { buf_.push_back(c); }
  // Lets callers append in place; they must call MaybeFlush themselves. The reference stays good
  // after a flush because the string is cleared, not replaced.
  std::string& buf() { return buf_; }
  void MaybeFlush() {
    if (buf_.size() >= kChunk) Flush();
  }
  // Writes what is left; throws jet::Error 3043 (3035 for a full disk) when writing fails.
  void Finish() { Flush(); }

 private:
  // Loops because write may take only part of the bytes: p and left move on by n and the rest is
  // tried again. On success the buffer ends empty.
  void Flush() {
    std::fflush(stdout);  // anything printed through stdio first
    const char* p = buf_.data();
    size_t left = buf_.size();
    while (left > 0) {
      const ssize_t n = ::write(STDOUT_FILENO, p, left);
      // A signal came before anything was written, so the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno and is reported as EIO; retrying it could loop forever. The
        // value is saved before later calls can change errno.
        const int e = n < 0 ? errno : EIO;
        // Emptied before raising, or the destructor would try the same bytes again during
        // unwinding.
        buf_.clear();
        jet::Raise(e == ENOSPC || e == EDQUOT ? jet::Dao::kDiskFull : jet::Dao::kDiskIo, {},
                   std::string("writing the output: ") + std::strerror(e));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    buf_.clear();
  }

  std::string buf_;
};

// Bytes that JSON strings cannot hold as they are: controls, the quote and the backslash.
constexpr bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of the eight bytes of `w` needs escaping (bytes from 0x80 up never do).
inline bool AnyNeedsEscape(uint64_t w) {
  // Multiplying kOnes by a byte repeats it in all eight places: kOnes * '"' is 0x2222222222222222.
  // kHigh keeps the top bit of each byte, where the tests below leave their answer.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // XOR turns a matching byte into 0, and (x - kOnes) & ~x then sets its top bit: 0x00 - 1 wraps
  // to 0xFF, while 0x41 - 1 is 0x40 with the top bit clear.
  const uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  // 0x1F - 0x20 wraps to 0xFF and sets the top bit, 0x41 - 0x20 is 0x21 and does not; & ~w drops
  // bytes from 0x80 up. A borrow can falsely mark the next byte, but only when a lower byte is a
  // real hit, so the answer for the whole word holds.
  const uint64_t control = (w - kOnes * 0x20) & ~w;
  return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
}

// Copies clean stretches in one go and escapes the single bytes between them. The scans go from
// wide to narrow; the byte loop alone finds the exact place, so the wide ones may stop short of
// it. Bytes from 0x80 up pass unchanged, so UTF-8 in gives UTF-8 out. An empty s gives just the
// two quotes.
void AppendJsonString(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time while none needs escaping (a byte is a control when the unsigned
    // maximum of it and 0x1F is 0x1F).
    for (; end - p >= 16; p += 16) {
      // The unaligned load is needed because p can stand anywhere after an escape.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
      const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
      const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
      if (_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0) break;
    }
#endif
    // Takes 8 to 15 leftover bytes, or the clean first half of a block of sixteen that held a hit.
    for (uint64_t w; end - p >= 8; p += 8) {
      // memcpy reads the word without requiring p to be aligned.
      std::memcpy(&w, p, 8);
      if (AnyNeedsEscape(w)) break;
    }
    while (p < end && !NeedsEscape(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<size_t>(p - run));
    // The text ended in a clean run, so no byte is left to escape and reading *p would go past the
    // end.
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
}

// Appends s as a quoted, padded Base64 string: three bytes become four characters, and a rest of
// one or two bytes is filled up with == or =. The bytes Man give TWFu, M alone gives TQ==.
void AppendBase64(std::string_view s, std::string& out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.push_back('"');
  size_t i = 0;
  // Goes through unsigned char first: where char is signed, byte 0xFF would otherwise widen to
  // 0xFFFFFFFF and spill over its neighbours.
  auto u = [&s](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  for (; i + 3 <= s.size(); i += 3) {
    const uint32_t v = u(i) << 16 | u(i + 1) << 8 | u(i + 2);
    // v has only 24 bits, so this shift leaves six and needs no mask.
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i + 1 == s.size()) {
    // The lone byte sits at the top of the 24 bits with zeros below: M is 0x4D, v is 0x4D0000, and
    // the first two groups are 19 (T) and 16 (Q).
    const uint32_t v = u(i) << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out += "==";
  } else if (i + 2 == s.size()) {
    const uint32_t v = u(i) << 16 | u(i + 1) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  out.push_back('"');
}

// Appends the shortest digits that read back as the same T. The type matters: 0.1 held as a float
// prints as 0.1, but widened to double it would print as 0.10000000149011612.
template <typename T>
void AppendShortest(T x, std::string& out) {
  if (!std::isfinite(x)) {  // JSON has no NaN or infinity
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, so the buffer is large enough and
  // r.ec is not looked at.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr);
}

// Appends one JSON value chosen by v.kind. There is no default case: a new CellKind needs a case
// here, or Export would write a key with nothing after it.
void AppendJsonValue(const Cell& v, std::string& out) {
  switch (v.kind) {
    case CellKind::kNull:
      out += "null";
      return;
    case CellKind::kBool:
      out += v.i ? "true" : "false";
      return;
    case CellKind::kInt: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.i);
      out.append(buf, r.ptr);
      return;
    }
    case CellKind::kCurrency:
      jet::AppendCurrency(v.i, out);
      return;
    case CellKind::kDecimal:
      jet::AppendDecimal(v, out);
      return;
    case CellKind::kSingle:
      // Narrowed back to float so that the digits are those of a single, not of its widened
      // double.
      AppendShortest(static_cast<float>(v.d), out);
      return;
    case CellKind::kDouble:
      AppendShortest(v.d, out);
      return;
    case CellKind::kDate:
      // The opening quote goes in before the outcome is known. On failure pop_back takes it off
      // again, which relies on AppendDateTime adding nothing when it returns false.
      out.push_back('"');
      if (jet::AppendDateTime(v.d, out)) {
        out.push_back('"');
      } else {  // outside the years 100-9999
        out.pop_back();
        out += "null";
      }
      return;
    case CellKind::kText:
      AppendJsonString(v.bytes, out);
      return;
    case CellKind::kBinary:
      AppendBase64(v.bytes, out);
      return;
    case CellKind::kGuid:
      out.push_back('"');
      out += jet::FormatGuid(v.bytes);
      out.push_back('"');
      return;
  }
}

// What Run gathers for tables, schema, export and info; sql, create and check parse their own
// arguments and do not use it.
struct Args {
  std::string command;
  // FILE, followed by TABLE for export; Run checks the count before either is used.
  std::vector<std::string> positional;
  std::string password;
  bool system = false;
  bool json = false;
};

// Returns 2 so that a caller can pass the result straight on as the exit status.
int Usage() {
  std::fputs(
      "usage: jetdb tables [--system] FILE\n"
      "       jetdb schema [--json] FILE\n"
      "       jetdb export FILE TABLE\n"
      "       jetdb info FILE\n"
      "options: --password PW\n",
      stderr);
  return 2;
}

// The header fields, without opening the catalog (and so without the password: whether there is
// one is shown, never the password itself).
int Info(const std::string& path) {
  // Takes no lock and recovers no journal: Run calls Info before both steps.
  auto file = jet::Env::Default()->Open(path, jet::OpenMode::kRead);
  const jet::Header h = jet::ReadHeader(file.get());
  char sort[16];
  std::snprintf(sort, sizeof sort, "0x%04X", h.sort_order);
  std::string s;
  s += std::string("format: ") + (h.jet4() ? "Jet 4 (Access 2000-2003)" : "Jet 3 (Access 97)") + "\n";
  s += "page size: " + std::to_string(h.layout->page_size) + "\n";
  // Whole pages only: the integer division drops a partial page at the end.
  s += "pages: " + std::to_string(file->Size() / h.layout->page_size) + "\n";
  s += "code page: " + std::to_string(h.code_page) + " (text read as " +
       std::to_string(h.EffectiveCodePage()) + ")\n";
  s += std::string("sort order: ") + sort + "\n";
  s += std::string("encoded: ") + (h.database_key ? "yes" : "no") + "\n";
  s += std::string("password: ") + (h.password.empty() ? "no" : "yes") + "\n";
  if (h.jet4()) {
    s += "created: ";
    if (!jet::AppendDateTime(h.creation_date, s)) s += "unknown";
    s += "\n";
  }
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}

int Tables(jet::MdbFile& db, const Args& a) {
  Out out;
  for (const jet::CatalogEntry& e : db.Tables(a.system)) {
    out.Put(e.name);
    out.Put('\n');
  }
  // Called here rather than left to the destructor, which swallows write errors: a full disk would
  // then end with status 0.
  out.Finish();
  return 0;
}

// Joins the names of the set flags with commas, such as fixed,autonumber. The result is empty when
// none is set, and Schema's text form then leaves out the brackets.
std::string ColumnFlags(const jet::Column& c) {
  std::string f;
  auto add = [&f](const char* s) {
    if (!f.empty()) f += ",";
    f += s;
  };
  if (c.fixed()) add("fixed");
  if (c.nullable()) add("nullable");
  if (c.flags & jet::format::kColumnAutoLong) add("autonumber");
  if (c.flags & jet::format::kColumnAutoGuid) add("autoguid");
  if (c.flags & jet::format::kColumnHyperlink) add("hyperlink");
  if (c.compressed_unicode()) add("compressed");
  return f;
}

// Builds either form in one pass over the tables: the JSON branch ends in continue, and the text
// form follows it. Nothing here calls MaybeFlush, so the whole schema gathers in memory until
// Finish. If reading a table throws, Out's destructor still writes the part built so far.
int Schema(jet::MdbFile& db, const Args& a) {
  Out out;
  std::string& s = out.buf();
  const auto tables = db.Tables(a.system);
  const auto rels = db.Relationships();
  if (a.json) s += "{\"tables\":[";
  bool first_table = true;
  for (const jet::CatalogEntry& e : tables) {
    const jet::TableDef& def = db.TableAt(e.page());
    if (a.json) {
      if (!first_table) s += ",";
      first_table = false;
      s += "{\"name\":";
      AppendJsonString(e.name, s);
      s += ",\"page\":" + std::to_string(def.page) + ",\"rows\":" + std::to_string(def.row_count) +
           ",\"columns\":[";
      for (size_t i = 0; i < def.columns.size(); ++i) {
        const jet::Column& c = def.columns[i];
        if (i) s += ",";
        s += "{\"name\":";
        AppendJsonString(c.name, s);
        s += ",\"type\":";
        AppendJsonString(jet::ColumnTypeName(c.type), s);
        s += ",\"type_code\":" + std::to_string(c.type) + ",\"number\":" + std::to_string(c.number) +
             ",\"length\":" + std::to_string(c.length) + ",\"flags\":" + std::to_string(c.flags) +
             ",\"flag_names\":";
        AppendJsonString(ColumnFlags(c), s);
        if (c.type == jet::format::kNumeric)
          s += ",\"precision\":" + std::to_string(c.precision) + ",\"scale\":" + std::to_string(c.scale);
        s += "}";
      }
      s += "],\"indexes\":[";
      for (size_t i = 0; i < def.indexes.size(); ++i) {
        const jet::LogicalIndex& li = def.indexes[i];
        // The logical index carries the name and the key roles, while the columns and uniqueness
        // belong to the real index it points to, so both are needed.
        const jet::RealIndex& ri = def.real_indexes[li.real_index];
        if (i) s += ",";
        s += "{\"name\":";
        AppendJsonString(li.name, s);
        s += ",\"columns\":[";
        for (size_t k = 0; k < ri.columns.size(); ++k) {
          if (k) s += ",";
          // An index refers to a column by its number, not by its place in def.columns, hence the
          // search. Without a match the name stays empty.
          std::string cname;
          for (const jet::Column& c : def.columns)
            if (c.number == ri.columns[k].number) cname = c.name;
          s += "{\"name\":";
          AppendJsonString(cname, s);
          s += ri.columns[k].ascending() ? ",\"ascending\":true}" : ",\"ascending\":false}";
        }
        s += "],\"primary_key\":";
        s += li.primary_key() ? "true" : "false";
        s += ",\"unique\":";
        s += ri.unique() ? "true" : "false";
        s += ",\"foreign_key\":";
        s += li.foreign_key() ? "true" : "false";
        if (li.foreign_key()) {
          // Searches the full catalog rather than the listed tables, so a related table is found
          // even when the listing leaves it out.
          std::string related;
          for (const jet::CatalogEntry& t : db.Catalog())
            if (t.type == jet::kObjectTable && t.page() == li.related_table_page) related = t.name;
          s += ",\"related_table\":";
          AppendJsonString(related, s);
          s += ",\"related_index\":" + std::to_string(li.related_index) + ",\"primary_side\":" +
               (li.related_table_type == 1 ? std::string("true") : std::string("false")) +
               ",\"cascade_update\":" + (li.cascade_update ? "true" : "false") +
               ",\"cascade_delete\":" + (li.cascade_delete ? "true" : "false");
        }
        s += "}";
      }
      s += "]}";
      continue;
    }
    s += "table " + e.name + " (page " + std::to_string(def.page) + ", " + std::to_string(def.row_count) +
         " rows)\n";
    for (const jet::Column& c : def.columns) {
      s += "  column " + c.name + " " + jet::ColumnTypeName(c.type);
      // c.length counts bytes, and Jet 4 text is declared at two per character, so a length of 100
      // shows as (50). Jet 3 text and binary show it unchanged; the JSON form gives the raw length
      // in every case.
      if (c.type == jet::format::kText || c.type == jet::format::kBinary)
        s += " (" +
             std::to_string(db.header().jet4() && c.type == jet::format::kText ? c.length / 2 : c.length) +
             ")";
      if (c.type == jet::format::kNumeric)
        s += " (" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
      const std::string f = ColumnFlags(c);
      if (!f.empty()) s += " [" + f + "]";
      s += "\n";
    }
    for (const jet::LogicalIndex& li : def.indexes) {
      const jet::RealIndex& ri = def.real_indexes[li.real_index];
      s += "  index " + li.name + " (";
      for (size_t k = 0; k < ri.columns.size(); ++k) {
        if (k) s += ", ";
        for (const jet::Column& c : def.columns)
          if (c.number == ri.columns[k].number) s += c.name;
        if (!ri.columns[k].ascending()) s += " DESC";
      }
      s += ")";
      if (li.primary_key()) s += " primary";
      if (ri.unique()) s += " unique";
      if (li.foreign_key()) {
        std::string related;
        for (const jet::CatalogEntry& t : db.Catalog())
          if (t.type == jet::kObjectTable && t.page() == li.related_table_page) related = t.name;
        s += " foreign -> " + related;
        if (li.cascade_update) s += " cascade-update";
        if (li.cascade_delete) s += " cascade-delete";
      }
      s += "\n";
    }
  }
  if (a.json) {
    s += "],\"relationships\":[";
    // Each entry is one pair of columns, so a relationship over two columns gives two objects with
    // the same name.
    for (size_t i = 0; i < rels.size(); ++i) {
      const jet::RelationshipColumn& r = rels[i];
      if (i) s += ",";
      s += "{\"name\":";
      AppendJsonString(r.name, s);
      s += ",\"table\":";
      AppendJsonString(r.table, s);
      s += ",\"column\":";
      AppendJsonString(r.column, s);
      s += ",\"referenced_table\":";
      AppendJsonString(r.referenced_table, s);
      s += ",\"referenced_column\":";
      AppendJsonString(r.referenced_column, s);
      s += ",\"grbit\":" + std::to_string(r.grbit) + "}";
    }
    s += "]}\n";
  } else {
    for (const jet::RelationshipColumn& r : rels)
      s += "relationship " + r.name + ": " + r.table + "." + r.column + " -> " + r.referenced_table + "." +
           r.referenced_column + " grbit " + std::to_string(r.grbit) + "\n";
  }
  out.Finish();
  return 0;
}

// Prints each row as one JSON line. The table is looked up before any output exists, so an
// exception there leaves standard output empty.
int Export(jet::MdbFile& db, const std::string& table) {
  const jet::TableDef& def = db.Table(table);
  // Keys are the same on every row: quote them once.
  std::vector<std::string> keys;
  for (size_t i = 0; i < def.columns.size(); ++i) {
    // With columns ID and Name the prefixes are {"ID": and ,"Name": so a row needs only its values
    // and a closing brace.
    std::string k = i == 0 ? "{" : ",";
    AppendJsonString(def.columns[i].name, k);
    k += ":";
    keys.push_back(std::move(k));
  }
  Out out;
  std::string& s = out.buf();
  jet::RowCursor cur = db.Scan(def);
  // One Cell serves all rows; Decode fills it anew before each use.
  Cell v;
  while (cur.Next()) {
    for (size_t i = 0; i < def.columns.size(); ++i) {
      s += keys[i];
      cur.Decode(def.columns[i], v);
      AppendJsonValue(v, s);
    }
    // Without columns no key has opened the brace, so both braces are written here.
    s += def.columns.empty() ? "{}\n" : "}\n";
    // Checked once a row, so the buffer stays near kChunk plus one row however large the table is.
    out.MaybeFlush();
  }
  out.Finish();
  return 0;
}

}  // namespace

// Declared outside the unnamed namespace: inside it they would be local to this file and the
// linker could not match them with their definitions.
int SqlCommand(int argc, char** argv);     // sql.cc
int CreateCommand(int argc, char** argv);  // create.cc
int CheckCommand(int argc, char** argv);   // check.cc

namespace {

// Picks the command and returns the exit status. sql, create and check are recognised only as the
// first argument; after an option such as --system they end in Usage. For the other commands,
// options may stand before or after the command.
int Run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "sql") return SqlCommand(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "create") return CreateCommand(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "check") return CheckCommand(argc, argv);
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--password") {
      if (++i >= argc) return Usage();
      a.password = argv[i];
    } else if (arg.starts_with("--password=")) {
      // 11 is the length of --password= itself; an empty rest counts as no password.
      a.password = std::string(arg.substr(11));
    } else if (arg == "--system") {
      a.system = true;
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help was asked for, so 0 replaces the 2 that Usage returns.
      Usage();
      return 0;
    } else if (a.command.empty()) {
      a.command = arg;
    } else {
      a.positional.emplace_back(arg);
    }
  }
  const bool export_cmd = a.command == "export";
  if (!(a.command == "tables" || a.command == "schema" || a.command == "info" || export_cmd)) return Usage();
  // The count must match exactly, as positional[0] and positional[1] are read below without
  // another check.
  if (a.positional.size() != (export_cmd ? 2u : 1u)) return Usage();
  try {
    if (a.command == "info") return Info(a.positional[0]);
    // As every process that opens a base: first settle what a writer that died may have left
    // half done, then read under a shared lock so that no commit lands in the middle.
    jet::Env* env = jet::Env::Default();
    jet::write::RecoverHotJournal(*env, a.positional[0]);
    // Keep this order of declarations. Locals are destroyed in reverse, so db goes first, then the
    // lock, and last the file the lock was taken on.
    const std::unique_ptr<jet::File> lock_file = env->Open(a.positional[0], jet::OpenMode::kRead);
    const jet::write::ReadLock lock(*lock_file);
    auto db = jet::MdbFile::Open(env, a.positional[0], a.password);
    if (a.command == "tables") return Tables(*db, a);
    if (a.command == "schema") return Schema(*db, a);
    return Export(*db, a.positional[1]);
  } catch (const jet::Error& e) {
    // Unwinding has already run Out's destructor, so earlier output goes out ahead of the error
    // message.
    std::fflush(stdout);
    std::fprintf(stderr, "error %d: %s%s%s%s\n", e.number(), e.description().c_str(),
                 e.detail().empty() ? "" : " [", e.detail().c_str(), e.detail().empty() ? "" : "]");
    return 1;
  } catch (const std::exception& e) {
    // A std::bad_alloc from tables, schema, export or info lands here too, since it derives from
    // std::exception.
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}

}  // namespace

// The handler gets the std::bad_alloc that Run lets through: from parsing arguments, or from sql,
// create and check outside their own handlers.
int main(int argc, char** argv) {
  // Running out of memory is an error like any other, never an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "error %d: %s [out of memory]\n", static_cast<int>(jet::Dao::kDiskFull),
                 jet::ErrorText(jet::Dao::kDiskFull).c_str());
    return 1;
  }
}
