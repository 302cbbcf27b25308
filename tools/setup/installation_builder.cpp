/*
 * Fills an installation folder step by step, keeping what it already holds, and later lists or
 * edits the server rows of its song base. BuildInstallation goes from folders to secrets,
 * workgroup, bases and programs, because the workgroup takes its passwords from the secrets and
 * the song base is secured with the workgroup. Bases, workgroup and programs are written under a
 * temporary name and then published, so a rerun can continue after an interrupted run. SetupResult
 * gathers what was made, kept or noted, and the first error ends the run. The server functions
 * open the finished base and let its exceptions through.
 */
#include "installation_builder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "demo_data/catalogue.h"
#include "demo_data/kar.h"
#include "jet/engine.h"
#include "jet/status.h"
#include "song_base.h"
#include "song_files.h"

namespace singara::setup {

namespace {

using jet::Value;

// The path as bytes in the file system's encoding, for the system calls that take a char pointer.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Reads errno at the moment of the call, so it must come before any other call that may change it.
QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString Join(const QString& folder, const char* name) { return folder + u'/' + QString::fromUtf8(name); }

// lstat does not follow links: a symbolic link counts as present even when its target is gone, so
// a link the user put there is not taken for a missing file.
bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(Local(path).c_str(), &st) == 0;
}

// A file of the folder made under a temporary name: removed (with its journal) unless Publish
// linked it into place.
class TemporaryFile {
 public:
  // For Jukebox and process 4242 the temporary name is ".Jukebox.4242.part". It lies in the
  // target's own folder because links and renames cannot cross file systems. Removing first clears
  // what a dead process with the same number may have left, which would make the exclusive open in
  // CopyProgram fail.
  TemporaryFile(const QString& folder, const char* final_name)
      : final_(Join(folder, final_name)),
        temp_(folder + QStringLiteral("/.%1.%2.part").arg(QString::fromUtf8(final_name)).arg(::getpid())) {
    Remove();
  }
  ~TemporaryFile() { Remove(); }
  // Not copyable: a second owner would delete the file while the first still works on it.
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const QString& path() const { return temp_; }
  std::string local() const { return Local(temp_); }

  // Syncs the file and links it in under its final name. A file of that name is never replaced,
  // unless `replace` says so: then it is swapped for the new one in one rename.
  bool Publish(QString* error, bool replace = false) {
    // The writer has already closed its own descriptor. fsync acts on the file, not on the
    // descriptor, so a fresh read-only one is enough to flush what was written earlier.
    const int fd = ::open(local().c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    // A rename swaps the name at once, so a reader finds the old program or the new one, never a
    // half. A process still running the old program keeps its old file, which writing into it
    // would not allow.
    const bool placed = replace ? ::rename(local().c_str(), Local(final_).c_str()) == 0
                                : LinkNoReplace(local(), Local(final_));
    if (!synced || !placed) {
      *error = QStringLiteral("cannot put %1 in place: %2").arg(final_, SystemError());
      return false;
    }
    // After a link the file has two names, and this drops the temporary one; the content stays
    // under the final name. After a rename there is nothing left to drop.
    Remove();
    // The new name is an entry of the folder, which needs its own fsync to survive a power cut. A
    // failure here is not reported, as the file is already in place.
    const int dir =
        ::open(Local(QFileInfo(final_).absolutePath()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

 private:
  // Puts `from` in place as `to` unless `to` exists: a hard link where the file system has them,
  // else an exclusive rename.
  static bool LinkNoReplace(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    // Only these codes mean that hard links are not available here. Others, such as EEXIST for a
    // name already in use, are final, and errno is left for the message in Publish.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    // RENAME_NOREPLACE fails on an existing target, which keeps the same promise as link.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    return false;
  }

  // Failures are ignored, since most of these names usually do not exist. The two suffixes are
  // side files that may stand beside a base while it is being made.
  void Remove() {
    ::unlink(local().c_str());
    ::unlink((local() + "-journal").c_str());
    ::unlink((local() + ".creating").c_str());
  }

  QString final_, temp_;
};

// An exclusive flock on a folder, held while it lives (released by the kernel if the process dies).
class FolderLock {
 public:
  explicit FolderLock(const QString& folder)
      : fd_(::open(Local(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A signal can interrupt the wait for the lock, so the call is repeated for EINTR.
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Takes the date and the time down to whole seconds; milliseconds are dropped.
double DateValue(const QDateTime& when) {
  const QDate d = when.date();
  const QTime t = when.time();
  double days = 0;
  jet::MakeDate(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), &days);
  return days;
}

// Files of the sample songs written by this run, removed again unless kept.
class WrittenFiles {
 public:
  // Runs on every way out, exceptions included, so a failed song base leaves none of this run's
  // song files behind.
  ~WrittenFiles() {
    if (keep_) return;
    for (const QString& f : files_) QFile::remove(f);
  }
  bool Write(const QString& path, const QByteArray& bytes, QString* error) {
    QFile f(path);
    // NewOnly refuses an existing file. The user's own songs are therefore neither overwritten nor
    // entered in the list of files to delete.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
      return false;
    }
    // Listed as soon as it exists and before its bytes are written, so that a half-written file is
    // removed too.
    files_.push_back(path);
    // QFile buffers its writes; a full disk may show up only at the flush.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
      *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
      return false;
    }
    return true;
  }
  void Keep() { keep_ = true; }
  int count() const { return static_cast<int>(files_.size()); }

 private:
  QStringList files_;
  bool keep_ = false;
};

// Adds one row: AddNew starts it, the values are set by field name, and nothing is stored until
// Update.
void AddRow(jet::Recordset& rs, const std::vector<std::pair<const char*, Value>>& values) {
  rs.AddNew();
  for (const auto& [field, value] : values) rs.Fields(field).SetValue(value);
  rs.Update();
}

// Writes the catalogue of one server into the base and its song files into the folders.
// Returns the number of songs added.
int FillCatalogue(jet::Database& db, const QString& folder, const demo::Catalogue& c, WrittenFiles& files,
                  const QDateTime& now) {
  // Row keys and the references to them go through siteKey with this same digit, so a song's
  // performer, lyricist and composer match the rows written here.
  const int d = c.serverDigit;
  const Value server = Value::Int(d);
  {
    auto rs = db.OpenRecordset(kPerformers_Table);
    for (const demo::Performer& p : c.performers)
      AddRow(*rs, {{kPerformer_Field, Value::Int(demo::siteKey(p.siteNumber, d))},
                   {kPerformer_Text_Field, Value::Text(p.name.toStdString())},
                   {kFirst_Level_Field, Value::Bool(p.group)},
                   {kParent_Field, Value::Int(demo::siteKey(p.parentSiteNumber, d))},
                   {kServer_Field, server}});
    rs->Close();
  }
  const std::pair<const char*, const std::vector<demo::Author>*> authors[] = {
      {kLyricists_Table, &c.lyricists}, {kComposers_Table, &c.composers}};
  for (const auto& [table, list] : authors) {
    // Both tables have the same shape, so the columns are taken by position: the first gets the
    // key, the second the name. Reordering them in the layout would put the values in the wrong
    // fields.
    const Table_Layout* layout = Find_Table_Layout(table);
    auto rs = db.OpenRecordset(table);
    for (const demo::Author& a : *list)
      AddRow(*rs, {{layout->columns[0].name, Value::Int(demo::siteKey(a.siteNumber, d))},
                   {layout->columns[1].name, Value::Text(a.name.toStdString())},
                   {kServer_Field, server}});
    rs->Close();
  }
  const QString karaoke = Join(folder, kKaraoke_Folder);
  const QString lyrics = Join(folder, kLyrics_Folder);
  // The karaoke folder's names, letter case folded, read once: a new song's name must be free.
  QSet<QString> taken;
  for (const QString& f : QDir(karaoke).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
    taken.insert(f.toCaseFolded());
  // Folding both sides makes "Song.kar" and "song.kar" the same name, even on a file system that
  // tells them apart.
  const auto is_taken = [&](const QString& file) { return taken.contains(file.toCaseFolded()); };
  auto rs = db.OpenRecordset(kSongs_Table);
  int added = 0;
  for (const demo::Song& s : c.songs) {
    const QString name = Free_Song_File_Name(Title_File_Name(s.title), is_taken);
    if (name.isEmpty()) continue;  // a title that names no file: such a song is not offered
    const QString kar = name + QLatin1String(".kar");
    const QString txt = name + QLatin1String(".txt");
    // Names given out in this loop count as taken for the songs that follow; those of an earlier
    // server are already in the folder when it is read again.
    taken.insert(kar.toCaseFolded());
    QString error;
    // Both files are written before the row, so no row names a file that was not made. The failure
    // is raised as a database error to leave the nested calls and reach the handlers in MakeBase.
    if (!files.Write(karaoke + u'/' + kar, demo::karFile(s, demo::performerName(c, s)), &error) ||
        !files.Write(lyrics + u'/' + txt, demo::lyricsFile(s), &error))
      jet::Raise(jet::Dao::kDiskIo, {}, error.toStdString());
    AddRow(*rs, {{kSong_Number_Field, Value::Int(demo::siteKey(s.siteNumber, d))},
                 {kSong_Title_Field, Value::Text(s.title.toStdString())},
                 {kPerformer_Field, Value::Int(demo::siteKey(s.performer, d))},
                 {kLyricist_Field, Value::Int(demo::siteKey(s.lyricist, d))},
                 {kComposer_Field, Value::Int(demo::siteKey(s.composer, d))},
                 {kKaraoke_File_Field, Value::Text(kar.toStdString())},
                 {kLyrics_File_Field, Value::Text(txt.toStdString())},
                 {kDate_Added_Field, Value::Date(DateValue(now))},
                 {kDate_Appeared_Field, Value::Date(DateValue(s.appeared))},
                 {kDate_File_Field, Value::Date(DateValue(s.fileDate))},
                 {kServer_Field, server},
                 {kChoice_Field, Value::Bool(false)}});
    ++added;
  }
  rs->Close();
  return added;
}

// Runs `build` on a new database at a temporary name and links it in as `name`. On any failure
// the temporary file is gone and `error` says why.
bool MakeBase(const QString& folder, const char* name,
              const std::function<QString(jet::Workspace&, jet::Database&)>& build, SetupResult& result) {
  // Declared outside the try block, so it outlives the engine and the database: they are gone
  // before the file is published or removed.
  TemporaryFile temp(folder, name);
  QString summary;
  try {
    jet::DBEngine engine;
    auto db = engine.DefaultWorkspace().CreateDatabase(temp.local());
    summary = build(engine.DefaultWorkspace(), *db);
    // Closed before Publish, so that the file synced and linked into place is the finished one.
    db->Close();
  } catch (const jet::Error& e) {
    result.error = QStringLiteral("cannot make %1: %2 (error %3)")
                       .arg(Join(folder, name), QString::fromStdString(e.what()))
                       .arg(e.number());
    return false;
  } catch (const std::exception& e) {
    result.error = QStringLiteral("cannot make %1: %2").arg(Join(folder, name), QString::fromUtf8(e.what()));
    return false;
  }
  // Fails when a file of that name has appeared in the meantime; that file stays and the new one
  // is dropped.
  if (!temp.Publish(&result.error)) return false;
  result.made << QStringLiteral("%1: %2").arg(QString::fromUtf8(name), summary);
  return true;
}

// Makes one folder directly below the installation or accepts the one there. stat follows links,
// unlike Exists, so a link to a folder elsewhere is accepted as well.
bool MakeFolder(const QString& folder, const char* name, SetupResult& result) {
  const QString path = Join(folder, name);
  struct stat st {};
  if (::stat(Local(path).c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      result.error = QStringLiteral("%1 exists and is not a folder").arg(path);
      return false;
    }
    result.kept << QStringLiteral("%1/").arg(QString::fromUtf8(name));
    return true;
  }
  if (::mkdir(Local(path).c_str(), 0755) != 0) {
    result.error = QStringLiteral("cannot make folder %1: %2").arg(path, SystemError());
    return false;
  }
  result.made << QStringLiteral("%1/").arg(QString::fromUtf8(name));
  return true;
}

// True when the two files hold the same bytes.
bool SameContent(const QString& a, const QString& b) {
  // Files of different size are told apart without reading them. Equal sizes are compared in
  // blocks of 1 MiB: 2.5 MiB takes three rounds, the last of half a block. A file that cannot be
  // read counts as different, and two empty files count as equal.
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
  while (!fa.atEnd()) {
    const QByteArray block = fa.read(1 << 20);
    if (block.isEmpty() || block != fb.read(block.size())) return false;
  }
  return true;
}

// A program is the one that ships beside the setup tool: a missing one is copied in, an older
// (different) one replaced, so a rerun after an upgrade brings the folder's programs up to date.
bool CopyProgram(const SetupRequest& request, const QString& program, SetupResult& result) {
  const QString target = request.folder + u'/' + program;
  const QString source = request.programs_folder + u'/' + program;
  const bool shipped = QFileInfo(source).isFile();
  const bool present = Exists(target);
  // Kept when it equals the package's program, and also when the package has none to offer: an
  // installed program is never removed for lack of a newer one.
  if (present && (!shipped || SameContent(source, target))) {
    result.kept << program;
    return true;
  }
  // Here the program is missing on both sides. That gives a note and not an error, so a partial
  // build can still make an installation.
  if (!shipped) {
    result.notes << QStringLiteral("%1: not built, not copied").arg(program);
    return true;
  }
  // A program may lie in a subfolder of the installation ("Player/Playdeck").
  const QByteArray name = QFileInfo(program).fileName().toUtf8();
  // The temporary file goes beside the target, so for "Player/Playdeck" the Player folder must
  // already exist; BuildInstallation makes it first.
  TemporaryFile temp(QFileInfo(target).absolutePath(), name.constData());
  QString why;
  const int in = ::open(Local(source).c_str(), O_RDONLY | O_CLOEXEC);
  // O_EXCL makes sure the file is a new one. Until the copy is complete its mode gives access to
  // the owner alone.
  const int out = ::open(temp.local().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    // Zero is the end of the file and a success; a negative count is a read error.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take less than it is given. If it takes 600000 of 1048576 bytes, the next turn
    // starts at offset 600000 with the 448576 that remain.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      ok = w > 0;
      if (ok) done += w;
    }
  }
  // fchmod is not narrowed by the umask as the mode given to open is, so every user can run the
  // program.
  ok = ok && ::fchmod(out, 0755) == 0;
  // Saved before the descriptors are closed, because close may change errno.
  if (!ok) why = SystemError();
  if (in >= 0) ::close(in);
  // Some file systems report a failed write only at close, so the copy counts as good only after
  // it.
  if (out >= 0 && ::close(out) != 0 && ok) {
    ok = false;
    why = SystemError();
  }
  if (!ok) {
    result.error = QStringLiteral("cannot copy %1 into %2: %3").arg(program, request.folder, why);
    return false;
  }
  // Replacing is allowed only if a program was there at the start. One that turned up since then
  // makes Publish fail and is left alone.
  if (!temp.Publish(&result.error, present)) return false;
  result.made << (present ? QStringLiteral("%1 (updated)").arg(program) : program);
  return true;
}

// The singular is for 1 alone: "1 song", but "0 songs" and "2 songs".
QString CountText(int n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

}  // namespace

// Paths relative to both the package's and the user's folder, in the order they are copied.
const QStringList& ProgramNames() {
  static const QStringList names = {QStringLiteral("Searching"), QStringLiteral("Bar"),
                                    QStringLiteral("Synchro"),   QStringLiteral("Export"),
                                    QStringLiteral("Migrator"),  QStringLiteral("Jukebox"),
                                    QStringLiteral("Profile"),   QStringLiteral("Player/Playdeck")};
  return names;
}

// Takes "3,Rock, pop,ADDRESS/,off" apart from both ends: "off" is dropped as the flag, "3" is the
// digit, "ADDRESS/" the address, and the rest is joined again to "Rock, pop". `row` is written
// only on success, so a refused text leaves the caller's value as it was.
bool ParseServerRow(const QString& text, ServerRow* row, QString* error) {
  // The description may hold commas: the digit is the first field, the address the last one (or
  // the one before a final on/off).
  QStringList parts = text.split(u',');
  ServerRow r;
  // The flag is looked for only from four fields up. In "3,Name,on" the last word is therefore the
  // address, and it is refused for lacking its "/".
  if (parts.size() >= 4) {
    const QString flag = parts.back().trimmed().toLower();
    if (flag == QLatin1String("on") || flag == QLatin1String("off")) {
      r.followed = flag == QLatin1String("on");
      parts.removeLast();
    }
  }
  if (parts.size() < 3) {
    *error = QStringLiteral("a server row is DIGIT,DESCRIPTION,ADDRESS[,on|off]: %1").arg(text);
    return false;
  }
  bool ok = false;
  r.digit = parts.front().trimmed().toInt(&ok);
  // The length test refuses forms that toInt would accept, such as "03" or "+3".
  if (!ok || r.digit < 0 || r.digit > 9 || parts.front().trimmed().size() != 1) {
    *error = QStringLiteral("a server digit is 0 to 9: %1").arg(parts.front());
    return false;
  }
  r.address = parts.back().trimmed();
  if (!r.address.endsWith(u'/')) {
    *error = QStringLiteral("a server address ends in \"/\": %1").arg(r.address);
    return false;
  }
  parts.removeFirst();
  parts.removeLast();
  // Puts back the commas that the split took out; only the outer spaces are trimmed. An empty
  // description is accepted.
  r.description = parts.join(u',').trimmed();
  *row = r;
  return true;
}

// Each step keeps what exists and makes what is missing, so the same call serves a first setup, a
// rerun and an update. An early return leaves the finished steps in place with `ok` not set to
// true; the next run carries on from them.
SetupResult BuildInstallation(const SetupRequest& request) {
  SetupResult result;
  const QString& folder = request.folder;
  // Checked before the disk is touched, since the digit identifies a server's row and goes into
  // the keys of its songs.
  for (size_t i = 0; i < request.servers.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (request.servers[i].digit == request.servers[j].digit) {
        result.error = QStringLiteral("server digit %1 is given twice").arg(request.servers[i].digit);
        return result;
      }
  if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
    result.error = QStringLiteral("cannot make the installation folder %1: %2").arg(folder, SystemError());
    return result;
  }
  // Two setups of one folder take turns: the later one finds the earlier one's work and keeps it.
  // The lock is on the folder itself, so it adds no file to the installation.
  const FolderLock lock(folder);
  for (const char* sub : {kKaraoke_Folder, kLyrics_Folder, kPlayer_Folder})
    if (!MakeFolder(folder, sub, result)) return result;

  // Secrets: a file of the owner only, made before anything that uses its passwords.
  if (Exists(Secrets_File_Path(folder))) {
    // Kept with every value it holds; made private to its owner and completed with the defaults
    // of the secrets it lacks.
    QString error;
    Secrets_Repair repair;
    if (!Ensure_Secrets_File(folder, &error, &repair)) {
      result.error = error;
      return result;
    }
    result.kept << QString::fromUtf8(kSecrets_File);
    // The earlier mode is shown in octal with four digits, for example 0644.
    if (repair.old_mode != 0600)
      result.notes << QStringLiteral("%1 was mode %2: made 0600, it holds passwords")
                          .arg(QString::fromUtf8(kSecrets_File))
                          .arg(repair.old_mode, 4, 8, QChar(u'0'));
    if (!repair.added.isEmpty())
      result.notes << QStringLiteral("%1 lacked %2: added with the default values")
                          .arg(QString::fromUtf8(kSecrets_File), repair.added.join(QStringLiteral(", ")));
  } else {
    QString error;
    if (!Ensure_Secrets_File(folder, &error)) {
      result.error = error;
      return result;
    }
    result.made << QStringLiteral("%1 (mode 0600)").arg(QString::fromUtf8(kSecrets_File));
  }

  const QString workgroup = Join(folder, kWorkgroup_File);
  if (Exists(workgroup)) {
    result.kept << QString::fromUtf8(kWorkgroup_File);
  } else {
    TemporaryFile temp(folder, kWorkgroup_File);
    try {
      jet::DBEngine engine;
      // The passwords are read from the secrets file, which is why that step comes first. The last
      // value is false for the account that reads and true for the one that also writes.
      engine.CreateWorkgroup(
          temp.local(), {{Account_Name(Song_Base_Account::kSearch),
                          Account_Password(folder, Song_Base_Account::kSearch).toStdString(), false},
                         {Account_Name(Song_Base_Account::kDownloader),
                          Account_Password(folder, Song_Base_Account::kDownloader).toStdString(), true}});
    } catch (const jet::Error& e) {
      result.error = QStringLiteral("cannot make %1: %2 (error %3)")
                         .arg(workgroup, QString::fromStdString(e.what()))
                         .arg(e.number());
      return result;
    }
    if (!temp.Publish(&result.error)) return result;
    result.made << QStringLiteral("%1: accounts %2 (reads), %3 (reads and writes)")
                       .arg(QString::fromUtf8(kWorkgroup_File),
                            QString::fromUtf8(Account_Name(Song_Base_Account::kSearch)),
                            QString::fromUtf8(Account_Name(Song_Base_Account::kDownloader)));
  }

  // With an existing base the servers, samples and song count of the request have no effect; its
  // rows change through the server functions below.
  if (Exists(Join(folder, kSong_Base_File))) {
    result.kept << QString::fromUtf8(kSong_Base_File);
  } else {
    // Outlives MakeBase, because the song files may be kept only once the base that names them is
    // in place.
    WrittenFiles files;
    const bool made = MakeBase(
        folder, kSong_Base_File,
        [&](jet::Workspace& ws, jet::Database& db) {
          Create_Tables(db, Song_Base_Layout(), true);
          {
            auto rs = db.OpenRecordset(kServers_Table);
            for (const ServerRow& s : request.servers)
              AddRow(*rs, {{kServer_Id_Field, Value::Int(s.digit)},
                           {kServer_Description_Field, Value::Text(s.description.toStdString())},
                           {kServer_Address_Field, Value::Text(s.address.toStdString())},
                           {kServer_Followed_Field, Value::Bool(s.followed)}});
            rs->Close();
          }
          int songs = 0;
          // A song count above zero takes precedence over the samples. With neither, the base gets
          // its server rows and no songs.
          if (request.demo || request.songs > 0) {
            const QDateTime now = QDateTime::currentDateTime();
            // One transaction for all sample rows: one commit instead of one a row.
            ws.BeginTrans();
            // With servers 0, 1 and 2 and a count of 100, a catalogue of 100 is asked for twice,
            // for servers 1 and 2. An exception needs no rollback, as MakeBase discards the whole
            // temporary base.
            for (const ServerRow& s : request.servers) {
              if (s.digit < 1) continue;  // the sample catalogues belong to servers 1 to 9
              const demo::Catalogue c = request.songs > 0
                                            ? demo::syntheticCatalogue(request.songs, request.seed, s.digit)
                                            : demo::sampleCatalogue(s.digit);
              songs += FillCatalogue(db, folder, c, files, now);
            }
            ws.CommitTrans();
          }
          jet::DBEngine securing;
          // Done after the commit and before the base gets its final name, so a failure here
          // leaves no unsecured base in the folder.
          securing.SecureDatabase(db, Local(workgroup));
          return QStringLiteral("5 tables, %1, %2, secured by %3")
              .arg(CountText(static_cast<int>(request.servers.size()), "server", "servers"),
                   CountText(songs, "song", "songs"), QString::fromUtf8(kWorkgroup_File));
        },
        result);
    if (!made) return result;
    // From here on the base refers to these files. Had MakeBase failed, the return above would
    // have removed them.
    files.Keep();
  }

  const std::pair<const char*, std::vector<Table_Layout>> plain_bases[] = {
      {kTemplate_File, Template_Layout()}, {kQueue_Store_File, Queue_Store_Layout()}};
  for (const auto& [name, layout] : plain_bases) {
    if (Exists(Join(folder, name))) {
      result.kept << QString::fromUtf8(name);
      continue;
    }
    // A plain reference for the lambda to capture: before C++20 a structured binding cannot be
    // captured.
    const auto& tables = layout;
    if (!MakeBase(
            folder, name,
            [&](jet::Workspace&, jet::Database& db) {
              Create_Tables(db, tables, false);
              QStringList names;
              for (const Table_Layout& t : tables) names << QString::fromUtf8(t.name);
              return QStringLiteral("empty tables %1, no password").arg(names.join(QLatin1String(", ")));
            },
            result))
      return result;
  }

  // Programs come last, so a failed copy leaves the secrets and the bases complete.
  for (const QString& program : ProgramNames())
    if (!CopyProgram(request, program, result)) return result;
  result.ok = true;
  return result;
}

// Reads the rows into memory and closes the base before returning. The base is opened outside the
// try block: if that fails, there is nothing to close and the exception goes straight to the
// caller.
std::vector<ServerRow> ListServers(const QString& folder) {
  jet::DBEngine engine;
  Song_Base base = Open_Song_Base(engine, folder, Song_Base_Account::kDownloader, "New");
  std::vector<ServerRow> rows;
  try {
    // A snapshot is enough, since the rows are only read.
    auto rs = base.db->OpenRecordset(kServers_Table, jet::RecordsetType::kSnapshot);
    for (; !rs->Eof(); rs->MoveNext())
      rows.push_back({static_cast<int>(rs->Fields(kServer_Id_Field).Value().AsInt()),
                      QString::fromStdString(rs->Fields(kServer_Description_Field).Value().AsText()),
                      QString::fromStdString(rs->Fields(kServer_Address_Field).Value().AsText()),
                      rs->Fields(kServer_Followed_Field).Value().AsBool()});
    rs->Close();
  } catch (...) {
    // Closed on this path too; the exception then goes on to the caller unchanged.
    Close_Song_Base(engine, base);
    throw;
  }
  Close_Song_Base(engine, base);
  return rows;
}

namespace {

// Changes one field of the server row `digit`; false when there is no such row.
bool SetServerField(const QString& folder, int digit, const char* field, const Value& value) {
  jet::DBEngine engine;
  Song_Base base = Open_Song_Base(engine, folder, Song_Base_Account::kDownloader, "New");
  bool found = false;
  try {
    auto rs = base.db->OpenRecordset(kServers_Table, jet::RecordsetType::kDynaset);
    // Stops at the first row with this digit; NoMatch tells whether there was one.
    rs->FindFirst(Number_Criterion(kServer_Id_Field, digit));
    if (!rs->NoMatch()) {
      found = true;
      // A row must be put in edit mode before its fields are set, and without Update the change
      // would be lost.
      rs->Edit();
      rs->Fields(field).SetValue(value);
      rs->Update();
    }
    rs->Close();
  } catch (...) {
    Close_Song_Base(engine, base);
    throw;
  }
  // The base is closed whether or not the row was found; a missing row is a false result, not an
  // exception.
  Close_Song_Base(engine, base);
  return found;
}

}  // namespace

// Stores the address as given: the closing "/" that ParseServerRow insists on is the caller's to
// ensure.
bool SetServerAddress(const QString& folder, int digit, const QString& address) {
  return SetServerField(folder, digit, kServer_Address_Field, Value::Text(address.toStdString()));
}

bool SetServerFollowed(const QString& folder, int digit, bool followed) {
  return SetServerField(folder, digit, kServer_Followed_Field, Value::Bool(followed));
}

}  // namespace singara::setup
