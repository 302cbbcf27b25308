#include "update_applier.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "Module1.h"
#include "disk_errors.h"
#include "disk_files.h"
#include "file_names.h"
#include "jet/status.h"
#include "song_base.h"
#include "song_files.h"
#include "update_check.h"

namespace singara {
namespace {

const QString kUpdateFile = QStringLiteral("Update.mdb");

// Songs committed together at most: each batch costs one flush of the volume and one commit; a
// kill loses at most the batch in hand, which a rerun copies again.
constexpr size_t kBatchSongs = 1024;

struct Stopped {
  UpdateApplier::Outcome outcome;
};

struct BasicFailure {
  int number;
  QString description;
};

using Row = UpdateRow;

std::unordered_set<int64_t> Keys(jet::Database& db, const char* table, const char* key) {
  std::unordered_set<int64_t> keys;
  auto rs = db.OpenRecordset(std::string("SELECT [") + key + "] FROM [" + table + "]",
                             jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) keys.insert(rs->Fields(0).Value().AsInt());
  return keys;
}

// The names a batch of songs is about to give its files, kept beside the base from before the
// first name is given until the batch's rows are committed. A kill in between leaves named files
// that no row of the base names; the next apply removes those the list holds before it chooses
// names, so it gives the songs the names an uninterrupted apply would have given them.
const QString kNamesInHand = QStringLiteral(".synchro-names");

// Removes the files a killed apply named without committing their rows, then the list of them.
void RemoveUnrecordedFiles(jet::Database& db, const QString& folder) {
  const QString list_path = JoinPath(folder, kNamesInHand);
  QFile list(list_path);
  if (!list.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> entries = list.readAll().split('\n');
  list.close();
  QSet<QString> recorded;  // folder + "/" + case folded name
  auto rs = db.OpenRecordset(std::string("SELECT [") + kKaraokeFileField + "], [" + kLyricsFileField +
                                 "] FROM [" + kSongsTable + "]",
                             jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext())
    for (int i = 0; i < 2; ++i)
      recorded.insert(QString::fromLatin1(i == 0 ? kKaraokeFolder : kLyricsFolder) + u'/' +
                      QString::fromStdString(rs->Fields(i).Value().text()).toCaseFolded());
  rs->Close();
  for (const QByteArray& entry : entries) {
    const QString text = QString::fromUtf8(entry);
    const qsizetype slash = text.indexOf(u'/');
    const QString sub = text.left(slash), name = text.mid(slash + 1);
    if (slash < 0 || (sub != QLatin1String(kKaraokeFolder) && sub != QLatin1String(kLyricsFolder)) ||
        !Is_Plain_File_Name(name) || recorded.contains(sub + u'/' + name.toCaseFolded()))
      continue;
    const QString path = JoinPath(JoinPath(folder, sub), name);
    if (RegularFileSize(path) >= 0) QFile::remove(path);
  }
  QFile::remove(list_path);
}

double NowValue() {
  const QDateTime now = QDateTime::currentDateTime();
  double v = 0;
  jet::MakeDate(now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                now.time().minute(), now.time().second(), &v);
  return v;
}

}  // namespace

struct UpdateApplier::Run {
  UpdateApplier& a;
  const Drive& drive;
  QString update_folder;
  jet::DBEngine engine;
  SongBase update, song;

  Run(UpdateApplier& applier, const Drive& d, const QString& folder)
      : a(applier), drive(d), update_folder(folder) {}

  void CloseAll() {
    Close_Song_Base(engine, song);
    Close_Song_Base(engine, update);
  }

  [[noreturn]] void Stop(const QString& status, Outcome outcome = Outcome::kStay) {
    CloseAll();
    a.view_.SetStatus(status);
    a.view_.SetButtons(true, true);
    throw Stopped{outcome};
  }

  // Commits what is ready before the user is asked anything.
  std::function<void()> before_prompt_;
  void BeforePrompt() {
    if (before_prompt_) before_prompt_();
  }

  [[noreturn]] void Unreadable() {
    BeforePrompt();
    a.prompt_.Message(PromptIcon::kCritical, QStringLiteral("Ошибка чтения"),
                      QStringLiteral("Невозможно прочитать диск ") + drive.root, PromptButtons::kOk);
    Stop(QStringLiteral("Ошибка чтения диска."));
  }

  // "Нет диска" with Retry; Cancel leaves for the receiver's menu.
  void NoDisk() {
    BeforePrompt();
    if (a.prompt_.Message(PromptIcon::kCritical, QStringLiteral("Нет диска"),
                          QStringLiteral("Вставьте диск в дисковод ") + drive.root,
                          PromptButtons::kRetryCancel) != PromptAnswer::kRetry) {
      CloseAll();
      throw Stopped{Outcome::kBackToMenu};
    }
  }

  // The update folder's file `name`, asking for the next diskette until it is there.
  std::unique_ptr<FolderNames> update_names;
  QString WaitFor(const QString& name) {
    if (!update_names) update_names = std::make_unique<FolderNames>(update_folder, true);
    for (;;) {
      if (!a.volumes_.Ready(drive)) Unreadable();
      // Whatever entry has the name is taken; anything but a regular file is refused by the copy.
      if (const std::optional<QString> path = update_names->Find(name)) return *path;
      BeforePrompt();
      if (a.prompt_.Message(PromptIcon::kNone, QString(),
                            QStringLiteral("Вставьте следующую дискету с файлом ") + name,
                            PromptButtons::kOkCancel) != PromptAnswer::kOk)
        Stop(QStringLiteral("Операция переноса отменена."));
    }
  }

  // Copies the update folder's `source` into `folder` as `name`.
  void CopyIn(const QString& source, const QString& folder, const QString& name) {
    for (;;) {
      if (!a.volumes_.Ready(drive)) {
        NoDisk();
        continue;
      }
      const FileResult r = CopyFile(source, folder, name);
      if (r.ok()) return;
      if (r.at_source && SortOsError(r.error) == DiskCause::kNoDisk) {
        NoDisk();
        continue;
      }
      const int number = BasicFileError(r.error);
      throw BasicFailure{number, BasicFileErrorText(number)};
    }
  }

  // Stages the update folder's `source` in `folder`; the temporary file's entry.
  QByteArray StageIn(const QString& source, TargetFolder& folder) {
    for (;;) {
      if (!a.volumes_.Ready(drive)) {
        NoDisk();
        continue;
      }
      QByteArray temp;
      SourceFile in;
      FileResult r = in.Open(source);
      if (r.ok()) r = folder.Stage(in, &temp);
      if (r.ok()) return temp;
      if (r.at_source && SortOsError(r.error) == DiskCause::kNoDisk) {
        NoDisk();
        continue;
      }
      const int number = BasicFileError(r.error);
      throw BasicFailure{number, BasicFileErrorText(number)};
    }
  }

  void Apply() {
    StepView& view = a.view_;
    const QString karaoke = JoinPath(a.folder_, QString::fromLatin1(kKaraokeFolder));
    const QString lyrics = JoinPath(a.folder_, QString::fromLatin1(kLyricsFolder));
    RemoveStaleTemporaries(karaoke);
    RemoveStaleTemporaries(lyrics);
    RemoveStaleTemporaries(a.folder_);

    // Step 2.
    view.SetStatus(QStringLiteral("Копирование базы данных"));
    view.ProcessEvents();
    for (;;) {
      if (!a.volumes_.Ready(drive)) {
        NoDisk();
        continue;
      }
      const std::optional<QString> source = Find_File_No_Case(update_folder, kUpdateFile);
      if (!source) {
        NoDisk();
        continue;
      }
      CopyIn(*source, a.folder_, kUpdateFile);
      break;
    }

    // Step 3, and the check of the whole update before anything changes.
    view.SetStatus(QStringLiteral("Внесение изменений в базу данных"));
    view.ProcessEvents();
    update = OpenUpdateBase(engine, a.folder_, kUpdateFile, "New");
    song = Open_Song_Base(engine, a.folder_, SongBaseAccount::kDownloader, "New2");
    const std::vector<TableLayout> layout = Template_Layout();  // songs, performers, lyricists, composers
    // Rows go by position into the song base: its columns must be the update's.
    for (const TableLayout& t : layout)
      CheckColumns(*song.db->OpenRecordset("SELECT * FROM [" + std::string(t.name) + "] WHERE 1 = 0",
                                           jet::RecordsetType::kSnapshot),
                   t);
    std::array<std::unordered_set<int64_t>, 3> base_keys;
    for (size_t i = 0; i < 3; ++i) base_keys[i] = Keys(*song.db, layout[i + 1].name, layout[i + 1].key);
    const UpdateTables tables = ReadCheckedUpdate(*update.db, base_keys);
    const TableLayout& songs_layout = layout[0];
    const int title_at = ColumnIndex(songs_layout, kSongTitleField);
    const int kar_at = ColumnIndex(songs_layout, kKaraokeFileField);
    const int txt_at = ColumnIndex(songs_layout, kLyricsFileField);
    const int added_at = ColumnIndex(songs_layout, kDateAddedField);

    // Step 4: the catalogues, in one transaction.
    song.workspace->BeginTrans();
    for (size_t t = 1; t < 4; ++t) {
      auto rs = song.db->OpenRecordset(layout[t].name, jet::RecordsetType::kDynaset);
      for (const Row& r : tables[t]) {
        rs->FindFirst(NumberCriterion(layout[t].key, r[0].AsInt()));
        if (rs->NoMatch())
          rs->AddNew();
        else
          rs->Edit();
        for (size_t i = 0; i < r.size(); ++i) rs->Fields(static_cast<int>(i)).SetValue(r[i]);
        rs->Update();
      }
      rs->Close();
      view.ProcessEvents();
    }
    song.workspace->CommitTrans();

    // Step 5: the songs. Their files are staged under temporary names; a batch of songs whose
    // files are all staged is flushed, named and committed together, and always before a
    // question to the user, so no transaction waits for the user and a cancelled song leaves
    // nothing.
    RemoveUnrecordedFiles(*song.db, a.folder_);
    std::unordered_set<int64_t> present = Keys(*song.db, kSongsTable, kSongNumberField);
    FolderNames karaoke_names(karaoke, false), lyrics_names(lyrics, false);
    TargetFolder karaoke_folder(karaoke), lyrics_folder(lyrics), base_folder(a.folder_);
    struct Pending {
      Row row;
      QByteArray kar_temp, txt_temp;
      QString kar_name, txt_name;
    };
    std::vector<Pending> batch;
    QSet<QString> reserved;  // names of the batch, case folded ("K/" or "L/" + name)
    const auto drop_batch = [&] {
      for (const Pending& p : batch) {
        karaoke_folder.Discard(p.kar_temp);
        lyrics_folder.Discard(p.txt_temp);
      }
      batch.clear();
      reserved.clear();
    };
    const auto file_error = [](int e) {
      const int number = BasicFileError(e);
      return BasicFailure{number, BasicFileErrorText(number)};
    };
    std::vector<QString> published;
    const QString names_in_hand = JoinPath(a.folder_, kNamesInHand);
    // A batch that fails takes back the names it gave.
    const auto unpublish = [&] {
      for (const QString& f : published) QFile::remove(f);
      published.clear();
      QFile::remove(names_in_hand);
    };
    const auto commit_batch = [&] {
      if (batch.empty()) return;
      // The files' data on the disk before their names, the names before the rows; the list of
      // the names before the first of them.
      for (TargetFolder* f : {&karaoke_folder, &lyrics_folder}) {
        if (f == &lyrics_folder && lyrics_folder.SameVolume(karaoke_folder)) break;
        if (const int e = f->SyncVolume()) {
          drop_batch();
          throw file_error(e);
        }
      }
      QByteArray names;
      for (const Pending& p : batch)
        for (const auto& [sub, name] :
             {std::pair{kKaraokeFolder, &p.kar_name}, std::pair{kLyricsFolder, &p.txt_name}})
          names.append(sub).append('/').append(name->toUtf8()).append('\n');
      FileResult listed = base_folder.Write(kNamesInHand, names);
      if (listed.ok()) listed.error = base_folder.SyncEntries();
      if (listed.error) {
        unpublish();
        drop_batch();
        throw file_error(listed.error);
      }
      for (Pending& p : batch) {
        const std::pair<QByteArray*, std::pair<TargetFolder*, const QString*>> files[] = {
            {&p.kar_temp, {&karaoke_folder, &p.kar_name}}, {&p.txt_temp, {&lyrics_folder, &p.txt_name}}};
        for (const auto& [temp, where] : files) {
          if (const int e = where.first->Publish(*temp, *where.second)) {
            unpublish();
            drop_batch();
            throw file_error(e);
          }
          published.push_back(JoinPath(where.first->path(), *where.second));
          (where.first == &karaoke_folder ? karaoke_names : lyrics_names).Add(*where.second);
          temp->clear();
        }
      }
      for (TargetFolder* f : {&karaoke_folder, &lyrics_folder})
        if (const int e = f->SyncEntries()) {
          unpublish();
          drop_batch();
          throw file_error(e);
        }
      view.ProcessEvents();  // the window repaints between a batch's names and its rows
      try {
        song.workspace->BeginTrans();
        auto out = song.db->OpenRecordset(kSongsTable, jet::RecordsetType::kTable);
        const jet::Value added = jet::Value::Date(NowValue());
        for (Pending& p : batch) {
          p.row[static_cast<size_t>(added_at)] = added;
          out->AddNew();
          for (size_t i = 0; i < p.row.size(); ++i) out->Fields(static_cast<int>(i)).SetValue(p.row[i]);
          out->Update();
        }
        out->Close();
        song.workspace->CommitTrans();
      } catch (...) {
        song.workspace->Rollback();
        unpublish();
        batch.clear();
        reserved.clear();
        throw;
      }
      published.clear();
      QFile::remove(names_in_hand);
      for (const Pending& p : batch) present.insert(p.row[0].AsInt());
      batch.clear();
      reserved.clear();
    };
    before_prompt_ = commit_batch;
    try {
      for (const Row& r : tables[0]) {
        const int64_t number = r[0].AsInt();
        if (present.count(number)) continue;
        const QString kar = QString::fromStdString(r[static_cast<size_t>(kar_at)].text());
        const QString txt = QString::fromStdString(r[static_cast<size_t>(txt_at)].text());
        const QString kar_source = WaitFor(kar);
        view.SetStatus(QStringLiteral("Копирование файла ") + kar);
        view.ProcessEvents();

        const QString base = Title_File_Name(QString::fromStdString(r[static_cast<size_t>(title_at)].text()),
                                             TitleRules::kUpdate);
        const auto taken = [&](const QString& folder, const QString& file) {
          const bool k = folder == karaoke;
          const QString key = (k ? QStringLiteral("K/") : QStringLiteral("L/")) + file.toCaseFolded();
          return reserved.contains(key) || (k ? karaoke_names : lyrics_names).Has(file);
        };
        QString local_kar = kar, local_txt = txt;
        if (taken(karaoke, base + QStringLiteral(".kar"))) {
          for (int n = 2;; ++n) {
            local_kar = base + u' ' + QString::number(n) + QStringLiteral(".kar");
            if (!taken(karaoke, local_kar)) break;
          }
          local_txt = local_kar.chopped(4) + QStringLiteral(".txt");
        } else if (kar != base + QStringLiteral(".kar")) {
          local_kar = base + QStringLiteral(".kar");
          local_txt = base + QStringLiteral(".txt");
        }
        if (taken(karaoke, local_kar) || taken(lyrics, local_txt)) {
          // Never over another song's files: the first number free in both folders.
          for (int n = 2;; ++n) {
            const QString stem = base + u' ' + QString::number(n);
            if (!taken(karaoke, stem + QStringLiteral(".kar")) &&
                !taken(lyrics, stem + QStringLiteral(".txt"))) {
              local_kar = stem + QStringLiteral(".kar");
              local_txt = stem + QStringLiteral(".txt");
              break;
            }
          }
        }

        Pending p;
        p.row = r;
        p.row[static_cast<size_t>(kar_at)] = jet::Value::Text(local_kar.toStdString());
        p.row[static_cast<size_t>(txt_at)] = jet::Value::Text(local_txt.toStdString());
        p.kar_name = local_kar;
        p.txt_name = local_txt;
        try {
          p.kar_temp = StageIn(kar_source, karaoke_folder);
          const QString txt_source = WaitFor(txt);
          view.SetStatus(QStringLiteral("Копирование файла ") + txt);
          view.ProcessEvents();
          p.txt_temp = StageIn(txt_source, lyrics_folder);
        } catch (...) {
          karaoke_folder.Discard(p.kar_temp);
          lyrics_folder.Discard(p.txt_temp);
          throw;
        }
        reserved.insert(QStringLiteral("K/") + local_kar.toCaseFolded());
        reserved.insert(QStringLiteral("L/") + local_txt.toCaseFolded());
        batch.push_back(std::move(p));
        if (batch.size() >= kBatchSongs) commit_batch();
      }
      commit_batch();
    } catch (...) {
      before_prompt_ = nullptr;
      drop_batch();
      throw;
    }
    before_prompt_ = nullptr;

    // Step 6.
    CloseAll();
    view.SetButtons(false, true);
    QFile::remove(JoinPath(a.folder_, kUpdateFile));
    view.SetStatus(QStringLiteral("Внесение изменений выполнено успешно"));
  }
};

UpdateApplier::UpdateApplier(const QString& folder, Volumes& volumes, Prompt& prompt, StepView& view)
    : folder_(folder), volumes_(volumes), prompt_(prompt), view_(view) {}

bool UpdateApplier::HasUpdate(const QString& folder) {
  const std::optional<QString> path = Find_File_No_Case(FolderPath(folder), kUpdateFile);
  return path && RegularFileSize(*path) >= 0;
}

UpdateApplier::Outcome UpdateApplier::Command2_Click(const Drive& drive, const QString& update_folder) {
  view_.SetButtons(false, false);
  Run run(*this, drive, FolderPath(update_folder));
  int number = 0;
  QString description;
  try {
    run.Apply();
    return Outcome::kStay;
  } catch (const Stopped& s) {
    return s.outcome;
  } catch (const jet::Error& e) {
    number = e.number();
    description = QString::fromStdString(e.description());
  } catch (const BasicFailure& f) {
    number = f.number;
    description = f.description;
  }
  run.CloseAll();
  ReportFatalError(prompt_, number, description);
  view_.SetStatus(QStringLiteral("Фатальная ошибка."));
  view_.SetButtons(true, true);
  return Outcome::kStay;
}

}  // namespace singara
