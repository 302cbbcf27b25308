#include "song_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "Module_IniFunc.h"
#include "installation.h"
#include "jet/status.h"

namespace singara {

namespace {

constexpr char16_t kSecrets_Section[] = u"Secrets";

std::string Local_Path(const QString& path) { return QFile::encodeName(path).toStdString(); }

using jet::Type;

}  // namespace

const char* Account_Name(Song_Base_Account account) {
  return account == Song_Base_Account::kSearch ? "SG_Search" : "SG_Downloader";
}

QString Secret_Key(Secret secret) {
  switch (secret) {
    case Secret::kSearch_Password:
      return QStringLiteral("SearchPassword");
    case Secret::kDownloader_Password:
      return QStringLiteral("DownloaderPassword");
    case Secret::kDatabase_Password:
      return QStringLiteral("DatabasePassword");
  }
  return {};
}

QString Secret_Default(Secret secret) {
  switch (secret) {
    case Secret::kSearch_Password:
      return QStringLiteral("q7TmWx30pLzR5v");
    case Secret::kDownloader_Password:
      return QStringLiteral("Bx4kPw19rtYqN2");
    case Secret::kDatabase_Password:
      return QStringLiteral("QuietOak");
  }
  return {};
}

QString Secrets_File_Path(const QString& folder) { return folder + u'/' + QLatin1String(kSecrets_File); }

QString Installation_Secret(const QString& folder, Secret secret) {
  return Read_Setting(Secrets_File_Path(folder), QString::fromUtf16(kSecrets_Section), Secret_Key(secret),
                      Secret_Default(secret));
}

QString Account_Password(const QString& folder, Song_Base_Account account) {
  return Installation_Secret(folder, account == Song_Base_Account::kSearch ? Secret::kSearch_Password
                                                                           : Secret::kDownloader_Password);
}

bool Ensure_Secrets_File(const QString& folder, QString* error, Secrets_Repair* repair) {
  const QString path = Secrets_File_Path(folder);
  const std::string local = Local_Path(path);
  // The file exists with its final mode before the first secret goes in; the settings writer
  // keeps the mode of the file it replaces.
  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  const bool mode_ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
  if (repair) repair->old_mode = static_cast<int>(st.st_mode & 0777);
  ::close(fd);
  if (!mode_ok) {
    *error = QStringLiteral("cannot make %1 private to its owner").arg(path);
    return false;
  }
  // A value that reads back as this marker is missing from the file.
  const QString missing = QStringLiteral("\x01");
  const QString section = QString::fromUtf16(kSecrets_Section);
  for (Secret s : {Secret::kSearch_Password, Secret::kDownloader_Password, Secret::kDatabase_Password}) {
    if (Read_Setting(path, section, Secret_Key(s), missing) != missing) continue;
    Write_Setting(path, section, Secret_Key(s), Secret_Default(s));
    if (repair) repair->added << Secret_Key(s);
    if (Read_Setting(path, section, Secret_Key(s), missing) == missing) {
      *error = QStringLiteral("cannot write %1").arg(path);
      return false;
    }
  }
  return true;
}

const std::vector<Table_Layout>& Song_Base_Layout() {
  // Key widths: performer keys are 32-bit on both sides of their relationship, because the
  // downloader writes the song's performer as a 32-bit value; lyricist and composer keys are
  // 16-bit on both sides. Jet joins a relationship only between columns of one type.
  static const std::vector<Table_Layout> layout = {
      {kServers_Table,
       {{kServer_Id_Field, Type::kByte},
        {kServer_Description_Field, Type::kText, 100},
        {kServer_Address_Field, Type::kText, 255},
        {kServer_Followed_Field, Type::kBoolean}},
       kServer_Id_Field},
      {kPerformers_Table,
       {{kPerformer_Field, Type::kLong},
        {kPerformer_Text_Field, Type::kText, 255},
        {kFirst_Level_Field, Type::kBoolean},
        {kParent_Field, Type::kInteger},
        {kServer_Field, Type::kByte}},
       kPerformer_Field},
      {kLyricists_Table,
       {{kLyricist_Field, Type::kInteger},
        {kLyricist_Text_Field, Type::kText, 255},
        {kServer_Field, Type::kByte}},
       kLyricist_Field},
      {kComposers_Table,
       {{kComposer_Field, Type::kInteger},
        {kComposer_Text_Field, Type::kText, 255},
        {kServer_Field, Type::kByte}},
       kComposer_Field},
      {kSongs_Table,
       {{kSong_Number_Field, Type::kLong},
        {kSong_Title_Field, Type::kText, 255},
        {kPerformer_Field, Type::kLong},
        {kLyricist_Field, Type::kInteger},
        {kComposer_Field, Type::kInteger},
        {kKaraoke_File_Field, Type::kText, 255},
        {kLyrics_File_Field, Type::kText, 255},
        {kDate_Added_Field, Type::kDate},
        {kDate_Appeared_Field, Type::kDate},
        {kDate_File_Field, Type::kDate},
        {kServer_Field, Type::kByte},
        {kRating_Field, Type::kInteger},
        {kChoice_Field, Type::kBoolean}},
       kSong_Number_Field},
  };
  return layout;
}

const Table_Layout* Find_Table_Layout(const std::string& name) {
  for (const Table_Layout& t : Song_Base_Layout())
    if (name == t.name) return &t;
  return nullptr;
}

std::vector<Table_Layout> Template_Layout() {
  std::vector<Table_Layout> tables;
  for (const char* name : {kSongs_Table, kPerformers_Table, kLyricists_Table, kComposers_Table})
    tables.push_back(*Find_Table_Layout(name));
  return tables;
}

const std::vector<Table_Layout>& Queue_Store_Layout() {
  static const std::vector<Table_Layout> layout = {
      {kSong_Queue_Table, {{kQueue_Number_Field, Type::kLong}}, kQueue_Number_Field},
      {kPerformer_Queue_Table, {{kQueue_Number_Field, Type::kLong}}, kQueue_Number_Field},
  };
  return layout;
}

void Create_Tables(jet::Database& db, const std::vector<Table_Layout>& layout, bool relationships) {
  for (const Table_Layout& table : layout) {
    std::vector<jet::FieldDef> fields;
    for (const Column& c : table.columns) {
      jet::FieldDef f;
      f.name = c.name;
      f.type = c.type;
      f.size = c.size;
      f.required = table.key != nullptr && std::string(c.name) == table.key;
      fields.push_back(std::move(f));
    }
    std::vector<jet::IndexDef> indexes;
    if (table.key) indexes.push_back({"PrimaryKey", {table.key}, true, true, false});
    db.CreateTableDef(table.name, fields, indexes);
  }
  if (!relationships) return;
  for (const char* primary : {kPerformers_Table, kLyricists_Table, kComposers_Table}) {
    const Table_Layout* t = Find_Table_Layout(primary);
    jet::RelationDef r;
    r.name = std::string(primary) + kSongs_Table;
    r.table = primary;
    r.foreign_table = kSongs_Table;
    r.fields = {t->key};
    r.foreign_fields = {t->key};
    db.CreateRelation(r);
  }
}

Song_Base Open_Song_Base(jet::DBEngine& engine, const QString& folder, Song_Base_Account account,
                         const std::string& workspace_name) {
  engine.SetSystemDB(Local_Path(folder + u'/' + QLatin1String(kWorkgroup_File)));
  engine.AppendWorkspace(engine.CreateWorkspace(workspace_name, Account_Name(account),
                                                Account_Password(folder, account).toStdString()));
  Song_Base base;
  base.workspace = &engine.Workspaces(workspace_name);
  try {
    base.db = base.workspace->OpenDatabase(Local_Path(folder + u'/' + QLatin1String(kSong_Base_File)));
  } catch (...) {
    engine.RemoveWorkspace(workspace_name);
    throw;
  }
  return base;
}

Song_Base Open_Song_Base(jet::DBEngine& engine, Song_Base_Account account,
                         const std::string& workspace_name) {
  return Open_Song_Base(engine, Installation_Folder(), account, workspace_name);
}

void Close_Song_Base(jet::DBEngine& engine, Song_Base& base) {
  if (base.db) {
    base.db->Close();
    base.db.reset();
  }
  if (base.workspace) {
    const std::string name = base.workspace->Name();
    base.workspace = nullptr;
    for (int i = 1; i < engine.WorkspaceCount(); ++i)
      if (engine.Workspaces(i).Name() == name) {
        engine.RemoveWorkspace(name);
        break;
      }
  }
}

std::string Number_Criterion(const std::string& field, int64_t number) {
  return "[" + field + "] = " + std::to_string(number);
}

std::string Date_Literal(const QDate& date) {
  return "#" + std::to_string(date.month()) + "/" + std::to_string(date.day()) + "/" +
         QString::number(date.year()).rightJustified(4, u'0').toStdString() + "#";
}

std::string Text_Literal(const QString& text) {
  std::string out = "'";
  for (char c : text.toStdString()) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::string Text_Criterion(const std::string& field, const QString& text) {
  return "[" + field + "] = " + Text_Literal(text);
}

}  // namespace singara
