/*
 * Carries one click from a request disk through to a filled target folder. Command2_Click makes a
 * Run, and Run::Build goes through its steps in a fixed order: read the request, set the marks,
 * fill the update base from the marked songs, let the user choose, copy the files. An early ending
 * is an exception: Stopped when nothing is left to report, Basic_Failure or jet::Error when
 * Command2_Click must still close everything and show the error. The bases are closed before the
 * choice and again before the copying, because Update.mdb is itself one of the files copied.
 */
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
struct Basic_Failure {
  int number;
  QString description;
};

// The click ends here; the status line and the buttons are already set.
struct Stopped {};

const QString kUpdate_File = QStringLiteral("Update.mdb");

// Copies every row of `table` of `from` into `to`, column by column by position.
void Copy_Row(jet::Recordset& from, jet::Recordset& to) {
  // Fields are matched by position alone, so tables of different width cannot be paired. The count
  // is tested before AddNew, so a mismatch never leaves a half-filled new row behind.
  if (from.FieldCount() != to.FieldCount())
    throw jet::Error(jet::Dao::kItemNotFound, "Item not found in this collection.", "column count");
  to.AddNew();
  for (int i = 0; i < from.FieldCount(); ++i) to.Fields(i).SetValue(from.Fields(i).Value());
  to.Update();
}

}  // namespace

// Everything one click holds open. Members are destroyed in reverse order, so the two bases go
// before the engine they were opened with. The drives are held by reference and must outlive the
// Run, which they do as arguments of Command2_Click.
struct Update_Builder::Run {
  Update_Builder& b;
  const Drive& request_drive;
  const Drive& target_drive;
  QString target_folder;
  Target_Folder disk;  // target_folder, held open while files are copied into it
  jet::DBEngine engine;
  Song_Base song, update;

  Run(Update_Builder& builder, const Drive& request, const Drive& target, const QString& folder)
      : b(builder), request_drive(request), target_drive(target), target_folder(folder), disk(folder) {}

  // May run more than once in a click: Build calls it before the choice and before the copying,
  // and Finish calls it again. Each close must therefore accept something already closed.
  void Close_All() {
    disk.Close();
    Close_Song_Base(engine, update);
    Close_Song_Base(engine, song);
  }

  // Ends the click with a status text and never returns, so callers need no return after it. The
  // window is set before the throw because the handler for Stopped does nothing more.
  [[noreturn]] void Finish(const QString& status) {
    Close_All();
    b.view_.Hide_Progress();
    b.view_.Set_Status(status);
    b.view_.Set_Buttons(true, true);
    throw Stopped{};
  }

  // For a source file that is missing or cannot be read. The target folder is let go before the
  // box opens, so it is not held while the user reads the message.
  [[noreturn]] void Read_Failure() {
    disk.Close();
    b.prompt_.Message(
        Prompt_Icon::kCritical, QStringLiteral("Нет диска"),
        QStringLiteral("Фатальная ошибка при чтении файла с диска. Нарушена целостность данных в "
                       "базе. Необходимо выполнить восстановление и обновление базы данных."),
        Prompt_Buttons::kOk);
    Finish(QStringLiteral("Ошибка. Копирование обновлений не было выполнено."));
  }

  // What was copied onto the target is on the disk before the user may take it out.
  void Sync_Target() {
    // With no disk in the drive, or no such folder on it, there is nothing to flush. Returning
    // quietly lets Next_Diskette still ask its question instead of ending the click with an error.
    if (!b.volumes_.Ready(target_drive) || !QFileInfo(target_folder).isDir()) return;
    if (const int e = disk.Sync_Volume()) {
      const int number = Basic_File_Error(e);
      throw Basic_Failure{number, Basic_File_Error_Text(number)};
    }
  }

  // Returns only when the user chose to retry; the caller then has to test the drive and its free
  // space again, since the new disk may be no better. The flush comes before the close because it
  // works through the held folder.
  void Next_Diskette() {
    Sync_Target();
    disk.Close();
    if (b.prompt_.Message(Prompt_Icon::kCritical, QString(), QStringLiteral("Вставьте следующую дискету"),
                          Prompt_Buttons::kRetry_Cancel) != Prompt_Answer::kRetry)
      Finish(QStringLiteral("Операция переноса отменена."));
  }

  // Copies `source` into the target folder as `name`, asking for diskettes while it does not fit.
  void Copy_To_Target(const QString& source, const QString& name) {
    // The source is opened once and kept across diskette changes, while the target is closed at
    // each question. The loop relies on Copy taking hold of the target folder again after a Close.
    Source_File in;
    if (!in.Open(source).ok()) Read_Failure();
    for (;;) {
      // Ready is tested first, so free space is asked only of a drive that has a disk. A file of
      // 900000 bytes with 700000 free asks for the next diskette without starting a copy.
      while (!b.volumes_.Ready(target_drive) ||
             b.volumes_.Free_Bytes(target_drive.root) < static_cast<double>(in.size()))
        Next_Diskette();
      const File_Result r = disk.Copy(in, name, false);
      if (r.ok()) return;
      if (r.at_source) Read_Failure();
      // The free space test does not settle everything, since the copy itself can still find the
      // disk full. Full and write-protected disks lead back to the top of the loop and the same
      // file is tried again from its start; other causes end the click.
      switch (Sort_Os_Error(r.error)) {
        case Disk_Cause::kFull:
          Next_Diskette();
          break;
        case Disk_Cause::kWrite_Protected:
          disk.Close();
          if (b.prompt_.Message(
                  Prompt_Icon::kCritical, QStringLiteral("Защита от записи"),
                  QStringLiteral("Диск защищен от записи. Снимите защиту и нажмите 'Повторить'"),
                  Prompt_Buttons::kRetry_Cancel) != Prompt_Answer::kRetry)
            Finish(QStringLiteral("Ошибка! Диск защищен от записи."));
          break;
        default: {
          const int number = Basic_File_Error(r.error);
          throw Basic_Failure{number, Basic_File_Error_Text(number)};
        }
      }
    }
  }

  // The song file `name` of the installation's `folder_name`.
  std::unique_ptr<Folder_Names> karaoke_names, lyrics_names;
  // Returns the full path of an existing file or ends the click through Read_Failure. The names
  // come from the base, so each is tested for being a plain file name before it is looked up.
  QString Song_File(const char* folder_name, const QString& name) {
    if (!Is_Plain_File_Name(name)) Read_Failure();
    // This compares pointers, not text: callers must pass the constant kKaraoke_Folder itself, as
    // Build does. Whatever else is passed selects the lyrics names. Each Folder_Names is made at
    // first use and kept for the later songs.
    std::unique_ptr<Folder_Names>& names = folder_name == kKaraoke_Folder ? karaoke_names : lyrics_names;
    if (!names)
      names = std::make_unique<Folder_Names>(Join_Path(b.folder_, QString::fromLatin1(folder_name)), false);
    const std::optional<QString> path = names->Find(name);
    if (!path) Read_Failure();
    return *path;
  }

  void Build() {
    Step_View& view = b.view_;
    Prompt& prompt = b.prompt_;

    // Step 2: the request disk.
    std::optional<QString> request_path;
    // Left only with a request file found or through Finish. After a retry the drive is tested
    // afresh, so the user may swap disks as often as needed.
    for (;;) {
      if (!b.volumes_.Ready(request_drive)) {
        if (prompt.Message(Prompt_Icon::kNone, QStringLiteral("Нет диска"),
                           QStringLiteral("Вставьте диск в дисковод ") + request_drive.root,
                           Prompt_Buttons::kRetry_Cancel) != Prompt_Answer::kRetry)
          Finish(QStringLiteral("Ошибка. Нет диска."));
        continue;
      }
      request_path = Find_File_No_Case(request_drive.root, QString::fromLatin1(kRequest_File));
      if (request_path) break;
      if (prompt.Message(
              Prompt_Icon::kCritical, QStringLiteral("Неверный диск"),
              QStringLiteral("Не найден файл с запросом на обновление. Вставьте диск, сформированный на "
                             "компьютере, для которого требуется обновление"),
              Prompt_Buttons::kRetry_Cancel) != Prompt_Answer::kRetry)
        Finish(QStringLiteral("Дайте диск с запросом на обновление."));
    }

    // Step 3: the servers; Server_Filter built from their numbers.
    Request_Error error{0, {}};
    std::optional<Request_Reader> reader = Request_Reader::Open(*request_path, &error);
    if (!reader) throw Basic_Failure{error.number, error.description};
    const std::optional<std::vector<int>> servers = reader->Read_Servers(&error);
    if (!servers) throw Basic_Failure{error.number, error.description};
    // Servers 3 and 7 give two criteria joined by OR inside one pair of parentheses. The
    // parentheses matter in step 6, which appends an AND: without them AND would bind to the last
    // server alone, and unmarked songs of the others would be selected.
    std::string server_filter = "(";
    for (size_t i = 0; i < servers->size(); ++i)
      server_filter += (i ? " OR " : "") + Number_Criterion(kServer_Field, (*servers)[i]);
    server_filter += ")";

    // Steps 4 and 5: the marks.
    song = Open_Song_Base(engine, b.folder_, Song_Base_Account::kDownloader, "New");
    {
      auto rs =
          song.db->OpenRecordset("SELECT [Номер песни], [Выбор] FROM [Список песен] WHERE " + server_filter,
                                 jet::RecordsetType::kDynaset);
      std::unordered_set<int64_t> offered;
      for (; !rs->Eof(); rs->MoveNext()) offered.insert(rs->Fields(0).Value().AsInt());
      // Besides giving the right message, this guarantees at least one row for the MoveFirst
      // below.
      if (offered.empty()) Finish(QStringLiteral("Обновлений нет"));
      // Half of the range is for the request's song lines and half for the rows marked afterwards:
      // 100 offered songs give 200 steps.
      view.Set_Progress(2 * static_cast<int64_t>(offered.size()));
      std::unordered_set<int64_t> present;
      int64_t number = 0;
      bool in_range = false;
      for (uint64_t line = 1; reader->Next_Song(&number, &in_range, &error); ++line) {
        // Numbers out of range or not offered are dropped, so the set never grows beyond the
        // offered songs, however long the request is.
        if (in_range && offered.count(number)) present.insert(number);
        view.Advance_Progress();
        if (line % 4096 == 0) view.Process_Events();
      }
      // Next_Song returns false both at the end and on a failure; only the error number tells them
      // apart. Going on after a failure would mark songs the receiver already has.
      if (error.number != 0) throw Basic_Failure{error.number, error.description};
      reader.reset();
      song.workspace->BeginTrans();
      for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
        const bool wanted = !present.count(rs->Fields(0).Value().AsInt());
        // With songs 10, 11 and 12 offered and 11 in the request, 10 and 12 become True and 11
        // False. Rows already right are not written, but a null mark is, so that afterwards each
        // offered song holds a real True or False.
        if (rs->Fields(1).Value().AsBool() != wanted || rs->Fields(1).Value().is_null()) {
          rs->Edit();
          rs->Fields(1).SetValue(jet::Value::Bool(wanted));
          rs->Update();
        }
        view.Advance_Progress();
      }
      song.workspace->CommitTrans();
      rs->Close();
    }
    view.Hide_Progress();

    // Step 6: the songs to offer.
    auto selection =
        song.db->OpenRecordset("SELECT * FROM [Список песен] WHERE " + server_filter + " AND [Выбор] = True",
                               jet::RecordsetType::kSnapshot);
    if (selection->Eof()) {
      selection->Close();
      Finish(QStringLiteral("Обновлений нет"));
    }
    // A snapshot counts only the rows visited so far, so it is run to its end once to make
    // RecordCount complete for the progress range.
    selection->MoveLast();
    selection->MoveFirst();

    // Step 7, stage 1: a fresh update base, the songs.
    view.Set_Status(QStringLiteral("Формирование обновления - 1-й этап"));
    const std::optional<QString> template_path =
        Find_File_No_Case(b.folder_, QString::fromLatin1(kTemplate_File));
    if (!template_path) throw Basic_Failure{53, Basic_File_Error_Text(53)};
    // The copy goes into the installation folder first, and only the finished base is carried to
    // the target. A template that cannot be read is reported with the same number as a missing
    // one.
    if (const File_Result r = Copy_File(*template_path, b.folder_, kUpdate_File); !r.ok()) {
      const int number = r.at_source ? 53 : Basic_File_Error(r.error);
      throw Basic_Failure{number, Basic_File_Error_Text(number)};
    }
    update = Open_Update_Base(engine, b.folder_, kUpdate_File, "New2");
    update.workspace->BeginTrans();
    // Gathered while the songs are copied, because the selection is closed before stage 3 needs
    // these keys.
    std::vector<std::pair<int64_t, int64_t>> authors;  // Поэт and Композитор of each song
    {
      auto out = update.db->OpenRecordset(kSongs_Table, jet::RecordsetType::kTable);
      view.Set_Progress(selection->RecordCount());
      for (; !selection->Eof(); selection->MoveNext()) {
        view.Set_Status(QStringLiteral("Идет занесение в базу обновлений"));
        Copy_Row(*selection, *out);
        authors.emplace_back(selection->Fields(kLyricist_Field).Value().AsInt(),
                             selection->Fields(kComposer_Field).Value().AsInt());
        view.Advance_Progress();
        view.Process_Events();
      }
      out->Close();
      selection->Close();
    }
    view.Hide_Progress();

    // Stage 2: every performer.
    view.Set_Status(QStringLiteral("Формирование обновления - 2-й этап"));
    {
      auto from = song.db->OpenRecordset(kPerformers_Table, jet::RecordsetType::kSnapshot);
      // The move to the last row is only valid when there is one, hence the test for an empty
      // table.
      if (!from->Eof()) from->MoveLast(), from->MoveFirst();
      view.Set_Progress(from->RecordCount() + 1);
      auto to = update.db->OpenRecordset(kPerformers_Table, jet::RecordsetType::kTable);
      for (; !from->Eof(); from->MoveNext()) {
        Copy_Row(*from, *to);
        view.Advance_Progress();
        view.Process_Events();
      }
    }
    view.Hide_Progress();

    // Stage 3: the lyricists and composers of the songs.
    view.Set_Status(QStringLiteral("Формирование обновления - 3-й этап"));
    view.Set_Progress(static_cast<int64_t>(authors.size()) + 1);
    // One half of stage 3. The order of the two entries must match that of `keys` below: lyricists
    // first, composers second. `copied` keeps an author shared by several songs from being added
    // twice.
    struct Side {
      const char* table;
      const char* key;
      const char* message;
      std::unordered_set<int64_t> copied;
      std::unique_ptr<jet::Recordset> from, to;
    } sides[2] = {
        {kLyricists_Table, kLyricist_Field, "Ошибка в базе данных, автора", {}, nullptr, nullptr},
        {kComposers_Table, kComposer_Field, "Ошибка в базе данных, композитора", {}, nullptr, nullptr}};
    for (Side& s : sides) {
      s.from = song.db->OpenRecordset(s.table, jet::RecordsetType::kDynaset);
      s.to = update.db->OpenRecordset(s.table, jet::RecordsetType::kTable);
    }
    for (const auto& [lyricist, composer] : authors) {
      const int64_t keys[2] = {lyricist, composer};
      for (int i = 0; i < 2; ++i) {
        Side& s = sides[i];
        if (s.copied.count(keys[i])) continue;
        s.from->FindFirst(Number_Criterion(s.key, keys[i]));
        if (s.from->NoMatch()) {
          // The recordsets belong to the databases that Close_All closes, so they are released
          // first. The update base's transaction has not been committed at this point.
          for (Side& t : sides) t.from.reset(), t.to.reset();
          Close_All();
          prompt.Message(Prompt_Icon::kNone, QString(),
                         QString::fromUtf8(s.message) + Trimmed_Number_Text(keys[i]) +
                             QStringLiteral(" нет в таблице авторов"),
                         Prompt_Buttons::kOk);
          b.view_.End_Program();
          throw Stopped{};
        }
        Copy_Row(*s.from, *s.to);
        s.copied.insert(keys[i]);
      }
      view.Advance_Progress();
      view.Process_Events();
    }
    for (Side& s : sides) s.from.reset(), s.to.reset();
    update.workspace->CommitTrans();
    view.Hide_Progress();

    // Step 10: the choice, over the update base closed here.
    Close_All();
    {
      Choice_Logic choice(engine, b.folder_, prompt);
      choice.Load(view);
      if (!b.view_.Run_Choice(choice)) {
        b.view_.End_Program();
        throw Stopped{};
      }
    }

    // Step 11.
    view.Set_Status(QStringLiteral("Обновления выбраны"));
    std::vector<std::pair<QString, QString>> files;
    // The file list is read back from the update base, not taken from the earlier selection, so it
    // follows what the base holds after the choice.
    update = Open_Update_Base(engine, b.folder_, kUpdate_File, "New2");
    {
      auto rs = update.db->OpenRecordset(kSongs_Table, jet::RecordsetType::kSnapshot);
      for (; !rs->Eof(); rs->MoveNext())
        files.emplace_back(QString::fromStdString(rs->Fields(kKaraoke_File_Field).Value().AsText()),
                           QString::fromStdString(rs->Fields(kLyrics_File_Field).Value().AsText()));
    }
    Close_All();
    if (files.empty()) Finish(QStringLiteral("Обновлений нет"));

    // Steps 12 and 13: the update base, then each song's files, over as many diskettes as needed.
    const QString update_path = Join_Path(b.folder_, kUpdate_File);
    view.Set_Status(QStringLiteral("Копирование обновлений"));
    // Copied before the song files, so it lies on the first diskette used.
    Copy_To_Target(update_path, kUpdate_File);
    view.Set_Progress(2 * static_cast<int64_t>(files.size()));
    for (const auto& [karaoke, lyrics] : files) {
      const std::pair<const char*, const QString*> both[] = {{kKaraoke_Folder, &karaoke},
                                                             {kLyrics_Folder, &lyrics}};
      for (const auto& [folder_name, name] : both) {
        const QString source = Song_File(folder_name, *name);
        view.Set_Status(QStringLiteral("Копирование файла ") + *name);
        Copy_To_Target(source, *name);
        view.Advance_Progress();
        view.Process_Events();
      }
    }

    // Step 14.
    Sync_Target();
    disk.Close();
    view.Set_Status(QStringLiteral("Копирование обновлений завершено успешно."));
    view.Hide_Progress();
    view.Set_Buttons(false, true);
  }
};

Update_Builder::Update_Builder(const QString& folder, Volumes& volumes, Prompt& prompt, Build_View& view)
    : folder_(folder), volumes_(volumes), prompt_(prompt), view_(view) {}

void Update_Builder::Command2_Click(const Drive& request_drive, const Drive& target_drive,
                                    const QString& target_folder) {
  view_.Set_Status(QStringLiteral("Инициализация..."));
  view_.Set_Buttons(false, false);
  Run run(*this, request_drive, target_drive, Folder_Path(target_folder));
  int number = 0;
  QString description;
  // Both kinds of failure are reduced to a number and a text and handled once below. Run is made
  // outside the try block so that it still exists there and can be closed.
  try {
    run.Build();
    return;
  } catch (const Stopped&) {
    return;
  } catch (const jet::Error& e) {
    number = e.number();
    description = QString::fromStdString(e.description());
  } catch (const Basic_Failure& f) {
    number = f.number;
    description = f.description;
  }
  // Closed before the message appears, so neither base stays open while the box waits for the
  // user.
  run.Close_All();
  Report_Fatal_Error(prompt_, number, description);
  view_.Hide_Progress();
  view_.Set_Status(Fatal_Error_Text(number, description));
  view_.Set_Buttons(true, true);
}

}  // namespace singara
