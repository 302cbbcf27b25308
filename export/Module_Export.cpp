// Module_Export: the catalogue export.
#include "Module_Export.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

#include "Module_IniFunc.h"
#include "file_names.h"
#include "installation.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "number_text.h"
#include "prompt.h"
#include "song_base.h"
#include "startup.h"
#include "text_1251.h"
#include "word_document.h"

namespace singara {

namespace {

const QString kSection = QStringLiteral("Export");
const QString kKey = QStringLiteral("LastExport");
const QString kNoDate = QStringLiteral("No_Date");

// Positions of the query's fields.
enum QueryField {
  // RunExport reads fields by these positions, so their order must stay that of the SELECT list in
  // ExportQuery.
  kDateAdded = 0,
  kServer,
  kTitle,
  kComposerText,
  kLyricistText,
  kPerformer,
  kNumber,
  kLyricsFile,
  kPerformerText
};

QString TextOf(const jet::Value& v) { return QString::fromStdString(v.AsText()); }

QString FailureText(const QString& path, const QString& cause) {
  return QStringLiteral("Каталог не записан в файл ") + path + QStringLiteral(": ") + cause;
}

}  // namespace

// Date_Literal supplies the month-first form; the cut drops the "#" at each end, leaving 8 of the
// 10 characters in the example. ExportQuery puts the marks back itself.
QString Format_Date(const QDate& date) {
  const QString literal = QString::fromStdString(Date_Literal(date));  // "#5/8/1999#"
  return literal.mid(1, literal.size() - 2);
}

// Empty values at the start leave no tab: "", "A", "", "B" gives "A", two tabs, "B". Once the text
// has begun, an empty value still adds its tab.
QString JoinColumns(const QStringList& values) {
  QString text;
  for (const QString& value : values) {
    if (!text.isEmpty()) {
      text += u'\t';
      text += value;
    } else {
      text = value;
    }
  }
  return text;
}

// RunExport collects each song's values in this same order; a column added or moved here must be
// changed there too.
QStringList HeaderColumns(const ExportOptions& o) {
  QStringList h;
  if (o.number) h << QStringLiteral("Номер");
  if (o.performer) h << QStringLiteral("Исполнитель");
  if (o.title) h << QStringLiteral("Название песни");
  if (o.lyricist) h << QStringLiteral("Поэт");
  if (o.composer) h << QStringLiteral("Композитор");
  if (o.first_line) h << QStringLiteral("Первая строка");
  return h;
}

std::string ExportQuery(const ExportOptions& options) {
  std::string q =
      "SELECT [Список песен].[Дата занесения в базу], [Список песен].[Сервер], [Список песен].[Название "
      "песни], "
      "Композиторы.[Композитор текст], [Авторы слов].[Поэт текст], [Список песен].Исполнитель, "
      "[Список песен].[Номер песни], [Список песен].[Текстовый файл], Исполнитель.[Исполнитель текст] "
      "FROM Композиторы INNER JOIN (Исполнитель INNER JOIN ([Авторы слов] INNER JOIN [Список песен] ON "
      "[Авторы слов].Поэт = [Список песен].Поэт) ON Исполнитель.Исполнитель = [Список песен].Исполнитель) ON "
      "Композиторы.Композитор = [Список песен].Композитор";
  // Period 0 adds no condition. The comparison is strict and the literal means midnight: with 8
  // May 1999, a song stamped exactly 5/8/1999 00:00 is left out, one stamped later that day is
  // included.
  if (options.period == 1 || options.period == 2)
    q += " WHERE [Список песен].[Дата занесения в базу] > #" +
         Format_Date(options.period_date).toStdString() + "#";
  q += " ORDER BY [Список песен].[Сервер], Исполнитель.[Исполнитель текст]";
  return q;
}

QString ReadLastExportText(const QString& settings_path) {
  return Read_Setting(settings_path, kSection, kKey, kNoDate);
}

// The pattern only checks the shape; QDate checks the calendar. "8.5.1999" gives 8 May 1999, while
// "31.02.2000" matches the pattern but is no valid date and gives nullopt.
std::optional<QDate> ReadLastExport(const QString& settings_path) {
  static const QRegularExpression day_first(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})$"));
  const QRegularExpressionMatch m = day_first.match(ReadLastExportText(settings_path));
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
  if (!date.isValid()) return std::nullopt;
  return date;
}

QString DefaultFileName(const QString& folder) { return folder + QStringLiteral("/Catalog.docx"); }

// Blanks are trimmed only for the test; a name that passes is used exactly as typed.
QString TargetPath(const QString& folder, const QString& typed) {
  if (Trim_Blanks(typed).isEmpty()) return {};
  if (QFileInfo(typed).isAbsolute()) return typed;
  return folder + u'/' + typed;
}

// Works on a buffer filled in blocks of up to 4096 bytes: it finds a line end, decodes that line,
// and either returns it or moves past it.
bool FirstLyricsLine(const QString& folder, const QString& name, QString* line, QString* error) {
  line->clear();
  // The name is checked before any path is built from it. Returning true with an empty line lets
  // the export go on with an empty column.
  if (name.isEmpty() || !Is_Plain_File_Name(name)) return true;
  const std::optional<QString> path = Find_File_No_Case(folder + u'/' + QLatin1String(kLyrics_Folder), name);
  if (!path) return true;
  QFile file(*path);
  if (QFileInfo(*path).isDir() || !file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("файл текста ") + *path + QStringLiteral(" не читается") +
             (QFileInfo(*path).isDir() ? QStringLiteral(" (это папка)")
                                       : QStringLiteral(": ") + file.errorString());
    return false;
  }
  // Lines end at CR, LF or CR LF; the file is read block by block only as far as the first line
  // that counts.
  QByteArray buffer;
  // Start of the bytes not yet examined. at_end is set only by a read that returns nothing, so a
  // short block does not end the search.
  qsizetype pos = 0;
  bool at_end = false;
  // Drops the examined bytes and moves pos back to 0, so an index into the buffer taken before the
  // call no longer holds after it.
  auto fill = [&]() -> bool {  // false on a read error
    buffer.remove(0, pos);
    pos = 0;
    char block[4096];
    const qint64 got = file.read(block, sizeof block);
    if (got < 0) return false;
    if (got == 0) at_end = true;
    buffer.append(block, got);
    return true;
  };
  auto terminator = [&] {
    for (qsizetype i = pos; i < buffer.size(); ++i)
      if (buffer[i] == '\r' || buffer[i] == '\n') return i;
    // The cast gives both returns the same type, which the lambda's deduced return type requires.
    return qsizetype(-1);
  };
  while (true) {
    qsizetype cut = terminator();
    while (cut < 0 && !at_end) {
      if (!fill()) {
        *error =
            QStringLiteral("файл текста ") + *path + QStringLiteral(" не читается: ") + file.errorString();
        return false;
      }
      cut = terminator();
    }
    // With cut below 0 the file has ended without a terminator, and the rest of the buffer is its
    // last line.
    const QString text =
        Decode_1251(QByteArrayView(buffer).sliced(pos, (cut < 0 ? buffer.size() : cut) - pos));
    if (!Trim_Blanks(text).isEmpty()) {
      *line = text;
      return true;
    }
    if (cut < 0) return true;  // the end of the file, and no line that counts
    pos = cut + 1;
    // The CR may be the last byte read so far. Another block is then needed to see whether an LF
    // belongs to it; fill() has set pos to 0, so the test below looks at the first new byte.
    if (buffer[cut] == '\r') {
      if (pos == buffer.size() && !at_end && !fill()) {
        *error =
            QStringLiteral("файл текста ") + *path + QStringLiteral(" не читается: ") + file.errorString();
        return false;
      }
      if (pos < buffer.size() && buffer[pos] == '\n') ++pos;
    }
  }
}

// Builds the document from the base, closes the base, saves, and only then records the date. Each
// failure returns early with ok still false and error set.
ExportResult RunExport(const QString& folder, const ExportOptions& options, const ExportProgress& progress) {
  ExportResult result;
  result.path = TargetPath(folder, options.file_name);
  if (result.path.isEmpty()) {
    result.error = QStringLiteral("Не указано имя файла каталога");
    return result;
  }
  if (QFileInfo(result.path).isDir()) {
    result.error = FailureText(result.path, QStringLiteral("это папка"));
    return result;
  }
  Word_Document document;
  document.Insert_After(JoinColumns(HeaderColumns(options)));
  document.Insert_Paragraph_After();

  jet::DBEngine engine;
  Song_Base base;
  std::unique_ptr<jet::Recordset> songs;
  // The recordset is closed before the base it came from. reset() lets a repeated call, as from
  // the catch block, skip a recordset already released.
  auto close = [&] {
    if (songs) songs->Close();
    songs.reset();
    Close_Song_Base(engine, base);
  };
  try {
    base = Open_Song_Base(engine, folder, Song_Base_Account::kSearch, "New");
    songs = base.db->OpenRecordset(ExportQuery(options), jet::RecordsetType::kSnapshot);
    if (!songs->Eof()) {
      // In DAO the record count is complete only after the last row has been visited; MoveFirst
      // then returns to the start for the loop.
      songs->MoveLast();
      const long count = songs->RecordCount();
      if (progress.begin) progress.begin(count);
      songs->MoveFirst();
      QStringList values;
      while (!songs->Eof()) {
        values.clear();
        if (options.number) values << Trimmed_Number_Text(songs->Fields(kNumber).Value().AsInt());
        if (options.performer) values << TextOf(songs->Fields(kPerformerText).Value());
        if (options.title) values << TextOf(songs->Fields(kTitle).Value());
        if (options.lyricist) values << TextOf(songs->Fields(kLyricistText).Value());
        if (options.composer) values << TextOf(songs->Fields(kComposerText).Value());
        if (options.first_line) {
          QString line, why;
          // An unreadable lyrics file ends the whole run before the save, whereas a missing one
          // only gives an empty value.
          if (!FirstLyricsLine(folder, TextOf(songs->Fields(kLyricsFile).Value()), &line, &why)) {
            close();
            result.error = FailureText(result.path, why);
            return result;
          }
          values << line;
        }
        document.Insert_After(JoinColumns(values));
        document.Insert_Paragraph_After();
        ++result.songs;
        if (progress.step) progress.step();
        songs->MoveNext();
      }
      if (progress.end) progress.end();
    }
    close();
  } catch (const jet::Error& e) {
    close();
    // result.songs may already be above 0 here, so success must be judged by ok and not by the
    // count.
    result.error =
        FailureText(result.path, Fatal_Error_Text(e.number(), QString::fromStdString(e.description())));
    return result;
  }
  QString why;
  if (!document.Save_As(result.path, &why)) {
    result.error = FailureText(result.path, why);
    return result;
  }
  // The format must stay one that ReadLastExport accepts. Only the day is kept: after an export at
  // noon on 08.05.1999, a period 1 run asks for songs after that day's midnight, so songs stamped
  // that morning appear again.
  Write_Setting(Settings_File_Path(folder), kSection, kKey,
                QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
  result.ok = true;
  return result;
}

}  // namespace singara
