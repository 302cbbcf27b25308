// The update request UpdateQuery.txt: written by the receiver (Make_Query), read by the server
// (Make_Update).
//
// Layout: one number a line, each as " " + digits + " " + CR LF. Line 1 is N, the number of
// followed servers; lines 2 … N+1 their Сервер ID in the order the table gives them; then the
// Номер песни of every song of the receiver's base by Дата занесения в базу, up to the end of the
// file. The request carries nothing else.
//
// A request comes from another computer's disk and is read as untrusted input: it is streamed one
// line at a time (a line of any length keeps only its first 4 KiB), lines end at CR LF, LF or a
// lone CR, and the server part must be sound — N a whole number of at least 1 with N server lines
// after it, each server a whole number 0 to 9 — or reading stops before anything is marked.
// A song line reads as Basic's Val reads it (blanks skipped, a line without digits is song 0);
// numbers beyond 32 bits name no song.
//
// Thread safety: one thread per object.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "Module1.h"
#include "prompt.h"
#include "synchro_view.h"
#include "volumes.h"

namespace singara {

inline constexpr char kRequestFile[] = "UpdateQuery.txt";

// The request's bytes for these servers and songs.
QByteArray RequestBytes(const std::vector<int64_t>& servers, const std::vector<int64_t>& songs);

// A failure of reading a request: Basic's error number and text.
struct RequestError {
  int number;
  QString description;
};

class RequestReader {
 public:
  // Opens `path` (a regular file, links not followed); nullopt with `error` set when it cannot.
  static std::optional<RequestReader> Open(const QString& path, RequestError* error);

  // Reads the server part: the server digits, or nullopt with `error` (13 "Type mismatch" for a
  // count or a server that is no whole number in range, 62 "Input past end of file" when the file
  // ends before the servers do, the file error when it cannot be read).
  std::optional<std::vector<int>> ReadServers(RequestError* error);

  // The next song line's number; false at the end of the file (or a read error: `error`). A number
  // beyond 32 bits gives `in_range` false.
  bool NextSong(int64_t* number, bool* in_range, RequestError* error);

  RequestReader(RequestReader&&) = default;

 private:
  RequestReader() = default;
  // The next line; false at the end of the file.
  bool NextLine(QByteArray* line, RequestError* error);

  std::unique_ptr<QFile> file_;
  QByteArray buffer_;
  qsizetype pos_ = 0;
  bool eof_ = false;
  bool skip_lf_ = false;
};

// The request window's logic (Make_Query): "Сформировать запрос" writes the request of the song
// base in `folder` onto a drive.
class QueryMaker {
 public:
  QueryMaker(const QString& folder, Volumes& volumes, Prompt& prompt, StepView& view);

  enum class Outcome { kStay, kBackToMenu };

  // The click of "Сформировать запрос" with the drive chosen: the request written (or not, and
  // why, in the status line); kBackToMenu when the user cancelled a "no disk" or "full" box.
  Outcome Command2_Click(const Drive& drive);

 private:
  QString folder_;
  Volumes& volumes_;
  Prompt& prompt_;
  StepView& view_;
};

}  // namespace singara
