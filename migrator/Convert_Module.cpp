// Convert_Module: the old base conversion.
#include "Convert_Module.h"

#include <memory>
#include <optional>

#include "file_names.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "prompt.h"
#include "song_base.h"

namespace singara {

namespace {

// Checks the old tables against the new ones by column position, then copies their rows through
// record sets in a single transaction. ConvertOldBase runs the whole sequence, while the helpers
// before it sort column types into kinds and word the messages. What is open at a given moment is
// held in locals that close_all releases, so the failure paths after the song base has opened call
// it before they return. Engine errors arrive as jet::Error and leave as text in the result.
enum class Kind { kWhole, kFraction, kYes_No, kDate, kText, kBytes, kGuid };

Kind KindOf(jet::Type t) {
  switch (t) {
    case jet::Type::kByte:
    case jet::Type::kInteger:
    case jet::Type::kLong:
      return Kind::kWhole;
    case jet::Type::kCurrency:
    case jet::Type::kSingle:
    case jet::Type::kDouble:
    case jet::Type::kNumeric:
      return Kind::kFraction;
    case jet::Type::kBoolean:
      return Kind::kYes_No;
    case jet::Type::kDate:
      return Kind::kDate;
    case jet::Type::kText:
    case jet::Type::kMemo:
      return Kind::kText;
    case jet::Type::kGuid:
      return Kind::kGuid;
    case jet::Type::kBinary:
    case jet::Type::kOle:
      break;
  }
  // Binary and OLE columns come here through the break, as would a type the switch does not list.
  return Kind::kBytes;
}

// Whether a column of type `from` may be copied into one of type `to`. Whole numbers go into any
// number column and fractions into any but the whole ones; the engine refuses a value the column
// cannot hold (an overflow, a text too long) row by row.
bool Fits(jet::Type from, jet::Type to) {
  const Kind f = KindOf(from), t = KindOf(to);
  if (f == t) return true;
  // The rule works one way: a kLong fits a kDouble, but a kDouble does not fit a kLong. The
  // remaining kinds fit only themselves. Size is not judged here, so kLong into kInteger passes
  // and a value such as 40000 is refused later, at its row.
  return f == Kind::kWhole && t == Kind::kFraction;
}

QString TableText(const char* table) {
  return QStringLiteral("Таблица «") + QString::fromUtf8(table) + QStringLiteral("»");
}

QString Cause(const jet::Error& e) {
  return Fatal_Error_Text(e.number(), QString::fromStdString(e.description()));
}

QString ColumnText(jet::Field& f) {
  return QStringLiteral("«") + QString::fromStdString(f.Name()) + QStringLiteral("» (") +
         QString::fromLatin1(jet::TypeName(f.Type())) + u')';
}

// Why the old table cannot be copied into the new one; empty when it can.
QString ShapeProblem(jet::Recordset& old_rs, jet::Recordset& new_rs) {
  // Fewer old columns are fine, as the new table's extra ones are simply not set. This test has to
  // come before the loop, which uses the same index in both tables.
  if (old_rs.FieldCount() > new_rs.FieldCount())
    return QStringLiteral("в старой базе столбцов ") + QString::number(old_rs.FieldCount()) +
           QStringLiteral(", в базе песен ") + QString::number(new_rs.FieldCount());
  for (int i = 0; i < old_rs.FieldCount(); ++i) {
    jet::Field& from = old_rs.Fields(i);
    jet::Field& to = new_rs.Fields(i);
    if (!Fits(from.Type(), to.Type()))
      return QStringLiteral("столбец ") + QString::number(i + 1) + u' ' + ColumnText(from) +
             QStringLiteral(" не подходит к столбцу ") + ColumnText(to);
  }
  return {};
}

// The old row's key: its value at the position of the new table's key column.
QString RowKey(const char* table, jet::Recordset& old_rs) {
  const Table_Layout* layout = Find_Table_Layout(table);
  // The first column serves as the key when the table has no known layout or key, or when the old
  // table is too short to reach the key's position.
  int position = 0;
  if (layout && layout->key)
    for (size_t i = 0; i < layout->columns.size(); ++i)
      if (std::string(layout->columns[i].name) == layout->key) position = static_cast<int>(i);
  if (position >= old_rs.FieldCount()) position = 0;
  try {
    const jet::Value& v = old_rs.Fields(position).Value();
    return v.is_null() ? QStringLiteral("Null") : QString::fromStdString(v.AsText());
  } catch (const jet::Error&) {
    // This runs while another error is being reported. A key that cannot be read becomes a
    // question mark, so that the first cause is not lost.
    return QStringLiteral("?");
  }
}

}  // namespace

const std::vector<const char*>& ConvertedTables() {
  // The songs come last because their rows refer to a performer, a lyricist and a composer; copied
  // earlier, they would be refused with 3201.
  static const std::vector<const char*> tables = {kPerformers_Table, kLyricists_Table, kComposers_Table,
                                                  kSongs_Table};
  return tables;
}

QString StageText(int stage) {
  return QStringLiteral("Общий ход процесса: ") + QString::number(stage) + QStringLiteral(" из 5");
}

ConvertResult ConvertOldBase(const QString& folder, const ConvertProgress& progress) {
  ConvertResult result;
  jet::DBEngine engine;
  Song_Base base;
  std::unique_ptr<jet::Database> old_db;
  bool old_workspace = false;
  bool in_transaction = false;
  std::unique_ptr<jet::Recordset> old_rs, new_rs;
  // Works from any point of the run: each step first looks at whether its object exists or its
  // flag is set, and catches its own errors so that the later steps still happen.
  auto close_all = [&] {
    // Record sets, the old base and its workspace, then the song base and its workspace; a copy
    // not committed is rolled back first. Closing never throws past here.
    try {
      if (old_rs) old_rs->Close();
      if (new_rs) new_rs->Close();
    } catch (const jet::Error&) {
    }
    // Reset outside the try, so the record sets are gone even when closing one of them threw.
    old_rs.reset();
    new_rs.reset();
    // The rollback needs the song base's workspace, so it comes before Close_Song_Base.
    if (in_transaction) {
      try {
        base.workspace->Rollback();
      } catch (const jet::Error&) {
      }
      in_transaction = false;
    }
    try {
      if (old_db) old_db->Close();
    } catch (const jet::Error&) {
    }
    old_db.reset();
    if (old_workspace) {
      try {
        engine.RemoveWorkspace("Old");
      } catch (const jet::Error&) {
      }
    }
    try {
      Close_Song_Base(engine, base);
    } catch (const jet::Error&) {
    }
  };

  // The two bases.
  try {
    base = Open_Song_Base(engine, folder, Song_Base_Account::kDownloader, "New");
  } catch (const jet::Error& e) {
    // Returns without close_all, as the assignment to base did not take place and nothing else is
    // open yet.
    result.error = QStringLiteral("База песен не открывается: ") + Cause(e);
    return result;
  }
  // When no file matches, the plain path is used all the same: opening it fails, and the message
  // then names the place that was searched.
  const QString old_path = Find_File_No_Case(folder, QString::fromUtf8(kOldBaseFile))
                               .value_or(folder + u'/' + QString::fromUtf8(kOldBaseFile));
  try {
    const QString password = Account_Password(folder, Song_Base_Account::kDownloader);
    engine.AppendWorkspace(
        engine.CreateWorkspace("Old", Account_Name(Song_Base_Account::kDownloader), password.toStdString()));
    // Set as soon as the workspace is appended, so that a failure to open the old base still
    // removes it.
    old_workspace = true;
    const std::string connect =
        "MS Access;PWD=" + Installation_Secret(folder, Secret::kDatabase_Password).toStdString();
    old_db = engine.Workspaces("Old").OpenDatabase(old_path.toStdString(), false, false, connect);
  } catch (const jet::Error& e) {
    close_all();
    result.error = QStringLiteral("Старая база ") + old_path + QStringLiteral(" не открывается: ") + Cause(e);
    return result;
  }
  if (progress.stage) progress.stage(1);

  // Every table checked before anything is copied.
  const std::vector<const char*>& tables = ConvertedTables();
  // A problem in the last table is found here before the first row is written. A missing table
  // shows up as an error from OpenRecordset.
  for (const char* table : tables) {
    try {
      old_rs = old_db->OpenRecordset(table, jet::RecordsetType::kSnapshot);
      new_rs = base.db->OpenRecordset(table, jet::RecordsetType::kDynaset);
      const QString problem = ShapeProblem(*old_rs, *new_rs);
      old_rs->Close();
      new_rs->Close();
      old_rs.reset();
      new_rs.reset();
      if (!problem.isEmpty()) {
        close_all();
        result.error = TableText(table) + QStringLiteral(": ") + problem;
        return result;
      }
    } catch (const jet::Error& e) {
      close_all();
      result.error = TableText(table) + QStringLiteral(": ") + Cause(e);
      return result;
    }
  }

  // The copy, in one transaction.
  const char* table = nullptr;
  try {
    base.workspace->BeginTrans();
    // From here until the commit, close_all undoes whatever was copied.
    in_transaction = true;
    for (size_t t = 0; t < tables.size(); ++t) {
      table = tables[t];
      // Index 0 reports stage 2, because stage 1 stood for opening the bases.
      if (progress.stage) progress.stage(static_cast<int>(t) + 2);
      old_rs = old_db->OpenRecordset(table, jet::RecordsetType::kSnapshot);
      new_rs = base.db->OpenRecordset(table, jet::RecordsetType::kDynaset);
      // An empty table has no last row to move to, so it reports its stage but no row count.
      if (!old_rs->Eof()) {
        // As in DAO, RecordCount covers only the rows visited so far; going to the end first makes
        // it the full count.
        old_rs->MoveLast();
        if (progress.rows) progress.rows(old_rs->RecordCount());
        old_rs->MoveFirst();
        const int columns = old_rs->FieldCount();
        while (!old_rs->Eof()) {
          try {
            new_rs->AddNew();
            // Only the old table's columns are walked; ShapeProblem has made sure the new table
            // has at least as many.
            for (int i = 0; i < columns; ++i) new_rs->Fields(i).SetValue(old_rs->Fields(i).Value());
            new_rs->Update();
          } catch (const jet::Error& e) {
            // The key is read before close_all, which destroys the old record set and its current
            // row.
            const QString key = RowKey(table, *old_rs);
            close_all();
            // The rows counted so far have just been rolled back.
            result.rows = 0;
            result.error = TableText(table) + QStringLiteral(", запись с ключом ") + key +
                           QStringLiteral(": ") + Cause(e);
            return result;
          }
          ++result.rows;
          old_rs->MoveNext();
          if (progress.row) progress.row();
        }
      }
      new_rs->Close();
      old_rs->Close();
      new_rs.reset();
      old_rs.reset();
    }
    base.workspace->CommitTrans();
    // Cleared only after CommitTrans returns, so a commit that throws still leads to a rollback.
    in_transaction = false;
  } catch (const jet::Error& e) {
    close_all();
    result.rows = 0;
    // The table is still null when BeginTrans itself fails; the message then holds the cause
    // alone.
    result.error = (table ? TableText(table) + QStringLiteral(": ") : QString()) + Cause(e);
    return result;
  }
  close_all();
  result.ok = true;
  return result;
}

}  // namespace singara
