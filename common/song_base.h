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
inline constexpr char kSong_Base_File[] = "SingaraBase.mdb";
inline constexpr char kWorkgroup_File[] = "Secured.mdw";
inline constexpr char kQueue_Store_File[] = "SingaraStack.mdb";
inline constexpr char kTemplate_File[] = "Template.mdb";
inline constexpr char kSecrets_File[] = "Secrets.ini";
inline constexpr char kKaraoke_Folder[] = "Karaoke";
inline constexpr char kLyrics_Folder[] = "Lyrics";
inline constexpr char kPlayer_Folder[] = "Player";

// Tables of the song base.
inline constexpr char kServers_Table[] = "Серверы";
inline constexpr char kPerformers_Table[] = "Исполнитель";
inline constexpr char kLyricists_Table[] = "Авторы слов";
inline constexpr char kComposers_Table[] = "Композиторы";
inline constexpr char kSongs_Table[] = "Список песен";

// Fields of Серверы.
inline constexpr char kServer_Id_Field[] = "Сервер ID";
inline constexpr char kServer_Description_Field[] = "Описание";
inline constexpr char kServer_Address_Field[] = "Адрес сервера";
inline constexpr char kServer_Followed_Field[] = "Поддерживать";

// Fields of Исполнитель.
inline constexpr char kPerformer_Field[] = "Исполнитель";
inline constexpr char kPerformer_Text_Field[] = "Исполнитель текст";
inline constexpr char kFirst_Level_Field[] = "Узел 1 уровня";
inline constexpr char kParent_Field[] = "Какому пункту принадлежит";

// Fields of Авторы слов and Композиторы.
inline constexpr char kLyricist_Field[] = "Поэт";
inline constexpr char kLyricist_Text_Field[] = "Поэт текст";
inline constexpr char kComposer_Field[] = "Композитор";
inline constexpr char kComposer_Text_Field[] = "Композитор текст";

// The server digit column of Исполнитель, Авторы слов, Композиторы and Список песен.
inline constexpr char kServer_Field[] = "Сервер";

// Fields of Список песен (its performer, lyricist and composer columns are named as the keys they
// refer to: kPerformer_Field, kLyricist_Field, kComposer_Field).
inline constexpr char kSong_Number_Field[] = "Номер песни";
inline constexpr char kSong_Title_Field[] = "Название песни";
inline constexpr char kKaraoke_File_Field[] = "Karaoke файл";
inline constexpr char kLyrics_File_Field[] = "Текстовый файл";
inline constexpr char kDate_Added_Field[] = "Дата занесения в базу";
inline constexpr char kDate_Appeared_Field[] = "Дата появления на сервере";
inline constexpr char kDate_File_Field[] = "Дата файла на сервере";
inline constexpr char kRating_Field[] = "Оценка";
inline constexpr char kChoice_Field[] = "Выбор";

// The queue store: one table of songs, one of performers, each with the one field Номер.
inline constexpr char kSong_Queue_Table[] = "Очередь";
inline constexpr char kPerformer_Queue_Table[] = "Очередь_О";
inline constexpr char kQueue_Number_Field[] = "Номер";

// The two accounts of the song base.
enum class Song_Base_Account { kSearch, kDownloader };

// "SG_Search" or "SG_Downloader".
const char* Account_Name(Song_Base_Account account);

// The installation secrets: keys of section [Secrets] of Secrets.ini.
enum class Secret { kSearch_Password, kDownloader_Password, kDatabase_Password };

// "SearchPassword", "DownloaderPassword", "DatabasePassword".
QString Secret_Key(Secret secret);

// The shipped default of a secret.
QString Secret_Default(Secret secret);

// `folder` + "/Secrets.ini".
QString Secrets_File_Path(const QString& folder);

// The secret as the installation in `folder` keeps it, or its default when the file or the key
// is missing. Never logged or shown by any caller.
QString Installation_Secret(const QString& folder, Secret secret);

// The password of `account` in the installation in `folder`.
QString Account_Password(const QString& folder, Song_Base_Account account);

// What Ensure_Secrets_File changed in a file that was there.
struct Secrets_Repair {
  int old_mode = 0600;  // the permission bits it had
  QStringList added;    // the keys written with their defaults
};

// Writes every secret missing from `folder`'s secrets file with its default, and makes the file
// readable and writable by its owner only (mode 0600). A value already there stays, and so does
// every other line. Returns false (and says why in `error`) when the file cannot be written or its
// mode cannot be set.
bool Ensure_Secrets_File(const QString& folder, QString* error, Secrets_Repair* repair = nullptr);

// One column of a table of the song base, as new bases are made.
struct Column {
  const char* name;
  jet::Type type;
  int size = 0;  // characters for text
};

// One table: its name, its columns in the order every base keeps them, and its key column
// (nullptr: no key).
struct Table_Layout {
  const char* name;
  std::vector<Column> columns;
  const char* key;
};

// The five tables of the song base, in the order they are created: Серверы, Исполнитель,
// Авторы слов, Композиторы, Список песен.
const std::vector<Table_Layout>& Song_Base_Layout();

// The layout of one table of the song base by name; nullptr when the name is none of the five.
const Table_Layout* Find_Table_Layout(const std::string& name);

// The four tables of the update template (all but Серверы), in the song base's column order.
std::vector<Table_Layout> Template_Layout();

// The queue store's two tables.
const std::vector<Table_Layout>& Queue_Store_Layout();

// Creates the tables of `layout` in `db`, each with its primary key; with `relationships`, also
// the three enforced relationships from Список песен to Исполнитель, Авторы слов and Композиторы.
// Throws jet::Error as the engine does.
void Create_Tables(jet::Database& db, const std::vector<Table_Layout>& layout, bool relationships);

// An open song base and the workspace it was opened in (owned by the engine).
struct Song_Base {
  std::unique_ptr<jet::Database> db;
  jet::Workspace* workspace = nullptr;
};

// Opens `folder` + "/SingaraBase.mdb": sets the engine's workgroup file to `folder` +
// "/Secured.mdw", creates a workspace named `workspace_name` for the account with its password
// from the installation secrets, appends it to the engine, takes it back by name and opens the
// base in it shared, writable, without a connect string. Throws jet::Error: 3029 for a wrong
// password, 3028 for a missing workgroup file, 3024 for a missing base, 3367 when the engine
// already has a workspace of that name. On failure no workspace is left in the engine.
Song_Base Open_Song_Base(jet::DBEngine& engine, const QString& folder, Song_Base_Account account,
                         const std::string& workspace_name);

// The same for the installation this program runs from (Installation_Folder()).
Song_Base Open_Song_Base(jet::DBEngine& engine, Song_Base_Account account, const std::string& workspace_name);

// Closes the database, then the workspace (which leaves the engine's list). Either may already be
// gone; the base is empty afterwards.
void Close_Song_Base(jet::DBEngine& engine, Song_Base& base);

// Criteria and query texts.

// "[field] = 125", "[field] = -5": a number compared as a number.
std::string Number_Criterion(const std::string& field, int64_t number);

// "#5/8/1999#": a date between "#" signs, month/day/four-digit year, whatever the locale.
std::string Date_Literal(const QDate& date);

// "'O''Brien'": a text as a quoted literal with every apostrophe doubled.
std::string Text_Literal(const QString& text);

// "[field] = 'O''Brien'".
std::string Text_Criterion(const std::string& field, const QString& text);

}  // namespace singara
