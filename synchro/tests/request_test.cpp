// The update request: the bytes the receiver writes, the failures of the disk it writes on, and
// the reader of requests from another computer.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "disk_mounts.h"
#include "scripted_prompt.h"
#include "synchro_fixture.h"
#include "update_request.h"

namespace singara::testing {
namespace {

// Adds one performer, one poet and one composer, all numbered 11. The rows built by SongInsert
// point to that number, so a test calls this before it adds songs.
void AddCatalogue(Installation& inst) {
  inst.Execute({"INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (11, 'И')",
                "INSERT INTO [Авторы слов] ([Поэт], [Поэт текст]) VALUES (11, 'П')",
                "INSERT INTO [Композиторы] ([Композитор], [Композитор текст]) VALUES (11, 'К')"});
}

// Builds the INSERT for one song and derives its title and file names from the number: 10 gives
// 'Песня 10', s10.kar and s10.txt. `added` goes into the SQL as it stands, so it must be a
// complete date literal with its # marks. Only the row is made, not the files it names.
std::string SongInsert(int number, const char* added, int server = 1) {
  return "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
         "[Karaoke файл], [Текстовый файл], [Дата занесения в базу], [Сервер]) VALUES (" +
         std::to_string(number) + ", 'Песня " + std::to_string(number) + "', 11, 11, 11, 's" +
         std::to_string(number) + ".kar', 's" + std::to_string(number) + ".txt', " + added + ", " +
         std::to_string(server) + ")";
}

// The dates rise from song to song while the numbers fall, so a request sorted by song number
// would give 3, 7, 10 and fail here.
TEST(QueryMaker, WritesServersThenSongsByDateAdded) {
  Installation inst(false);
  AddCatalogue(inst);
  inst.Execute({SongInsert(10, "#1/5/2020#"), SongInsert(7, "#2/5/2020#"), SongInsert(3, "#1/1/2021#")});
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  RecordingView view;
  QueryMaker maker(inst.folder(), volumes, prompt, view);
  EXPECT_EQ(maker.Command2_Click(Volumes::Folder(disk.path())), QueryMaker::Outcome::kStay);
  // The first 2 is the count of servers, followed by servers 1 and 2. The songs 10, 7 and 3 follow
  // with no count of their own, so they run to the end of the file. Each number has a space on
  // both sides and ends with CR LF.
  EXPECT_EQ(ReadAll(disk.filePath(QStringLiteral("UpdateQuery.txt"))),
            QByteArray(" 2 \r\n 1 \r\n 2 \r\n 10 \r\n 7 \r\n 3 \r\n"));
  EXPECT_EQ(view.status(), QStringLiteral("Запрос сформирован на диске ") + disk.path());
  EXPECT_TRUE(prompt.asked().empty());
  // The window stays: a second disk gets the same request, nothing half-written stays beside it.
  QTemporaryDir second;
  EXPECT_EQ(maker.Command2_Click(Volumes::Folder(second.path())), QueryMaker::Outcome::kStay);
  // Hidden entries are listed too, so a temporary file left under a dot name would also break the
  // comparison.
  EXPECT_EQ(QDir(second.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("UpdateQuery.txt")});
}

// The two false flags switch off following servers 1 and 2. With no server to list, the maker
// reports this in the status and creates no file, rather than writing a request with a count of 0,
// which RequestReader would refuse with error 13.
TEST(QueryMaker, NoFollowedServerWritesNothing) {
  Installation inst(true, false, false);
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  RecordingView view;
  QueryMaker maker(inst.folder(), volumes, prompt, view);
  maker.Command2_Click(Volumes::Folder(disk.path()));
  EXPECT_EQ(view.status(), QStringLiteral("Не поддерживается ни один из серверов"));
  EXPECT_FALSE(QFile::exists(disk.filePath(QStringLiteral("UpdateQuery.txt"))));
}

// Only server 1 is followed here: the first 1 written is the count, the second is the server's
// number. A request that ends after its servers is valid, and the reader accepts one in the case
// no_songs_no_last_end.
TEST(QueryMaker, EmptyBaseWritesServersOnly) {
  Installation inst(false, true, false);
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  RecordingView view;
  QueryMaker(inst.folder(), volumes, prompt, view).Command2_Click(Volumes::Folder(disk.path()));
  EXPECT_EQ(ReadAll(disk.filePath(QStringLiteral("UpdateQuery.txt"))), QByteArray(" 1 \r\n 1 \r\n"));
}

// A drive that holds no disk: a folder that is gone, or a volume no longer mounted.
TEST(QueryMaker, NoDiskAsksAndCancelGoesBackToTheMenu) {
  Installation inst(false);
  QTemporaryDir dir;
  Volumes volumes;
  Scripted_Prompt prompt;
  // The folder is still missing after Retry, so the same question comes a second time and takes
  // the Cancel. That is why two questions are expected below.
  prompt.Answer(PromptAnswer::kRetry).Answer(PromptAnswer::kCancel);
  RecordingView view;
  QueryMaker maker(inst.folder(), volumes, prompt, view);
  const QString gone = dir.filePath(QStringLiteral("gone"));
  EXPECT_EQ(maker.Command2_Click(Volumes::Folder(gone)), QueryMaker::Outcome::kBackToMenu);
  ASSERT_EQ(prompt.asked().size(), 2u);
  EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Нет диска"));
  EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Вставьте диск в дисковод ") + gone);
  EXPECT_EQ(prompt.asked()[0].buttons, PromptButtons::kRetryCancel);
  // A bare mount point is no disk either, even though the folder is there.
  Drive bare = Volumes::Folder(dir.path());
  // With this flag the folder must have a volume mounted on it. Without it a plain folder will do,
  // as in the first test, which writes into an ordinary temporary folder.
  bare.volume = true;
  Scripted_Prompt again;
  again.Answer(PromptAnswer::kCancel);
  QueryMaker second(inst.folder(), volumes, again, view);
  EXPECT_EQ(second.Command2_Click(bare), QueryMaker::Outcome::kBackToMenu);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("UpdateQuery.txt"))));
}

// Real small disks: read-only, full of bytes, out of inodes, pulled while the box is up.
TEST(QueryMaker, DiskFailuresOnRealVolumes) {
  if (!DiskMountsAvailable()) GTEST_SKIP() << "no mount namespace here";
  Installation inst(true);
  QTemporaryDir dir;
  const QString mount = dir.filePath(QStringLiteral("a"));
  ASSERT_TRUE(MountDisk(mount, "size=64k"));
  Drive drive = Volumes::Folder(mount);
  drive.volume = true;
  Volumes volumes;
  RecordingView view;

  // Read-only: "Защита от записи"; Retry after the disk is writable again writes the request.
  ASSERT_TRUE(Remount(mount, true));
  {
    // Stands in for a user who unlocks the disk while the box is up. The remount must come before
    // the scripted answer is returned, because the retry starts from that answer; the single
    // question counted below shows that the retry succeeded.
    struct Unprotect : Scripted_Prompt {
      QString mount;
      PromptAnswer Message(PromptIcon i, const QString& t, const QString& x, PromptButtons b) override {
        Remount(mount, false);
        return Scripted_Prompt::Message(i, t, x, b);
      }
    } prompt;
    prompt.mount = mount;
    prompt.Answer(PromptAnswer::kRetry);
    QueryMaker(inst.folder(), volumes, prompt, view).Command2_Click(drive);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Защита от записи"));
    EXPECT_EQ(view.status(), QStringLiteral("Запрос сформирован на диске ") + mount);
  }
  ASSERT_TRUE(Remount(mount, true));
  {
    Scripted_Prompt prompt;
    prompt.Answer(PromptAnswer::kCancel);
    // Cancel at a write-protected disk keeps the window open with a status text, unlike Cancel at
    // a missing or full disk, which goes back to the menu.
    EXPECT_EQ(QueryMaker(inst.folder(), volumes, prompt, view).Command2_Click(drive),
              QueryMaker::Outcome::kStay);
    EXPECT_EQ(view.status(), QStringLiteral("Запрос не сформирован."));
  }
  // The disk must be writable again here, or the filler below could not be created.
  ASSERT_TRUE(Remount(mount, false));

  // Full (of bytes, or of inodes with bytes free): "Диск переполнен"; the old request is whole.
  const QByteArray old = ReadAll(mount + QStringLiteral("/UpdateQuery.txt"));
  ASSERT_FALSE(old.isEmpty());
  QFile filler(mount + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  // The flush after each block matters: QFile buffers small writes, so write() alone could report
  // success for bytes the disk has no room for. The loop ends at the first block that fails to
  // reach the disk.
  while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
  }
  filler.close();
  {
    // Frees the space while the box is up, before Retry is returned. The filler is removed only if
    // a box appears, so a maker that never asked would still face the full disk.
    struct MakeRoom : Scripted_Prompt {
      QString mount;
      PromptAnswer Message(PromptIcon i, const QString& t, const QString& x, PromptButtons b) override {
        QFile::remove(mount + QStringLiteral("/filler"));
        return Scripted_Prompt::Message(i, t, x, b);
      }
    } prompt;
    prompt.mount = mount;
    prompt.Answer(PromptAnswer::kRetry);
    // The demo base's request is larger than the old one's free room: grow the request.
    inst.Execute({"UPDATE [Серверы] SET [Поддерживать] = True"});
    QueryMaker(inst.folder(), volumes, prompt, view).Command2_Click(drive);
    // The view is shared by all the blocks and last held "Запрос не сформирован.", so this text
    // can only come from the run just made.
    EXPECT_EQ(view.status(), QStringLiteral("Запрос сформирован на диске ") + mount);
  }
  ASSERT_TRUE(UnmountDisk(mount));
  // The root folder of a tmpfs takes one of the two inodes and the file x below takes the other.
  // No further file can be created although almost all of the 64k is free.
  ASSERT_TRUE(MountDisk(mount, "size=64k,nr_inodes=2"));
  {
    Scripted_Prompt prompt;
    prompt.Answer(PromptAnswer::kCancel);
    // The temporary QFile closes at the end of the statement. The file stays empty, yet it still
    // holds its inode.
    QFile(mount + QStringLiteral("/x")).open(QIODevice::WriteOnly);
    EXPECT_EQ(QueryMaker(inst.folder(), volumes, prompt, view).Command2_Click(drive),
              QueryMaker::Outcome::kBackToMenu);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Диск переполнен"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Вставьте диск с пустым местом в дисковод ") + mount);
  }
  // Pulled: the bare mount point stays empty.
  ASSERT_TRUE(UnmountDisk(mount));
  {
    Scripted_Prompt prompt;
    prompt.Answer(PromptAnswer::kCancel);
    // `drive` still has its volume flag from when the disk was in, so the folder left behind does
    // not pass for a disk.
    EXPECT_EQ(QueryMaker(inst.folder(), volumes, prompt, view).Command2_Click(drive),
              QueryMaker::Outcome::kBackToMenu);
    // at() throws if nothing was asked, so a missing question fails the test instead of reading
    // past the end of the list.
    EXPECT_EQ(prompt.asked().at(0).title, QStringLiteral("Нет диска"));
    EXPECT_TRUE(QDir(mount).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}

// One request file and what reading it must give. When `error` is not 0, the lists and
// `out_of_range` are not looked at, so the refused cases leave them empty.
struct ReadCase {
  const char* name;
  QByteArray bytes;
  int error;  // 0: the server part reads
  std::vector<int> servers;
  std::vector<int64_t> songs;  // numbers in range
  int out_of_range = 0;
};

class RequestReading : public ::testing::TestWithParam<ReadCase> {};

// Open must succeed even for an empty or binary file, since the content is judged only by
// ReadServers. A refused server part ends the test before any song is read.
TEST_P(RequestReading, ReadsOrRefusesTheServerPart) {
  const ReadCase& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("UpdateQuery.txt"));
  WriteAll(path, c.bytes);
  RequestError error{0, {}};
  std::optional<RequestReader> reader = RequestReader::Open(path, &error);
  ASSERT_TRUE(reader);
  const auto servers = reader->ReadServers(&error);
  EXPECT_EQ(error.number, c.error);
  if (c.error != 0) {
    EXPECT_FALSE(servers);
    return;
  }
  ASSERT_TRUE(servers);
  EXPECT_EQ(*servers, c.servers);
  std::vector<int64_t> songs;
  int out = 0;
  int64_t n = 0;
  // NextSong also returns true for a number out of range and only clears this flag, so reading
  // goes on behind it. In past_32_bits three numbers are counted as out and 2147483647 is kept;
  // 4294967296 cut to 32 bits would have passed for song 0.
  bool in_range = false;
  while (reader->NextSong(&n, &in_range, &error)) in_range ? songs.push_back(n) : (void)++out;
  EXPECT_EQ(songs, c.songs);
  EXPECT_EQ(out, c.out_of_range);
}

// Server lines are read strictly and song lines loosely: "1a" as a server gives error 13, while "
// 12abc" as a song gives 12, and "x" or a blank line gives 0. Error 62 means the lines ran out, as
// when a count of 3 is followed by two servers. CR, LF and CR LF each end a line, so
// "1\r2\r5\n6\r\n7" is a count of 1, server 2 and songs 5, 6, 7. The binary case passes its length
// because it starts with a zero byte, where a plain C string would end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestReading,
    ::testing::Values(
        ReadCase{"written", QByteArray(" 2 \r\n 1 \r\n 2 \r\n 10 \r\n 7 \r\n"), 0, {1, 2}, {10, 7}},
        ReadCase{"no_songs_no_last_end", QByteArray(" 1 \r\n 3"), 0, {3}, {}},
        ReadCase{"blank_line_is_song_0", QByteArray("1\r\n1\r\n   \r\n\r\n40000\r\n"), 0, {1}, {0, 0, 40000}},
        ReadCase{"cr_only_and_lf_only", QByteArray("1\r2\r5\n6\r\n7"), 0, {2}, {5, 6, 7}},
        ReadCase{"past_32_bits",
                 QByteArray("1\r\n1\r\n4294967296\r\n2147483647\r\n-2147483649\r\n1e99999\r\n"),
                 0,
                 {1},
                 {2147483647},
                 3},
        ReadCase{"val_reads_the_start", QByteArray("1\r\n1\r\n 12abc\r\nx\r\n"), 0, {1}, {12, 0}},
        ReadCase{"empty", QByteArray(), 62, {}, {}},
        ReadCase{"count_zero", QByteArray("0\r\n1\r\n"), 13, {}, {}},
        ReadCase{"count_negative", QByteArray("-1\r\n1\r\n"), 13, {}, {}},
        ReadCase{"count_missing", QByteArray("\r\n1\r\n"), 13, {}, {}},
        ReadCase{"count_past_the_end", QByteArray("3\r\n1\r\n2\r\n"), 62, {}, {}},
        ReadCase{"server_1a", QByteArray("1\r\n1a\r\n"), 13, {}, {}},
        ReadCase{"server_minus_1", QByteArray("1\r\n-1\r\n"), 13, {}, {}},
        ReadCase{"server_10", QByteArray("1\r\n10\r\n"), 13, {}, {}},
        ReadCase{"binary", QByteArray("\x00\xff\x01\r\n", 5), 13, {}, {}},
        ReadCase{"huge_count", QByteArray("99999999999999999999\r\n1\r\n"), 13, {}, {}}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(RequestReader, StreamsAMillionLinesAndLongLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("q"));
  {
    // The file lives in its own block so that it is closed, and its buffer written out, before the
    // reader opens the path.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(" 1 \r\n 1 \r\n");
    f.write(QByteArray(100000, '7') + "\r\n");  // one very long line
    QByteArray block;
    // The block holds 1000 lines and is written 1000 times, which gives the million lines without
    // building them all in memory.
    for (int i = 0; i < 1000; ++i) block += " 5 \r\n";
    for (int i = 0; i < 1000; ++i) f.write(block);
  }
  RequestError error{0, {}};
  auto reader = RequestReader::Open(path, &error);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->ReadServers(&error));
  int64_t n = 0;
  bool in_range = false;
  ASSERT_TRUE(reader->NextSong(&n, &in_range, &error));
  // The 100000 digits count as one song out of range, and the next call must start at the line
  // after them.
  EXPECT_FALSE(in_range);
  long count = 0;
  while (reader->NextSong(&n, &in_range, &error)) count += n == 5;
  EXPECT_EQ(count, 1000000);
}

TEST(RequestReader, RefusesWhatIsNoRegularFile) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("t"));
  // The target is a valid request, so opening it through the link can fail only because it is a
  // link.
  WriteAll(target, " 1 \r\n 1 \r\n");
  const QString link = dir.filePath(QStringLiteral("UpdateQuery.txt"));
  ASSERT_TRUE(QFile::link(target, link));
  RequestError error{0, {}};
  EXPECT_FALSE(RequestReader::Open(link, &error));
  EXPECT_FALSE(RequestReader::Open(dir.path(), &error));
  EXPECT_FALSE(RequestReader::Open(dir.filePath(QStringLiteral("none")), &error));
  // Each Open gets the same `error`, and it is checked only after the last one, so 53 is the
  // number for the missing file.
  EXPECT_EQ(error.number, 53);
}

}  // namespace
}  // namespace singara::testing
