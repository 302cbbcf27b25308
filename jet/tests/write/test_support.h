// Helpers of the writer's tests: scratch folders, running the independent readers (mdbtools'
// mdb-json and the npm package mdb-reader) and the checker over the files the tests make.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_resources.h"
#include "write/check.h"

namespace jet::write::testing {

using Row = std::map<std::string, std::optional<std::string>>;  // column -> value as text (nullopt: Null)

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "jetw-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // A writable copy of a corpus file.
  std::string Corpus(const std::string& name) const {
    std::string to = File(name);
    std::filesystem::copy_file(::singara::testing::CorpusDir() + "/" + name, to);
    std::filesystem::permissions(to,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return to;
  }

 private:
  std::string path_;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; returns its standard output and sets `status` to its exit status.
inline std::string Run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Parses one flat JSON object; nested values are kept as their JSON text.
inline Row ParseFlatJson(const std::string& s) {
  Row row;
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == '\n')) ++i;
  };
  auto string_at = [&]() {
    std::string out;
    ++i;  // opening quote
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) {
        char e = s[++i];
        if (e == 'n')
          out += '\n';
        else if (e == 't')
          out += '\t';
        else if (e == 'u' && i + 4 < s.size()) {
          unsigned cp = static_cast<unsigned>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
          i += 4;
          if (cp < 0x80)
            out += static_cast<char>(cp);
          else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
        } else
          out += e;
      } else {
        out += s[i];
      }
      ++i;
    }
    ++i;
    return out;
  };
  skip();
  if (i >= s.size() || s[i] != '{') return row;
  ++i;
  for (;;) {
    skip();
    if (i >= s.size() || s[i] == '}') break;
    std::string key = string_at();
    skip();
    if (i < s.size() && s[i] == ':') ++i;
    skip();
    if (s[i] == '"') {
      row[key] = string_at();
    } else if (s[i] == '{') {
      size_t start = i;
      int depth = 0;
      do {
        if (s[i] == '{') ++depth;
        if (s[i] == '}') --depth;
        ++i;
      } while (i < s.size() && depth > 0);
      row[key] = s.substr(start, i - start);
    } else {
      size_t start = i;
      while (i < s.size() && s[i] != ',' && s[i] != '}') ++i;
      std::string tok = s.substr(start, i - start);
      if (tok == "null")
        row[key] = std::nullopt;
      else
        row[key] = tok;
    }
  }
  return row;
}

inline std::vector<Row> ParseLines(const std::string& out) {
  std::vector<Row> rows;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    if (end > pos && out[pos] == '{') rows.push_back(ParseFlatJson(out.substr(pos, end - pos)));
    pos = end + 1;
  }
  return rows;
}

// The rows of `table` as mdbtools reads them (mdb-json; dates as MM/DD/YY HH:MM:SS unless
// `options` say otherwise, e.g. "-T '%Y-%m-%d %H:%M:%S'").
inline std::vector<Row> MdbJson(const std::string& file, const std::string& table,
                                const std::string& options = {}) {
  int status = 0;
  std::string out = Run("MDB_JET3_CHARSET=cp1251 mdb-json " + options + (options.empty() ? "" : " ") +
                            Quote(file) + " " + Quote(table) + " 2>/dev/null",
                        &status);
  EXPECT_EQ(status, 0) << "mdb-json failed on " << file << " " << table;
  return ParseLines(out);
}

// The rows as mdb-reader reads them, or nothing when it is not installed (test_resources.h: a
// note, or a failure where CI requires it).
inline std::optional<std::vector<Row>> MdbReader(const std::string& file, const std::string& table,
                                                 const std::string& password = {}) {
  if (!::singara::testing::HaveMdbReader()) return std::nullopt;
  const std::string dir = ::singara::testing::MdbReaderDir();
  int status = 0;
  std::string out =
      Run("node " + Quote(std::string(WRITE_TEST_DIR) + "/mdb_reader_dump.mjs") + " " + Quote(dir) + " " +
              Quote(file) + " " + Quote(table) + (password.empty() ? "" : " " + Quote(password)),
          &status);
  EXPECT_EQ(status, 0) << "mdb-reader failed on " << file << " " << table;
  return ParseLines(out);
}

inline bool HaveMdbReader() { return ::singara::testing::HaveMdbReader(); }

// Runs `jetdb check` on the file when the tool is built, the checker in this process otherwise,
// and expects no damage.
inline void ExpectClean(const std::string& file, const std::string& password = {}) {
  std::string tool = std::string(SINGARA_BIN_DIR) + "/jetdb";
  if (std::filesystem::exists(tool)) {
    int status = 0;
    std::string out = Run(Quote(tool) + " check " + Quote(file) +
                              (password.empty() ? "" : " --password " + Quote(password)) + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << "jetdb check " << file << ":\n" << out;
    return;
  }
  CheckReport r = CheckDatabase(file, password);
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  EXPECT_TRUE(r.problems.empty()) << file << ":\n" << all;
}

}  // namespace jet::write::testing
