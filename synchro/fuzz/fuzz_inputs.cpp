/*
 * Runs one input through the real readers by way of a file: the bytes replace the files the
 * scratch folder held, then the request reader or the database engine opens that path. A refusal
 * the readers report ends the call quietly, while a trap or an exception of another kind is left
 * to end the process, which is how a fault shows. Both readers share the one scratch folder, so
 * calls must not overlap.
 */
#include "fuzz_inputs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <unordered_set>

#include "jet/engine.h"
#include "jet/status.h"
#include "song_base.h"
#include "update_check.h"
#include "update_request.h"

namespace singara::fuzz {
namespace {

// The scratch folder, emptied before each input.
const QString& Scratch() {
  // Made once, at the first call, and removed with its contents when the static is destroyed at a
  // normal exit; a process that traps leaves it behind.
  static const std::unique_ptr<QTemporaryDir> dir = [] {
    const QString shm = QStringLiteral("/dev/shm");
    const QString base = QFileInfo(shm).isWritable() ? shm : QDir::tempPath();
    return std::make_unique<QTemporaryDir>(base + QStringLiteral("/synchro-fuzz-XXXXXX"));
  }();
  static const QString path = dir->path();
  return path;
}

QString Put(const QString& name, const uint8_t* data, size_t size) {
  QDir dir(Scratch());
  // Hidden files go too, so that no file a run left beside its input is met by the next one.
  for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(f);
  const QString path = dir.filePath(name);
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  return path;
}

}  // namespace

void ReadRequest(const uint8_t* data, size_t size) {
  const QString path = Put(QString::fromLatin1(kRequestFile), data, size);
  RequestError error{0, {}};
  std::optional<RequestReader> reader = RequestReader::Open(path, &error);
  if (!reader) return;
  // The server part must be consumed first: NextSong goes on in the same stream from where it
  // stopped.
  if (!reader->ReadServers(&error)) return;
  int64_t number = 0;
  bool in_range = false;
  while (reader->NextSong(&number, &in_range, &error)) {
    if (!in_range && number != 0) __builtin_trap();  // a number out of range names no song
  }
}

bool CheckUpdate(const uint8_t* data, size_t size) {
  const QString path = Put(QStringLiteral("Update.mdb"), data, size);
  try {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().OpenDatabase(path.toStdString());
    (void)ReadCheckedUpdate(*db, {});
    db->Close();
    return true;
  } catch (const jet::Error&) {
    return false;  // refused, as the applier refuses it: reported, nothing merged
  }
}

QByteArray SeedUpdate() {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Update.mdb"));
  {
    // The inner block ends the database and the engine before the file is read back, so the bytes
    // are those of a closed base.
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(path.toStdString());
    CreateTables(*db, Template_Layout(), false);
    // The songs name performer 11, lyricist 21 and composer 31, so those rows go in first. Song
    // 111 has a slash, a question mark and quotes in its title.
    for (const char* sql :
         {"INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст], [Сервер]) VALUES (11, 'Хор', 1)",
          "INSERT INTO [Авторы слов] ([Поэт], [Поэт текст], [Сервер]) VALUES (21, 'Поэт', 1)",
          "INSERT INTO [Композиторы] ([Композитор], [Композитор текст], [Сервер]) VALUES (31, 'Композитор', "
          "1)",
          "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
          "[Karaoke файл], [Текстовый файл], [Сервер], [Выбор], [Дата появления на сервере]) VALUES (101, "
          "'Песня', 11, 21, 31, 'Песня.kar', 'Песня.txt', 1, True, #3/5/2002#)",
          "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
          "[Karaoke файл], [Текстовый файл], [Сервер], [Выбор]) VALUES (111, 'Где/ты? \"Ура\"', 11, 21, 31, "
          "'a.kar', 'a.txt', 1, True)",
          "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
          "[Karaoke файл], [Текстовый файл], [Сервер], [Выбор]) VALUES (121, 'Їжак', 11, 21, 31, 'b.kar', "
          "'b.txt', 1, False)"})
      db->Execute(sql);
    db->Close();
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace singara::fuzz
