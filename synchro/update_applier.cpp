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

const QString kUpdate_File = QStringLiteral("Update.mdb");

// Songs committed together at most: each batch costs one flush of the volume and one commit; a
// kill loses at most the batch in hand, which a rerun copies again.
constexpr size_t kBatch_Songs = 1024;

struct Stopped {
  Update_Applier::Outcome outcome;
};

struct Basic_Failure {
  int number;
  QString description;
};

using Row = Update_Row;

std::unordered_set<int64_t> Keys(jet::Database& db, const char* table, const char* key) {
  std::unordered_set<int64_t> keys;
  auto rs = db.OpenRecordset(std::string("SELECT [") + key + "] FROM [" + table + "]",
                             jet::RecordsetType::kSnapshot);
  for (; !rs->Eof(); rs->MoveNext()) keys.insert(rs->Fields(0).Value().AsInt());
  return keys;
}

double Now_Value() {
  const QDateTime now = QDateTime::currentDateTime();
  double v = 0;
  jet::MakeDate(now.date().year(), now.date().month(), now.date().day(), now.time().hour(),
                now.time().minute(), now.time().second(), &v);
  return v;
}

}  // namespace

struct Update_Applier::Run {
  Update_Applier& a;
  const Drive& drive;
  QString update_folder;
  jet::DBEngine engine;
  Song_Base update, song;

  Run(Update_Applier& applier, const Drive& d, const QString& folder)
      : a(applier), drive(d), update_folder(folder) {}

  void Close_All() {
    Close_Song_Base(engine, song);
    Close_Song_Base(engine, update);
  }

  [[noreturn]] void Stop(const QString& status, Outcome outcome = Outcome::kStay) {
    Close_All();
    a.view_.Set_Status(status);
    a.view_.Set_Buttons(true, true);
    throw Stopped{outcome};
  }

  // Commits what is ready before the user is asked anything.
  std::function<void()> before_prompt_;
  void Before_Prompt() {
    if (before_prompt_) before_prompt_();
  }

  [[noreturn]] void Unreadable() {
    Before_Prompt();
    a.prompt_.Message(Prompt_Icon::kCritical, QStringLiteral("Ошибка чтения"),
                      QStringLiteral("Невозможно прочитать диск ") + drive.root, Prompt_Buttons::kOk);
    Stop(QStringLiteral("Ошибка чтения диска."));
  }

  // "Нет диска" with Retry; Cancel leaves for the receiver's menu.
  void No_Disk() {
    Before_Prompt();
    if (a.prompt_.Message(Prompt_Icon::kCritical, QStringLiteral("Нет диска"),
                          QStringLiteral("Вставьте диск в дисковод ") + drive.root,
                          Prompt_Buttons::kRetry_Cancel) != Prompt_Answer::kRetry) {
      Close_All();
      throw Stopped{Outcome::kBack_To_Menu};
    }
  }

  // The update folder's file `name`, asking for the next diskette until it is there.
  std::unique_ptr<Folder_Names> update_names;
  QString Wait_For(const QString& name) {
    if (!update_names) update_names = std::make_unique<Folder_Names>(update_folder, true);
    for (;;) {
      if (!a.volumes_.Ready(drive)) Unreadable();
      // Whatever entry has the name is taken; anything but a regular file is refused by the copy.
      if (const std::optional<QString> path = update_names->Find(name)) return *path;
      Before_Prompt();
      if (a.prompt_.Message(Prompt_Icon::kNone, QString(),
                            QStringLiteral("Вставьте следующую дискету с файлом ") + name,
                            Prompt_Buttons::kOk_Cancel) != Prompt_Answer::kOk)
        Stop(QStringLiteral("Операция переноса отменена."));
    }
  }

  // Copies the update folder's `source` into `folder` as `name`.
  void Copy_In(const QString& source, const QString& folder, const QString& name) {
    for (;;) {
      if (!a.volumes_.Ready(drive)) {
        No_Disk();
        continue;
      }
      const File_Result r = Copy_File(source, folder, name);
      if (r.ok()) return;
      if (r.at_source && Sort_Os_Error(r.error) == Disk_Cause::kNo_Disk) {
        No_Disk();
        continue;
      }
      const int number = Basic_File_Error(r.error);
      throw Basic_Failure{number, Basic_File_Error_Text(number)};
    }
  }

  // Stages the update folder's `source` in `folder`; the temporary file's entry.
  QByteArray Stage_In(const QString& source, Target_Folder& folder) {
    for (;;) {
      if (!a.volumes_.Ready(drive)) {
        No_Disk();
        continue;
      }
      QByteArray temp;
      Source_File in;
      File_Result r = in.Open(source);
      if (r.ok()) r = folder.Stage(in, &temp);
      if (r.ok()) return temp;
      if (r.at_source && Sort_Os_Error(r.error) == Disk_Cause::kNo_Disk) {
        No_Disk();
        continue;
      }
      const int number = Basic_File_Error(r.error);
      throw Basic_Failure{number, Basic_File_Error_Text(number)};
    }
  }

  void Apply() {
    Step_View& view = a.view_;
    const QString karaoke = Join_Path(a.folder_, QString::fromLatin1(kKaraoke_Folder));
    const QString lyrics = Join_Path(a.folder_, QString::fromLatin1(kLyrics_Folder));
    Remove_Stale_Temporaries(karaoke);
    Remove_Stale_Temporaries(lyrics);
    Remove_Stale_Temporaries(a.folder_);

    // Step 2.
    view.Set_Status(QStringLiteral("Копирование базы данных"));
    view.Process_Events();
    for (;;) {
      if (!a.volumes_.Ready(drive)) {
        No_Disk();
        continue;
      }
      const std::optional<QString> source = Find_File_No_Case(update_folder, kUpdate_File);
      if (!source) {
        No_Disk();
        continue;
      }
      Copy_In(*source, a.folder_, kUpdate_File);
      break;
    }

    // Step 3, and the check of the whole update before anything changes.
    view.Set_Status(QStringLiteral("Внесение изменений в базу данных"));
    view.Process_Events();
    update = Open_Update_Base(engine, a.folder_, kUpdate_File, "New");
    song = Open_Song_Base(engine, a.folder_, Song_Base_Account::kDownloader, "New2");
    const std::vector<Table_Layout> layout = Template_Layout();  // songs, performers, lyricists, composers
    // Rows go by position into the song base: its columns must be the update's.
    for (const Table_Layout& t : layout)
      Check_Columns(*song.db->OpenRecordset("SELECT * FROM [" + std::string(t.name) + "] WHERE 1 = 0",
                                            jet::RecordsetType::kSnapshot),
                    t);
    std::array<std::unordered_set<int64_t>, 3> base_keys;
    for (size_t i = 0; i < 3; ++i) base_keys[i] = Keys(*song.db, layout[i + 1].name, layout[i + 1].key);
    const Update_Tables tables = Read_Checked_Update(*update.db, base_keys);
    const Table_Layout& songs_layout = layout[0];
    const int title_at = Column_Index(songs_layout, kSong_Title_Field);
    const int kar_at = Column_Index(songs_layout, kKaraoke_File_Field);
    const int txt_at = Column_Index(songs_layout, kLyrics_File_Field);
    const int added_at = Column_Index(songs_layout, kDate_Added_Field);

    // Step 4: the catalogues, in one transaction.
    song.workspace->BeginTrans();
    for (size_t t = 1; t < 4; ++t) {
      auto rs = song.db->OpenRecordset(layout[t].name, jet::RecordsetType::kDynaset);
      for (const Row& r : tables[t]) {
        rs->FindFirst(Number_Criterion(layout[t].key, r[0].AsInt()));
        if (rs->NoMatch())
          rs->AddNew();
        else
          rs->Edit();
        for (size_t i = 0; i < r.size(); ++i) rs->Fields(static_cast<int>(i)).SetValue(r[i]);
        rs->Update();
      }
      rs->Close();
      view.Process_Events();
    }
    song.workspace->CommitTrans();

    // Step 5: the songs. Their files are staged under temporary names; a batch of songs whose
    // files are all staged is flushed, named and committed together, and always before a
    // question to the user, so no transaction waits for the user and a cancelled song leaves
    // nothing.
    std::unordered_set<int64_t> present = Keys(*song.db, kSongs_Table, kSong_Number_Field);
    Folder_Names karaoke_names(karaoke, false), lyrics_names(lyrics, false);
    Target_Folder karaoke_folder(karaoke), lyrics_folder(lyrics);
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
      const int number = Basic_File_Error(e);
      return Basic_Failure{number, Basic_File_Error_Text(number)};
    };
    const auto commit_batch = [&] {
      if (batch.empty()) return;
      // The files' data on the disk before their names, the names before the rows.
      for (Target_Folder* f : {&karaoke_folder, &lyrics_folder}) {
        if (f == &lyrics_folder && lyrics_folder.Same_Volume(karaoke_folder)) break;
        if (const int e = f->Sync_Volume()) {
          drop_batch();
          throw file_error(e);
        }
      }
      std::vector<QString> published;
      for (Pending& p : batch) {
        const std::pair<QByteArray*, std::pair<Target_Folder*, const QString*>> files[] = {
            {&p.kar_temp, {&karaoke_folder, &p.kar_name}}, {&p.txt_temp, {&lyrics_folder, &p.txt_name}}};
        for (const auto& [temp, where] : files) {
          if (const int e = where.first->Publish(*temp, *where.second)) {
            for (const QString& f : published) QFile::remove(f);
            drop_batch();
            throw file_error(e);
          }
          published.push_back(Join_Path(where.first->path(), *where.second));
          (where.first == &karaoke_folder ? karaoke_names : lyrics_names).Add(*where.second);
          temp->clear();
        }
      }
      for (Target_Folder* f : {&karaoke_folder, &lyrics_folder})
        if (const int e = f->Sync_Entries()) {
          for (const QString& p : published) QFile::remove(p);
          drop_batch();
          throw file_error(e);
        }
      try {
        song.workspace->BeginTrans();
        auto out = song.db->OpenRecordset(kSongs_Table, jet::RecordsetType::kTable);
        const jet::Value added = jet::Value::Date(Now_Value());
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
        for (const QString& f : published) QFile::remove(f);
        batch.clear();
        reserved.clear();
        throw;
      }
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
        const QString kar_source = Wait_For(kar);
        view.Set_Status(QStringLiteral("Копирование файла ") + kar);
        view.Process_Events();

        const QString base = Title_File_Name(QString::fromStdString(r[static_cast<size_t>(title_at)].text()),
                                             Title_Rules::kUpdate);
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
          p.kar_temp = Stage_In(kar_source, karaoke_folder);
          const QString txt_source = Wait_For(txt);
          view.Set_Status(QStringLiteral("Копирование файла ") + txt);
          view.Process_Events();
          p.txt_temp = Stage_In(txt_source, lyrics_folder);
        } catch (...) {
          karaoke_folder.Discard(p.kar_temp);
          lyrics_folder.Discard(p.txt_temp);
          throw;
        }
        reserved.insert(QStringLiteral("K/") + local_kar.toCaseFolded());
        reserved.insert(QStringLiteral("L/") + local_txt.toCaseFolded());
        batch.push_back(std::move(p));
        if (batch.size() >= kBatch_Songs) commit_batch();
      }
      commit_batch();
    } catch (...) {
      before_prompt_ = nullptr;
      drop_batch();
      throw;
    }
    before_prompt_ = nullptr;

    // Step 6.
    Close_All();
    view.Set_Buttons(false, true);
    QFile::remove(Join_Path(a.folder_, kUpdate_File));
    view.Set_Status(QStringLiteral("Внесение изменений выполнено успешно"));
  }
};

Update_Applier::Update_Applier(const QString& folder, Volumes& volumes, Prompt& prompt, Step_View& view)
    : folder_(folder), volumes_(volumes), prompt_(prompt), view_(view) {}

bool Update_Applier::Has_Update(const QString& folder) {
  const std::optional<QString> path = Find_File_No_Case(Folder_Path(folder), kUpdate_File);
  return path && Regular_File_Size(*path) >= 0;
}

Update_Applier::Outcome Update_Applier::Command2_Click(const Drive& drive, const QString& update_folder) {
  view_.Set_Buttons(false, false);
  Run run(*this, drive, Folder_Path(update_folder));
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
  } catch (const Basic_Failure& f) {
    number = f.number;
    description = f.description;
  }
  run.Close_All();
  Report_Fatal_Error(prompt_, number, description);
  view_.Set_Status(QStringLiteral("Фатальная ошибка."));
  view_.Set_Buttons(true, true);
  return Outcome::kStay;
}

}  // namespace singara
