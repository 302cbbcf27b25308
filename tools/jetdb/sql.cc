// jetdb sql: runs SQL statements against a Jet database through the data-access objects.
//
//   jetdb sql FILE "STATEMENT"   one statement
//   jetdb sql FILE -             statements from stdin, one a line, in this one process
//
// A SELECT prints its rows as JSON Lines (one object a row, fields in the query's order); any
// other statement prints the number of rows it changed. Options: --account NAME and --password PW
// sign in at the workgroup file given by --workgroup FILE; without --account, --password is the
// database password (as for the other commands; --db-password names it in either case).
// A failing statement prints "error NUMBER: DESCRIPTION [DETAIL]" to stderr; the status is then 1
// (the statements after it still run when they come from stdin), 2 for wrong usage.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "jet/engine.h"
#include "jet/status.h"

namespace {

void Json(std::string_view s, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

void JsonValue(const jet::Value& v, std::string& out) {
  using K = jet::Value::Kind;
  char buf[40];
  switch (v.kind()) {
    case K::kNull:
      out += "null";
      return;
    case K::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case K::kInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
      out.append(buf, r.ptr);
      return;
    }
    case K::kCurrency:
    case K::kDecimal:
      out += v.AsText();  // exact
      return;
    case K::kDouble: {
      const double d = v.AsDouble();
      if (!std::isfinite(d)) {
        out += "null";
        return;
      }
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      return;
    }
    case K::kDate: {
      if (!jet::IsDateInRange(v.AsDouble())) {  // a damaged or foreign file: the number as it is
        if (!std::isfinite(v.AsDouble())) {
          out += "null";
          return;
        }
        auto r = std::to_chars(buf, buf + sizeof buf, v.AsDouble());
        out.append(buf, r.ptr);
        return;
      }
      int y, mo, d, h, mi, s;
      jet::SplitDate(v.AsDouble(), &y, &mo, &d, &h, &mi, &s);
      std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02d %02d:%02d:%02d\"", y, mo, d, h, mi, s);
      out += buf;
      return;
    }
    case K::kText:
      Json(v.text(), out);
      return;
    case K::kBinary: {
      static const char kHex[] = "0123456789abcdef";
      out.push_back('"');
      for (char c : v.text()) {
        out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
        out.push_back(kHex[static_cast<unsigned char>(c) & 15]);
      }
      out.push_back('"');
      return;
    }
  }
}

bool IsSelect(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '(')) s.remove_prefix(1);
  if (s.size() < 6) return false;
  for (size_t i = 0; i < 6; ++i)
    if ((s[i] & ~0x20) != "SELECT"[i]) return false;
  return true;
}

// Runs one statement; false when it failed.
bool Run(jet::Database& db, const std::string& statement) {
  try {
    if (IsSelect(statement)) {
      auto rs = db.OpenRecordset(statement, jet::RecordsetType::kSnapshot);
      std::string out;
      const int n = rs->FieldCount();
      for (; !rs->Eof(); rs->MoveNext()) {
        out.push_back('{');
        for (int i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          Json(rs->Fields(i).Name(), out);
          out.push_back(':');
          JsonValue(rs->Fields(i).Value(), out);
        }
        out += "}\n";
        if (out.size() > (1u << 16)) {
          std::fwrite(out.data(), 1, out.size(), stdout);
          out.clear();
        }
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
      rs->Close();
    } else {
      std::printf("%lld\n", static_cast<long long>(db.Execute(statement)));
    }
    return true;
  } catch (const jet::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error %d: %s%s%s%s\n", e.number(), e.description().c_str(),
                 e.detail().empty() ? "" : " [", e.detail().c_str(), e.detail().empty() ? "" : "]");
    return false;
  } catch (const std::bad_alloc&) {  // the statement failed; a script goes on with the next
    std::fflush(stdout);
    std::fprintf(stderr, "error %d: %s [out of memory]\n", static_cast<int>(jet::Dao::kDiskFull),
                 jet::ErrorText(jet::Dao::kDiskFull).c_str());
    return false;
  }
}

int SqlUsage() {
  std::fputs(
      "usage: jetdb sql FILE STATEMENT|- [--account NAME --password PW --workgroup FILE] [--db-password "
      "PW]\n",
      stderr);
  return 2;
}

}  // namespace

int SqlCommand(int argc, char** argv) {
  std::string file, statement, account, password, workgroup, db_password;
  bool have_statement = false, have_db_password = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string* out) {
      if (++i >= argc) return false;
      *out = argv[i];
      return true;
    };
    if (arg == "--account") {
      if (!value(&account)) return SqlUsage();
    } else if (arg == "--password") {
      if (!value(&password)) return SqlUsage();
    } else if (arg == "--workgroup") {
      if (!value(&workgroup)) return SqlUsage();
    } else if (arg == "--db-password") {
      if (!value(&db_password)) return SqlUsage();
      have_db_password = true;
    } else if (file.empty()) {
      file = arg;
    } else if (!have_statement) {
      statement = arg;
      have_statement = true;
    } else {
      return SqlUsage();
    }
  }
  if (file.empty() || !have_statement) return SqlUsage();
  if (account.empty() && !have_db_password) db_password = password;
  try {
    jet::DBEngine engine;
    if (!workgroup.empty()) engine.SetSystemDB(workgroup);
    jet::Workspace* ws = &engine.DefaultWorkspace();
    if (!account.empty()) {
      engine.AppendWorkspace(engine.CreateWorkspace("New", account, account.empty() ? "" : password));
      ws = &engine.Workspaces("New");
    }
    auto db = ws->OpenDatabase(file, false, false, db_password.empty() ? "" : "MS Access;PWD=" + db_password);
    bool ok = true;
    if (statement == "-") {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ok &= Run(*db, line);
        std::fflush(stdout);
      }
    } else {
      ok = Run(*db, statement);
    }
    db->Close();
    return ok ? 0 : 1;
  } catch (const jet::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error %d: %s%s%s%s\n", e.number(), e.description().c_str(),
                 e.detail().empty() ? "" : " [", e.detail().c_str(), e.detail().empty() ? "" : "]");
    return 1;
  }
}
