/*
 * Turns the song base into a request file on a removable drive in two stages. The first opens the
 * base, collects the followed servers and the song numbers, closes it and builds the whole file in
 * memory. The second writes those bytes and, when the drive refuses, sorts the failure into a
 * cause and asks the user, repeating until the write succeeds, the user cancels or the error is
 * one that no retry covers. A retry rewrites the same bytes without reading the base again.
 */
#include "update_request.h"

#include <cerrno>

#include "disk_errors.h"
#include "disk_files.h"
#include "jet/status.h"
#include "song_base.h"

namespace singara {

QueryMaker::QueryMaker(const QString& folder, Volumes& volumes, Prompt& prompt, StepView& view)
    : folder_(folder), volumes_(volumes), prompt_(prompt), view_(view) {}

QueryMaker::Outcome QueryMaker::Command2_Click(const Drive& drive) {
  QByteArray bytes;
  {
    // This block ends before the drive is touched, so neither the engine nor the base is held
    // while a message box waits for the user.
    jet::DBEngine engine;
    SongBase base;
    try {
      base = Open_Song_Base(engine, folder_, SongBaseAccount::kSearch, "New");
      std::vector<int64_t> servers, songs;
      {
        auto rs = base.db->OpenRecordset("Select * From [Серверы] Where [Поддерживать] = True",
                                         jet::RecordsetType::kSnapshot);
        for (; !rs->Eof(); rs->MoveNext()) servers.push_back(rs->Fields(kServerIdField).Value().AsInt());
        rs->Close();
      }
      // The reader requires a server count of at least 1, so no request is written without a
      // followed server. An empty song list is accepted and leaves the server part alone.
      if (servers.empty()) {
        Close_Song_Base(engine, base);
        view_.SetStatus(QStringLiteral("Не поддерживается ни один из серверов"));
        return Outcome::kStay;
      }
      {
        auto rs = base.db->OpenRecordset(
            "Select [Дата занесения в базу],[Номер песни] From [Список песен] Order by [Дата занесения в "
            "базу]",
            jet::RecordsetType::kSnapshot);
        for (; !rs->Eof(); rs->MoveNext()) songs.push_back(rs->Fields(kSongNumberField).Value().AsInt());
        rs->Close();
      }
      Close_Song_Base(engine, base);
      bytes = RequestBytes(servers, songs);
    } catch (const jet::Error& e) {
      Close_Song_Base(engine, base);
      ReportFatalError(prompt_, e.number(), QString::fromStdString(e.description()));
      return Outcome::kStay;
    }
  }

  for (;;) {
    // Both are set anew on each attempt. A drive that is not ready keeps these values and gets the
    // "no disk" box; after a failed write they come from the file result.
    DiskCause cause = DiskCause::kNoDisk;
    int error = ENODEV;
    if (volumes_.Ready(drive)) {
      const FileResult r = WriteFile(drive.root, QString::fromLatin1(kRequestFile), bytes);
      if (r.ok()) {
        view_.SetStatus(QStringLiteral("Запрос сформирован на диске ") + drive.root);
        return Outcome::kStay;
      }
      error = r.error;
      cause = SortOsError(r.error);
    }
    switch (cause) {
      case DiskCause::kNoDisk:
        if (prompt_.Message(PromptIcon::kCritical, QStringLiteral("Нет диска"),
                            QStringLiteral("Вставьте диск в дисковод ") + drive.root,
                            PromptButtons::kRetryCancel) != PromptAnswer::kRetry)
          return Outcome::kBackToMenu;
        break;
      case DiskCause::kFull:
        if (prompt_.Message(PromptIcon::kCritical, QStringLiteral("Диск переполнен"),
                            QStringLiteral("Вставьте диск с пустым местом в дисковод ") + drive.root,
                            PromptButtons::kRetryCancel) != PromptAnswer::kRetry)
          return Outcome::kBackToMenu;
        break;
      case DiskCause::kWriteProtected:
        if (prompt_.Message(PromptIcon::kCritical, QStringLiteral("Защита от записи"),
                            QStringLiteral("Диск защищен от записи. Снимите защиту и нажмите 'Повторить'"),
                            PromptButtons::kRetryCancel) != PromptAnswer::kRetry) {
          // Cancelling here keeps the window open with a status line, unlike the two boxes above,
          // which lead back to the menu.
          view_.SetStatus(QStringLiteral("Запрос не сформирован."));
          return Outcome::kStay;
        }
        break;
      case DiskCause::kOther: {
        // Only a failed write leads here, so the number comes from its error and not from the
        // initial ENODEV.
        const int number = BasicFileError(error);
        ReportFatalError(prompt_, number, BasicFileErrorText(number));
        return Outcome::kStay;
      }
    }
  }
}

}  // namespace singara
