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

void Add_Catalogue(Installation& inst) {
  inst.Execute({"INSERT INTO [Исполнитель] ([Исполнитель], [Исполнитель текст]) VALUES (11, 'И')",
                "INSERT INTO [Авторы слов] ([Поэт], [Поэт текст]) VALUES (11, 'П')",
                "INSERT INTO [Композиторы] ([Композитор], [Композитор текст]) VALUES (11, 'К')"});
}

std::string Song_Insert(int number, const char* added, int server = 1) {
  return "INSERT INTO [Список песен] ([Номер песни], [Название песни], [Исполнитель], [Поэт], [Композитор], "
         "[Karaoke файл], [Текстовый файл], [Дата занесения в базу], [Сервер]) VALUES (" +
         std::to_string(number) + ", 'Песня " + std::to_string(number) + "', 11, 11, 11, 's" +
         std::to_string(number) + ".kar', 's" + std::to_string(number) + ".txt', " + added + ", " +
         std::to_string(server) + ")";
}

TEST(Query_Maker, WritesServersThenSongsByDateAdded) {
  Installation inst(false);
  Add_Catalogue(inst);
  inst.Execute({Song_Insert(10, "#1/5/2020#"), Song_Insert(7, "#2/5/2020#"), Song_Insert(3, "#1/1/2021#")});
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  Recording_View view;
  Query_Maker maker(inst.folder(), volumes, prompt, view);
  EXPECT_EQ(maker.Command2_Click(Volumes::Folder(disk.path())), Query_Maker::Outcome::kStay);
  EXPECT_EQ(Read_All(disk.filePath(QStringLiteral("UpdateQuery.txt"))),
            QByteArray(" 2 \r\n 1 \r\n 2 \r\n 10 \r\n 7 \r\n 3 \r\n"));
  EXPECT_EQ(view.status(), QStringLiteral("Запрос сформирован на диске ") + disk.path());
  EXPECT_TRUE(prompt.asked().empty());
  // The window stays: a second disk gets the same request, nothing half-written stays beside it.
  QTemporaryDir second;
  EXPECT_EQ(maker.Command2_Click(Volumes::Folder(second.path())), Query_Maker::Outcome::kStay);
  EXPECT_EQ(QDir(second.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("UpdateQuery.txt")});
}

TEST(Query_Maker, NoFollowedServerWritesNothing) {
  Installation inst(true, false, false);
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  Recording_View view;
  Query_Maker maker(inst.folder(), volumes, prompt, view);
  maker.Command2_Click(Volumes::Folder(disk.path()));
  EXPECT_EQ(view.status(), QStringLiteral("Не поддерживается ни один из серверов"));
  EXPECT_FALSE(QFile::exists(disk.filePath(QStringLiteral("UpdateQuery.txt"))));
}

TEST(Query_Maker, EmptyBaseWritesServersOnly) {
  Installation inst(false, true, false);
  QTemporaryDir disk;
  Volumes volumes;
  Scripted_Prompt prompt;
  Recording_View view;
  Query_Maker(inst.folder(), volumes, prompt, view).Command2_Click(Volumes::Folder(disk.path()));
  EXPECT_EQ(Read_All(disk.filePath(QStringLiteral("UpdateQuery.txt"))), QByteArray(" 1 \r\n 1 \r\n"));
}

// A drive that holds no disk: a folder that is gone, or a volume no longer mounted.
TEST(Query_Maker, NoDiskAsksAndCancelGoesBackToTheMenu) {
  Installation inst(false);
  QTemporaryDir dir;
  Volumes volumes;
  Scripted_Prompt prompt;
  prompt.Answer(PromptAnswer::kRetry).Answer(PromptAnswer::kCancel);
  Recording_View view;
  Query_Maker maker(inst.folder(), volumes, prompt, view);
  const QString gone = dir.filePath(QStringLiteral("gone"));
  EXPECT_EQ(maker.Command2_Click(Volumes::Folder(gone)), Query_Maker::Outcome::kBack_To_Menu);
  ASSERT_EQ(prompt.asked().size(), 2u);
  EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Нет диска"));
  EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Вставьте диск в дисковод ") + gone);
  EXPECT_EQ(prompt.asked()[0].buttons, PromptButtons::kRetryCancel);
  // A bare mount point is no disk either, even though the folder is there.
  Drive bare = Volumes::Folder(dir.path());
  bare.volume = true;
  Scripted_Prompt again;
  again.Answer(PromptAnswer::kCancel);
  Query_Maker second(inst.folder(), volumes, again, view);
  EXPECT_EQ(second.Command2_Click(bare), Query_Maker::Outcome::kBack_To_Menu);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("UpdateQuery.txt"))));
}

// Real small disks: read-only, full of bytes, out of inodes, pulled while the box is up.
TEST(Query_Maker, DiskFailuresOnRealVolumes) {
  if (!Disk_Mounts_Available()) GTEST_SKIP() << "no mount namespace here";
  Installation inst(true);
  QTemporaryDir dir;
  const QString mount = dir.filePath(QStringLiteral("a"));
  ASSERT_TRUE(Mount_Disk(mount, "size=64k"));
  Drive drive = Volumes::Folder(mount);
  drive.volume = true;
  Volumes volumes;
  Recording_View view;

  // Read-only: "Защита от записи"; Retry after the disk is writable again writes the request.
  ASSERT_TRUE(Remount(mount, true));
  {
    struct Unprotect : Scripted_Prompt {
      QString mount;
      PromptAnswer Message(PromptIcon i, const QString& t, const QString& x, PromptButtons b) override {
        Remount(mount, false);
        return Scripted_Prompt::Message(i, t, x, b);
      }
    } prompt;
    prompt.mount = mount;
    prompt.Answer(PromptAnswer::kRetry);
    Query_Maker(inst.folder(), volumes, prompt, view).Command2_Click(drive);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Защита от записи"));
    EXPECT_EQ(view.status(), QStringLiteral("Запрос сформирован на диске ") + mount);
  }
  ASSERT_TRUE(Remount(mount, true));
  {
    Scripted_Prompt prompt;
    prompt.Answer(PromptAnswer::kCancel);
    EXPECT_EQ(Query_Maker(inst.folder(), volumes, prompt, view).Command2_Click(drive),
              Query_Maker::Outcome::kStay);
    EXPECT_EQ(view.status(), QStringLiteral("Запрос не сформирован."));
  }
  ASSERT_TRUE(Remount(mount, false));

  // Full (of bytes, or of inodes with bytes free): "Диск переполнен"; the old request is whole.
  const QByteArray old = Read_All(mount + QStringLiteral("/UpdateQuery.txt"));
  ASSERT_FALSE(old.isEmpty());
  QFile filler(mount + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
  }
  filler.close();
  {
    struct Make_Room : Scripted_Prompt {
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
    Query_Maker(inst.folder(), volumes, prompt, view).Command2_Click(drive);
    EXPECT_EQ(view.status(), QStringLiteral("Запрос сформирован на диске ") + mount);
  }
  ASSERT_TRUE(Unmount_Disk(mount));
  ASSERT_TRUE(Mount_Disk(mount, "size=64k,nr_inodes=2"));
  {
    Scripted_Prompt prompt;
    prompt.Answer(PromptAnswer::kCancel);
    QFile(mount + QStringLiteral("/x")).open(QIODevice::WriteOnly);
    EXPECT_EQ(Query_Maker(inst.folder(), volumes, prompt, view).Command2_Click(drive),
              Query_Maker::Outcome::kBack_To_Menu);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Диск переполнен"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Вставьте диск с пустым местом в дисковод ") + mount);
  }
  // Pulled: the bare mount point stays empty.
  ASSERT_TRUE(Unmount_Disk(mount));
  {
    Scripted_Prompt prompt;
    prompt.Answer(PromptAnswer::kCancel);
    EXPECT_EQ(Query_Maker(inst.folder(), volumes, prompt, view).Command2_Click(drive),
              Query_Maker::Outcome::kBack_To_Menu);
    EXPECT_EQ(prompt.asked().at(0).title, QStringLiteral("Нет диска"));
    EXPECT_TRUE(QDir(mount).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}

struct Read_Case {
  const char* name;
  QByteArray bytes;
  int error;  // 0: the server part reads
  std::vector<int> servers;
  std::vector<int64_t> songs;  // numbers in range
  int out_of_range = 0;
};

class Request_Reading : public ::testing::TestWithParam<Read_Case> {};

TEST_P(Request_Reading, ReadsOrRefusesTheServerPart) {
  const Read_Case& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("UpdateQuery.txt"));
  Write_All(path, c.bytes);
  Request_Error error{0, {}};
  std::optional<Request_Reader> reader = Request_Reader::Open(path, &error);
  ASSERT_TRUE(reader);
  const auto servers = reader->Read_Servers(&error);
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
  bool in_range = false;
  while (reader->Next_Song(&n, &in_range, &error)) in_range ? songs.push_back(n) : (void)++out;
  EXPECT_EQ(songs, c.songs);
  EXPECT_EQ(out, c.out_of_range);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Request_Reading,
    ::testing::Values(
        Read_Case{"written", QByteArray(" 2 \r\n 1 \r\n 2 \r\n 10 \r\n 7 \r\n"), 0, {1, 2}, {10, 7}},
        Read_Case{"no_songs_no_last_end", QByteArray(" 1 \r\n 3"), 0, {3}, {}},
        Read_Case{
            "blank_line_is_song_0", QByteArray("1\r\n1\r\n   \r\n\r\n40000\r\n"), 0, {1}, {0, 0, 40000}},
        Read_Case{"cr_only_and_lf_only", QByteArray("1\r2\r5\n6\r\n7"), 0, {2}, {5, 6, 7}},
        Read_Case{"past_32_bits",
                  QByteArray("1\r\n1\r\n4294967296\r\n2147483647\r\n-2147483649\r\n1e99999\r\n"),
                  0,
                  {1},
                  {2147483647},
                  3},
        Read_Case{"val_reads_the_start", QByteArray("1\r\n1\r\n 12abc\r\nx\r\n"), 0, {1}, {12, 0}},
        Read_Case{"empty", QByteArray(), 62, {}, {}},
        Read_Case{"count_zero", QByteArray("0\r\n1\r\n"), 13, {}, {}},
        Read_Case{"count_negative", QByteArray("-1\r\n1\r\n"), 13, {}, {}},
        Read_Case{"count_missing", QByteArray("\r\n1\r\n"), 13, {}, {}},
        Read_Case{"count_past_the_end", QByteArray("3\r\n1\r\n2\r\n"), 62, {}, {}},
        Read_Case{"server_1a", QByteArray("1\r\n1a\r\n"), 13, {}, {}},
        Read_Case{"server_minus_1", QByteArray("1\r\n-1\r\n"), 13, {}, {}},
        Read_Case{"server_10", QByteArray("1\r\n10\r\n"), 13, {}, {}},
        Read_Case{"binary", QByteArray("\x00\xff\x01\r\n", 5), 13, {}, {}},
        Read_Case{"huge_count", QByteArray("99999999999999999999\r\n1\r\n"), 13, {}, {}}),
    [](const ::testing::TestParamInfo<Read_Case>& i) { return std::string(i.param.name); });

TEST(Request_Reader, StreamsAMillionLinesAndLongLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("q"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(" 1 \r\n 1 \r\n");
    f.write(QByteArray(100000, '7') + "\r\n");  // one very long line
    QByteArray block;
    for (int i = 0; i < 1000; ++i) block += " 5 \r\n";
    for (int i = 0; i < 1000; ++i) f.write(block);
  }
  Request_Error error{0, {}};
  auto reader = Request_Reader::Open(path, &error);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->Read_Servers(&error));
  int64_t n = 0;
  bool in_range = false;
  ASSERT_TRUE(reader->Next_Song(&n, &in_range, &error));
  EXPECT_FALSE(in_range);
  long count = 0;
  while (reader->Next_Song(&n, &in_range, &error)) count += n == 5;
  EXPECT_EQ(count, 1000000);
}

TEST(Request_Reader, RefusesWhatIsNoRegularFile) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("t"));
  Write_All(target, " 1 \r\n 1 \r\n");
  const QString link = dir.filePath(QStringLiteral("UpdateQuery.txt"));
  ASSERT_TRUE(QFile::link(target, link));
  Request_Error error{0, {}};
  EXPECT_FALSE(Request_Reader::Open(link, &error));
  EXPECT_FALSE(Request_Reader::Open(dir.path(), &error));
  EXPECT_FALSE(Request_Reader::Open(dir.filePath(QStringLiteral("none")), &error));
  EXPECT_EQ(error.number, 53);
}

}  // namespace
}  // namespace singara::testing
