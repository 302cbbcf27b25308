#include "update_builder.h"

#include <QFileInfo>
#include <map>
#include <unordered_set>
#include <vector>

#include "Module1.h"
#include "disk_errors.h"
#include "disk_files.h"
#include "file_names.h"
#include "jet/status.h"
#include "number_text.h"
#include "song_base.h"
#include "song_choice.h"
#include "update_request.h"

namespace singara {
namespace {

// A failure numbered as Basic numbers it (the request's, the disk's).
struct BasicFailure {
  int number;
  QString description;
};

// The click ends here; the status line and the buttons are already set.
struct Stopped {};

const QString kUpdateFile = QStringLiteral("Update.mdb");

// Copies every row of `table` of `from` into `to`, column by column by position.
void CopyRow(jet::Recordset& from, jet::Recordset& to) {
  if (from.FieldCount() != to.FieldCount())
    throw jet::Error(jet::Dao::kItemNotFound, "Item not found in this collection.", "column count");
  to.AddNew();
  for (int i = 0; i < from.FieldCount(); ++i) to.Fields(i).SetValue(from.Fields(i).Value());
  to.Update();
}

}  // namespace

struct UpdateBuilder::Run {
  UpdateBuilder& b;
  const Drive& request_drive;
  const Drive& target_drive;
  QString target_folder;
  TargetFolder disk;  // target_folder, held open while files are copied into it
  jet::DBEngine engine;
  SongBase song, update;

  Run(UpdateBuilder& builder, const Drive& request, const Drive& target, const QString& folder)
      : b(builder), request_drive(request), target_drive(target), target_folder(folder), disk(folder) {}

  void CloseAll() {
    disk.Close();
    Close_Song_Base(engine, update);
    Close_Song_Base(engine, song);
  }

  [[noreturn]] void Finish(const QString& status) {
    CloseAll();
    b.view_.HideProgress();
    b.view_.SetStatus(status);
    b.view_.SetButtons(true, true);
    throw Stopped{};
  }

  [[noreturn]] void ReadFailure() {
    disk.Close();
    b.prompt_.Message(
        PromptIcon::kCritical, QStringLiteral("Нет диска"),
        QStringLiteral("Фатальная ошибка при чтении файла с диска. Нарушена целостность данных в "
                       "базе. Необходимо выполнить восстановление и обновление базы данных."),
        PromptButtons::kOk);
    Finish(QStringLiteral("Ошибка. Копирование обновлений не было выполнено."));
  }

  // What was copied onto the target is on the disk before the user may take it out.
  void SyncTarget() {
    if (!b.volumes_.Ready(target_drive) || !QFileInfo(target_folder).isDir()) return;
    if (const int e = disk.SyncVolume()) {
      const int number = BasicFileError(e);
      throw BasicFailure{number, BasicFileErrorText(number)};
    }
  }

  void NextDiskette() {
    SyncTarget();
    disk.Close();
    if (b.prompt_.Message(PromptIcon::kCritical, QString(), QStringLiteral("Вставьте следующую дискету"),
                          PromptButtons::kRetryCancel) != PromptAnswer::kRetry)
      Finish(QStringLiteral("Операция переноса отменена."));
  }

  // Copies `source` into the target folder as `name`, asking for diskettes while it does not fit.
  void CopyToTarget(const QString& source, const QString& name) {
    SourceFile in;
    if (!in.Open(source).ok()) ReadFailure();
    for (;;) {
      while (!b.volumes_.Ready(target_drive) ||
             b.volumes_.FreeBytes(target_drive.root) < static_cast<double>(in.size()))
        NextDiskette();
      const FileResult r = disk.Copy(in, name, false);
      if (r.ok()) return;
      if (r.at_source) ReadFailure();
      switch (SortOsError(r.error)) {
        case DiskCause::kFull:
          NextDiskette();
          break;
        case DiskCause::kWriteProtected:
          disk.Close();
          if (b.prompt_.Message(
                  PromptIcon::kCritical, QStringLiteral("Защита от записи"),
                  QStringLiteral("Диск защищен от записи. Снимите защиту и нажмите 'Повторить'"),
                  PromptButtons::kRetryCancel) != PromptAnswer::kRetry)
            Finish(QStringLiteral("Ошибка! Диск защищен от записи."));
          break;
        default: {
          const int number = BasicFileError(r.error);
          throw BasicFailure{number, BasicFileErrorText(number)};
        }
      }
    }
  }

  // The song file `name` of the installation's `folder_name`.
  std::unique_ptr<FolderNames> karaoke_names, lyrics_names;
  QString SongFile(const char* folder_name, const QString& name) {
    if (!Is_Plain_File_Name(name)) ReadFailure();
    std::unique_ptr<FolderNames>& names = folder_name == kKaraokeFolder ? karaoke_names : lyrics_names;
    if (!names)
      names = std::make_unique<FolderNames>(JoinPath(b.folder_, QString::fromLatin1(folder_name)), false);
    const std::optional<QString> path = names->Find(name);
    if (!path) ReadFailure();
    return *path;
  }

  void Build() {
    StepView& view = b.view_;
    Prompt& prompt = b.prompt_;

    // Step 2: the request disk.
    std::optional<QString> request_path;
    for (;;) {
      if (!b.volumes_.Ready(request_drive)) {
        if (prompt.Message(PromptIcon::kNone, QStringLiteral("Нет диска"),
                           QStringLiteral("Вставьте диск в дисковод ") + request_drive.root,
                           PromptButtons::kRetryCancel) != PromptAnswer::kRetry)
          Finish(QStringLiteral("Ошибка. Нет диска."));
        continue;
      }
      request_path = Find_File_No_Case(request_drive.root, QString::fromLatin1(kRequestFile));
      if (request_path) break;
      if (prompt.Message(
              PromptIcon::kCritical, QStringLiteral("Неверный диск"),
              QStringLiteral("Не найден файл с запросом на обновление. Вставьте диск, сформированный на "
                             "компьютере, для которого требуется обновление"),
              PromptButtons::kRetryCancel) != PromptAnswer::kRetry)
        Finish(QStringLiteral("Дайте диск с запросом на обновление."));
    }

    // Step 3: the servers; Server_Filter built from their numbers.
    RequestError error{0, {}};
    std::optional<RequestReader> reader = RequestReader::Open(*request_path, &error);
    if (!reader) throw BasicFailure{error.number, error.description};
    const std::optional<std::vector<int>> servers = reader->ReadServers(&error);
    if (!servers) throw BasicFailure{error.number, error.description};
    std::string server_filter = "(";
    for (size_t i = 0; i < servers->size(); ++i)
      server_filter += (i ? " OR " : "") + NumberCriterion(kServerField, (*servers)[i]);
    server_filter += ")";

    // Steps 4 and 5: the marks.
    song = Open_Song_Base(engine, b.folder_, SongBaseAccount::kDownloader, "New");
    {
      auto rs =
          song.db->OpenRecordset("SELECT [Номер песни], [Выбор] FROM [Список песен] WHERE " + server_filter,
                                 jet::RecordsetType::kDynaset);
      std::unordered_set<int64_t> offered;
      for (; !rs->Eof(); rs->MoveNext()) offered.insert(rs->Fields(0).Value().AsInt());
      if (offered.empty()) Finish(QStringLiteral("Обновлений нет"));
      view.SetProgress(2 * static_cast<int64_t>(offered.size()));
      std::unordered_set<int64_t> present;
      int64_t number = 0;
      bool in_range = false;
      for (uint64_t line = 1; reader->NextSong(&number, &in_range, &error); ++line) {
        if (in_range && offered.count(number)) present.insert(number);
        view.AdvanceProgress();
        if (line % 4096 == 0) view.ProcessEvents();
      }
      if (error.number != 0) throw BasicFailure{error.number, error.description};
      reader.reset();
      song.workspace->BeginTrans();
      for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
        const bool wanted = !present.count(rs->Fields(0).Value().AsInt());
        if (rs->Fields(1).Value().AsBool() != wanted || rs->Fields(1).Value().is_null()) {
          rs->Edit();
          rs->Fields(1).SetValue(jet::Value::Bool(wanted));
          rs->Update();
        }
        view.AdvanceProgress();
      }
      song.workspace->CommitTrans();
      rs->Close();
    }
    view.HideProgress();

    // Step 6: the songs to offer.
    auto selection =
        song.db->OpenRecordset("SELECT * FROM [Список песен] WHERE " + server_filter + " AND [Выбор] = True",
                               jet::RecordsetType::kSnapshot);
    if (selection->Eof()) {
      selection->Close();
      Finish(QStringLiteral("Обновлений нет"));
    }
    selection->MoveLast();
    selection->MoveFirst();

    // Step 7, stage 1: a fresh update base, the songs.
    view.SetStatus(QStringLiteral("Формирование обновления - 1-й этап"));
    const std::optional<QString> template_path =
        Find_File_No_Case(b.folder_, QString::fromLatin1(kTemplateFile));
    if (!template_path) throw BasicFailure{53, BasicFileErrorText(53)};
    if (const FileResult r = CopyFile(*template_path, b.folder_, kUpdateFile); !r.ok()) {
      const int number = r.at_source ? 53 : BasicFileError(r.error);
      throw BasicFailure{number, BasicFileErrorText(number)};
    }
    update = OpenUpdateBase(engine, b.folder_, kUpdateFile, "New2");
    update.workspace->BeginTrans();
    std::vector<std::pair<int64_t, int64_t>> authors;  // Поэт and Композитор of each song
    {
      auto out = update.db->OpenRecordset(kSongsTable, jet::RecordsetType::kTable);
      view.SetProgress(selection->RecordCount());
      for (; !selection->Eof(); selection->MoveNext()) {
        view.SetStatus(QStringLiteral("Идет занесение в базу обновлений"));
        CopyRow(*selection, *out);
        authors.emplace_back(selection->Fields(kLyricistField).Value().AsInt(),
                             selection->Fields(kComposerField).Value().AsInt());
        view.AdvanceProgress();
        view.ProcessEvents();
      }
      out->Close();
      selection->Close();
    }
    view.HideProgress();

    // Stage 2: every performer.
    view.SetStatus(QStringLiteral("Формирование обновления - 2-й этап"));
    {
      auto from = song.db->OpenRecordset(kPerformersTable, jet::RecordsetType::kSnapshot);
      if (!from->Eof()) from->MoveLast(), from->MoveFirst();
      view.SetProgress(from->RecordCount() + 1);
      auto to = update.db->OpenRecordset(kPerformersTable, jet::RecordsetType::kTable);
      for (; !from->Eof(); from->MoveNext()) {
        CopyRow(*from, *to);
        view.AdvanceProgress();
        view.ProcessEvents();
      }
    }
    view.HideProgress();

    // Stage 3: the lyricists and composers of the songs.
    view.SetStatus(QStringLiteral("Формирование обновления - 3-й этап"));
    view.SetProgress(static_cast<int64_t>(authors.size()) + 1);
    struct Side {
      const char* table;
      const char* key;
      const char* message;
      std::unordered_set<int64_t> copied;
      std::unique_ptr<jet::Recordset> from, to;
    } sides[2] = {
        {kLyricistsTable, kLyricistField, "Ошибка в базе данных, автора", {}, nullptr, nullptr},
        {kComposersTable, kComposerField, "Ошибка в базе данных, композитора", {}, nullptr, nullptr}};
    for (Side& s : sides) {
      s.from = song.db->OpenRecordset(s.table, jet::RecordsetType::kDynaset);
      s.to = update.db->OpenRecordset(s.table, jet::RecordsetType::kTable);
    }
    for (const auto& [lyricist, composer] : authors) {
      const int64_t keys[2] = {lyricist, composer};
      for (int i = 0; i < 2; ++i) {
        Side& s = sides[i];
        if (s.copied.count(keys[i])) continue;
        s.from->FindFirst(NumberCriterion(s.key, keys[i]));
        if (s.from->NoMatch()) {
          for (Side& t : sides) t.from.reset(), t.to.reset();
          CloseAll();
          prompt.Message(PromptIcon::kNone, QString(),
                         QString::fromUtf8(s.message) + TrimmedNumberText(keys[i]) +
                             QStringLiteral(" нет в таблице авторов"),
                         PromptButtons::kOk);
          b.view_.EndProgram();
          throw Stopped{};
        }
        CopyRow(*s.from, *s.to);
        s.copied.insert(keys[i]);
      }
      view.AdvanceProgress();
      view.ProcessEvents();
    }
    for (Side& s : sides) s.from.reset(), s.to.reset();
    update.workspace->CommitTrans();
    view.HideProgress();

    // Step 10: the choice, over the update base closed here.
    CloseAll();
    {
      ChoiceLogic choice(engine, b.folder_, prompt);
      choice.Load(view);
      if (!b.view_.RunChoice(choice)) {
        b.view_.EndProgram();
        throw Stopped{};
      }
    }

    // Step 11.
    view.SetStatus(QStringLiteral("Обновления выбраны"));
    std::vector<std::pair<QString, QString>> files;
    update = OpenUpdateBase(engine, b.folder_, kUpdateFile, "New2");
    {
      auto rs = update.db->OpenRecordset(kSongsTable, jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext())
        files.emplace_back(QString::fromStdString(rs->Fields(kKaraokeFileField).Value().AsText()),
                           QString::fromStdString(rs->Fields(kLyricsFileField).Value().AsText()));
    }
    CloseAll();
    if (files.empty()) Finish(QStringLiteral("Обновлений нет"));

    // Steps 12 and 13: the update base, then each song's files, over as many diskettes as needed.
    const QString update_path = JoinPath(b.folder_, kUpdateFile);
    view.SetStatus(QStringLiteral("Копирование обновлений"));
    CopyToTarget(update_path, kUpdateFile);
    view.SetProgress(2 * static_cast<int64_t>(files.size()));
    for (const auto& [karaoke, lyrics] : files) {
      const std::pair<const char*, const QString*> both[] = {{kKaraokeFolder, &karaoke},
                                                             {kLyricsFolder, &lyrics}};
      for (const auto& [folder_name, name] : both) {
        const QString source = SongFile(folder_name, *name);
        view.SetStatus(QStringLiteral("Копирование файла ") + *name);
        CopyToTarget(source, *name);
        view.AdvanceProgress();
        view.ProcessEvents();
      }
    }

    // Step 14.
    SyncTarget();
    disk.Close();
    view.SetStatus(QStringLiteral("Копирование обновлений завершено успешно."));
    view.HideProgress();
    view.SetButtons(false, true);
  }
};

UpdateBuilder::UpdateBuilder(const QString& folder, Volumes& volumes, Prompt& prompt, BuildView& view)
    : folder_(folder), volumes_(volumes), prompt_(prompt), view_(view) {}

void UpdateBuilder::Command2_Click(const Drive& request_drive, const Drive& target_drive,
                                   const QString& target_folder) {
  view_.SetStatus(QStringLiteral("Инициализация..."));
  view_.SetButtons(false, false);
  Run run(*this, request_drive, target_drive, FolderPath(target_folder));
  int number = 0;
  QString description;
  try {
    run.Build();
    return;
  } catch (const Stopped&) {
    return;
  } catch (const jet::Error& e) {
    number = e.number();
    description = QString::fromStdString(e.description());
  } catch (const BasicFailure& f) {
    number = f.number;
    description = f.description;
  }
  run.CloseAll();
  ReportFatalError(prompt_, number, description);
  view_.HideProgress();
  view_.SetStatus(FatalErrorText(number, description));
  view_.SetButtons(true, true);
}

}  // namespace singara
