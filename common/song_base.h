// The song base: its tables and fields, the installation secrets, and the one way to open it.
//
// SingaraBase.mdb in the installation folder holds the song servers, the performer tree, the
// lyricists, the composers and the songs. It is secured by the workgroup file Secured.mdw beside
// it and opens only under one of two accounts: SG_Search (reads) and SG_Downloader (reads and
// writes). The account passwords, and the database password of the user stores and the old base,
// are installation settings kept in Secrets.ini in the installation folder, a file readable by its
// owner only; a missing key gives the shipped default.
//
// Every program that reads or writes the song base includes this header: it names the tables and
// fields (UTF-8, exactly as the bases hold them), describes their columns in the order every base
// of the suite keeps them (rows are copied between bases by position), and builds the criteria
// texts whose values come from outside (numbers as numbers, texts as quoted literals).
//
// Thread safety: the names and texts are pure; Open_Song_Base and Close_Song_Base work on the
// caller's engine, one thread at a time, as the engine does.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/engine.h"
#include "jet/workspace.h"

namespace singara {

// Files and folders of the installation folder.
inline constexpr char kSongBaseFile[] = "SingaraBase.mdb";
inline constexpr char kWorkgroupFile[] = "Secured.mdw";
inline constexpr char kQueueStoreFile[] = "SingaraStack.mdb";
inline constexpr char kTemplateFile[] = "Template.mdb";
inline constexpr char kSecretsFile[] = "Secrets.ini";
inline constexpr char kKaraokeFolder[] = "Karaoke";
inline constexpr char kLyricsFolder[] = "Lyrics";
inline constexpr char kPlayerFolder[] = "Player";

// Tables of the song base.
inline constexpr char kServersTable[] = "Серверы";
inline constexpr char kPerformersTable[] = "Исполнитель";
inline constexpr char kLyricistsTable[] = "Авторы слов";
inline constexpr char kComposersTable[] = "Композиторы";
inline constexpr char kSongsTable[] = "Список песен";

// Fields of Серверы.
inline constexpr char kServerIdField[] = "Сервер ID";
inline constexpr char kServerDescriptionField[] = "Описание";
inline constexpr char kServerAddressField[] = "Адрес сервера";
inline constexpr char kServerFollowedField[] = "Поддерживать";

// Fields of Исполнитель.
inline constexpr char kPerformerField[] = "Исполнитель";
inline constexpr char kPerformerTextField[] = "Исполнитель текст";
inline constexpr char kFirstLevelField[] = "Узел 1 уровня";
inline constexpr char kParentField[] = "Какому пункту принадлежит";

// Fields of Авторы слов and Композиторы.
inline constexpr char kLyricistField[] = "Поэт";
inline constexpr char kLyricistTextField[] = "Поэт текст";
inline constexpr char kComposerField[] = "Композитор";
inline constexpr char kComposerTextField[] = "Композитор текст";

// The server digit column of Исполнитель, Авторы слов, Композиторы and Список песен.
inline constexpr char kServerField[] = "Сервер";

// Fields of Список песен (its performer, lyricist and composer columns are named as the keys they
// refer to: kPerformerField, kLyricistField, kComposerField).
inline constexpr char kSongNumberField[] = "Номер песни";
inline constexpr char kSongTitleField[] = "Название песни";
inline constexpr char kKaraokeFileField[] = "Karaoke файл";
inline constexpr char kLyricsFileField[] = "Текстовый файл";
inline constexpr char kDateAddedField[] = "Дата занесения в базу";
inline constexpr char kDateAppearedField[] = "Дата появления на сервере";
inline constexpr char kDateFileField[] = "Дата файла на сервере";
inline constexpr char kRatingField[] = "Оценка";
inline constexpr char kChoiceField[] = "Выбор";

// The queue store: one table of songs, one of performers, each with the one field Номер.
inline constexpr char kSongQueueTable[] = "Очередь";
inline constexpr char kPerformerQueueTable[] = "Очередь_О";
inline constexpr char kQueueNumberField[] = "Номер";

// The two accounts of the song base.
enum class SongBaseAccount { kSearch, kDownloader };

// "SG_Search" or "SG_Downloader".
const char* AccountName(SongBaseAccount account);

// The installation secrets: keys of section [Secrets] of Secrets.ini.
enum class Secret { kSearchPassword, kDownloaderPassword, kDatabasePassword };

// "SearchPassword", "DownloaderPassword", "DatabasePassword".
QString SecretKey(Secret secret);

// The shipped default of a secret.
QString SecretDefault(Secret secret);

// `folder` + "/Secrets.ini".
QString SecretsFilePath(const QString& folder);

// The secret as the installation in `folder` keeps it, or its default when the file or the key
// is missing. Never logged or shown by any caller.
QString InstallationSecret(const QString& folder, Secret secret);

// The password of `account` in the installation in `folder`.
QString AccountPassword(const QString& folder, SongBaseAccount account);

// What EnsureSecretsFile changed in a file that was there.
struct SecretsRepair {
  int old_mode = 0600;  // the permission bits it had
  QStringList added;    // the keys written with their defaults
};

// Writes every secret missing from `folder`'s secrets file with its default, and makes the file
// readable and writable by its owner only (mode 0600). A value already there stays, and so does
// every other line. Returns false (and says why in `error`) when the file cannot be written or its
// mode cannot be set.
bool EnsureSecretsFile(const QString& folder, QString* error, SecretsRepair* repair = nullptr);

// One column of a table of the song base, as new bases are made.
struct Column {
  const char* name;
  jet::Type type;
  int size = 0;  // characters for text
};

// One table: its name, its columns in the order every base keeps them, and its key column
// (nullptr: no key).
struct TableLayout {
  const char* name;
  std::vector<Column> columns;
  const char* key;
};

// The five tables of the song base, in the order they are created: Серверы, Исполнитель,
// Авторы слов, Композиторы, Список песен.
const std::vector<TableLayout>& SongBaseLayout();

// The layout of one table of the song base by name; nullptr when the name is none of the five.
const TableLayout* FindTableLayout(const std::string& name);

// The four tables of the update template (all but Серверы), in the song base's column order.
std::vector<TableLayout> Template_Layout();

// The queue store's two tables.
const std::vector<TableLayout>& QueueStoreLayout();

// Creates the tables of `layout` in `db`, each with its primary key; with `relationships`, also
// the three enforced relationships from Список песен to Исполнитель, Авторы слов and Композиторы.
// Throws jet::Error as the engine does.
void CreateTables(jet::Database& db, const std::vector<TableLayout>& layout, bool relationships);

// An open song base and the workspace it was opened in (owned by the engine).
struct SongBase {
  std::unique_ptr<jet::Database> db;
  jet::Workspace* workspace = nullptr;
};

// Opens `folder` + "/SingaraBase.mdb": sets the engine's workgroup file to `folder` +
// "/Secured.mdw", creates a workspace named `workspace_name` for the account with its password
// from the installation secrets, appends it to the engine, takes it back by name and opens the
// base in it shared, writable, without a connect string. Throws jet::Error: 3029 for a wrong
// password, 3028 for a missing workgroup file, 3024 for a missing base, 3367 when the engine
// already has a workspace of that name. On failure no workspace is left in the engine.
SongBase Open_Song_Base(jet::DBEngine& engine, const QString& folder, SongBaseAccount account,
                        const std::string& workspace_name);

// The same for the installation this program runs from (InstallationFolder()).
SongBase Open_Song_Base(jet::DBEngine& engine, SongBaseAccount account, const std::string& workspace_name);

// Closes the database, then the workspace (which leaves the engine's list). Either may already be
// gone; the base is empty afterwards.
void Close_Song_Base(jet::DBEngine& engine, SongBase& base);

// Criteria and query texts.

// "[field] = 125", "[field] = -5": a number compared as a number.
std::string NumberCriterion(const std::string& field, int64_t number);

// "#5/8/1999#": a date between "#" signs, month/day/four-digit year, whatever the locale.
std::string DateLiteral(const QDate& date);

// "'O''Brien'": a text as a quoted literal with every apostrophe doubled.
std::string TextLiteral(const QString& text);

// "[field] = 'O''Brien'".
std::string Text_Criterion(const std::string& field, const QString& text);

}  // namespace singara
