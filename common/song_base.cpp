/*
 * Describes the tables of the song base and queue store, keeps the installation secrets, and opens
 * and closes the base under an account. The layouts are data that CreateTables turns into engine
 * definitions. Opening runs from the account to its secret, then to a workspace in the caller's
 * engine, and last to the database inside that workspace; closing goes the opposite way. The
 * criteria functions at the end only build text and touch neither the engine nor the files.
 */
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

constexpr char16_t kSecretsSection[] = u"Secrets";

// The engine and the system calls take byte strings, so the path is converted to the encoding Qt
// uses for file names.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

using jet::Type;

}  // namespace

const char* AccountName(SongBaseAccount account) {
  return account == SongBaseAccount::kSearch ? "SG_Search" : "SG_Downloader";
}

QString SecretKey(Secret secret) {
  switch (secret) {
    case Secret::kSearchPassword:
      return QStringLiteral("SearchPassword");
    case Secret::kDownloaderPassword:
      return QStringLiteral("DownloaderPassword");
    case Secret::kDatabasePassword:
      return QStringLiteral("DatabasePassword");
  }
  return {};
}

QString SecretDefault(Secret secret) {
  switch (secret) {
    case Secret::kSearchPassword:
      return QStringLiteral("q7TmWx30pLzR5v");
    case Secret::kDownloaderPassword:
      return QStringLiteral("Bx4kPw19rtYqN2");
    case Secret::kDatabasePassword:
      return QStringLiteral("QuietOak");
  }
  return {};
}

QString SecretsFilePath(const QString& folder) { return folder + u'/' + QLatin1String(kSecretsFile); }

QString InstallationSecret(const QString& folder, Secret secret) {
  // The default goes along with the read, so a password can be looked up even if EnsureSecretsFile
  // has not run.
  return Read_Setting(SecretsFilePath(folder), QString::fromUtf16(kSecretsSection), SecretKey(secret),
                      SecretDefault(secret));
}

QString AccountPassword(const QString& folder, SongBaseAccount account) {
  return InstallationSecret(
      folder, account == SongBaseAccount::kSearch ? Secret::kSearchPassword : Secret::kDownloaderPassword);
}

bool EnsureSecretsFile(const QString& folder, QString* error, SecretsRepair* repair) {
  const QString path = SecretsFilePath(folder);
  const std::string local = LocalPath(path);
  // The file exists with its final mode before the first secret goes in; the settings writer
  // keeps the mode of the file it replaces.
  const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The open doesn't truncate, so an existing file keeps its contents. O_NOFOLLOW makes it fail
  // here when the path itself is a symbolic link.
  if (fd < 0) {
    *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  // The checks work on the open descriptor, so they concern the very file that was opened. A mode
  // of 0644 is changed to 0600; a file already at 0600 is left alone.
  const bool mode_ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ((st.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
  // st was filled before fchmod, so this is the mode from before the change.
  if (repair) repair->old_mode = static_cast<int>(st.st_mode & 0777);
  ::close(fd);
  if (!mode_ok) {
    *error = QStringLiteral("cannot make %1 private to its owner").arg(path);
    return false;
  }
  // A value that reads back as this marker is missing from the file.
  const QString missing = QStringLiteral("\x01");
  const QString section = QString::fromUtf16(kSecretsSection);
  for (Secret s : {Secret::kSearchPassword, Secret::kDownloaderPassword, Secret::kDatabasePassword}) {
    if (Read_Setting(path, section, SecretKey(s), missing) != missing) continue;
    Write_Setting(path, section, SecretKey(s), SecretDefault(s));
    if (repair) repair->added << SecretKey(s);
    // The write is confirmed by reading the key back: if the marker returns, the value did not
    // reach the file.
    if (Read_Setting(path, section, SecretKey(s), missing) == missing) {
      *error = QStringLiteral("cannot write %1").arg(path);
      return false;
    }
  }
  return true;
}

const std::vector<TableLayout>& SongBaseLayout() {
  // Key widths: performer keys are 32-bit on both sides of their relationship, because the
  // downloader writes the song's performer as a 32-bit value; lyricist and composer keys are
  // 16-bit on both sides. Jet joins a relationship only between columns of one type.
  static const std::vector<TableLayout> layout = {
      {kServersTable,
       {{kServerIdField, Type::kByte},
        {kServerDescriptionField, Type::kText, 100},
        {kServerAddressField, Type::kText, 255},
        {kServerFollowedField, Type::kBoolean}},
       kServerIdField},
      {kPerformersTable,
       {{kPerformerField, Type::kLong},
        {kPerformerTextField, Type::kText, 255},
        {kFirstLevelField, Type::kBoolean},
        {kParentField, Type::kInteger},
        {kServerField, Type::kByte}},
       kPerformerField},
      {kLyricistsTable,
       {{kLyricistField, Type::kInteger},
        {kLyricistTextField, Type::kText, 255},
        {kServerField, Type::kByte}},
       kLyricistField},
      {kComposersTable,
       {{kComposerField, Type::kInteger},
        {kComposerTextField, Type::kText, 255},
        {kServerField, Type::kByte}},
       kComposerField},
      {kSongsTable,
       {{kSongNumberField, Type::kLong},
        {kSongTitleField, Type::kText, 255},
        {kPerformerField, Type::kLong},
        {kLyricistField, Type::kInteger},
        {kComposerField, Type::kInteger},
        {kKaraokeFileField, Type::kText, 255},
        {kLyricsFileField, Type::kText, 255},
        {kDateAddedField, Type::kDate},
        {kDateAppearedField, Type::kDate},
        {kDateFileField, Type::kDate},
        {kServerField, Type::kByte},
        {kRatingField, Type::kInteger},
        {kChoiceField, Type::kBoolean}},
       kSongNumberField},
  };
  // The vector is built on the first call and lives until the program ends, so pointers into it
  // from FindTableLayout stay valid.
  return layout;
}

const TableLayout* FindTableLayout(const std::string& name) {
  for (const TableLayout& t : SongBaseLayout())
    if (name == t.name) return &t;
  return nullptr;
}

std::vector<TableLayout> Template_Layout() {
  std::vector<TableLayout> tables;
  // The result is dereferenced unchecked, so each name listed here must be in SongBaseLayout.
  for (const char* name : {kSongsTable, kPerformersTable, kLyricistsTable, kComposersTable})
    tables.push_back(*FindTableLayout(name));
  return tables;
}

const std::vector<TableLayout>& QueueStoreLayout() {
  static const std::vector<TableLayout> layout = {
      {kSongQueueTable, {{kQueueNumberField, Type::kLong}}, kQueueNumberField},
      {kPerformerQueueTable, {{kQueueNumberField, Type::kLong}}, kQueueNumberField},
  };
  return layout;
}

void CreateTables(jet::Database& db, const std::vector<TableLayout>& layout, bool relationships) {
  for (const TableLayout& table : layout) {
    std::vector<jet::FieldDef> fields;
    for (const Column& c : table.columns) {
      jet::FieldDef f;
      f.name = c.name;
      f.type = c.type;
      f.size = c.size;
      // Only the key column is required. The null test must come first, because a std::string
      // can't be compared with a null pointer.
      f.required = table.key != nullptr && std::string(c.name) == table.key;
      fields.push_back(std::move(f));
    }
    std::vector<jet::IndexDef> indexes;
    if (table.key) indexes.push_back({"PrimaryKey", {table.key}, true, true, false});
    db.CreateTableDef(table.name, fields, indexes);
  }
  // The relationships name fixed song base tables, not those of `layout`, so these tables must be
  // in the database by now. That is why this follows the loop that creates them.
  if (!relationships) return;
  for (const char* primary : {kPerformersTable, kLyricistsTable, kComposersTable}) {
    const TableLayout* t = FindTableLayout(primary);
    jet::RelationDef r;
    r.name = std::string(primary) + kSongsTable;
    r.table = primary;
    r.foreign_table = kSongsTable;
    r.fields = {t->key};
    // The song table names each of these columns like the key it refers to, so one name serves
    // both sides.
    r.foreign_fields = {t->key};
    db.CreateRelation(r);
  }
}

SongBase Open_Song_Base(jet::DBEngine& engine, const QString& folder, SongBaseAccount account,
                        const std::string& workspace_name) {
  // The workgroup file is set before the workspace is created, since the account's logon is
  // checked against it.
  engine.SetSystemDB(LocalPath(folder + u'/' + QLatin1String(kWorkgroupFile)));
  // This stays outside the try block: when the name is already taken, the call throws and the
  // earlier workspace of that name must not be removed.
  engine.AppendWorkspace(engine.CreateWorkspace(workspace_name, AccountName(account),
                                                AccountPassword(folder, account).toStdString()));
  SongBase base;
  base.workspace = &engine.Workspaces(workspace_name);
  try {
    base.db = base.workspace->OpenDatabase(LocalPath(folder + u'/' + QLatin1String(kSongBaseFile)));
  } catch (...) {
    // The workspace is already in the engine's list, so it is taken out before the original error
    // goes on to the caller. A later attempt can then use the same name.
    engine.RemoveWorkspace(workspace_name);
    throw;
  }
  return base;
}

SongBase Open_Song_Base(jet::DBEngine& engine, SongBaseAccount account, const std::string& workspace_name) {
  return Open_Song_Base(engine, InstallationFolder(), account, workspace_name);
}

void Close_Song_Base(jet::DBEngine& engine, SongBase& base) {
  if (base.db) {
    // The database goes first because it was opened inside the workspace.
    base.db->Close();
    base.db.reset();
  }
  if (base.workspace) {
    // The name is copied because the pointer is cleared before the search.
    const std::string name = base.workspace->Name();
    base.workspace = nullptr;
    // The search starts at 1, so workspace 0 is never removed here. It stops after the removal,
    // which changes the list being walked.
    for (int i = 1; i < engine.WorkspaceCount(); ++i)
      if (engine.Workspaces(i).Name() == name) {
        engine.RemoveWorkspace(name);
        break;
      }
  }
}

std::string NumberCriterion(const std::string& field, int64_t number) {
  // The field name goes in as it is, so it must not contain a closing bracket.
  return "[" + field + "] = " + std::to_string(number);
}

std::string DateLiteral(const QDate& date) {
  // Month and day are not padded, but the year is filled to four digits: 99 becomes "0099". An
  // invalid date has zero for all its parts and gives "#0/0/0000#".
  return "#" + std::to_string(date.month()) + "/" + std::to_string(date.day()) + "/" +
         QString::number(date.year()).rightJustified(4, u'0').toStdString() + "#";
}

std::string TextLiteral(const QString& text) {
  std::string out = "'";
  // The loop runs over UTF-8 bytes. No byte of a multi-byte character equals an apostrophe, so
  // Cyrillic text passes unchanged. Empty text gives two apostrophes, an empty literal.
  for (char c : text.toStdString()) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::string Text_Criterion(const std::string& field, const QString& text) {
  return "[" + field + "] = " + TextLiteral(text);
}

}  // namespace singara
