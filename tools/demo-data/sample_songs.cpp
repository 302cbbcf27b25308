// The hand-written sample catalogue: Russian folk songs and 19th-century poems whose texts are in
// the public domain, and four songs written for this suite (three of their titles try the
// downloader's file-name rules: a question mark, a slash, double quotes; the fourth has the largest
// site number whose key fits 16 bits).
#include <QDateTime>

#include "demo_data/catalogue.h"

using namespace Qt::Literals::StringLiterals;

namespace singara::demo {
namespace {

// Times are fixed in UTC, so the catalogue's dates do not depend on the time zone of the machine
// that builds or runs it.
QDateTime at(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

// Lyricists.
enum : int {
  // The values count up from 1 to kOwnWords = 11 and serve as the lyricists' site numbers. A name
  // inserted in the middle renumbers all that follow it; add new ones at the end, and to
  // c.lyricists in SampleCatalogue as well, because each song's lyricist must be found there.
  kFolkWords = 1,
  kLarionov,
  kNekrasov,
  kSurikov,
  kMerzlyakov,
  kSadovnikov,
  kMakarov,
  kKlimovsky,
  kKozlov,
  kDelvig,
  kOwnWords,
};

// Composers.
enum : int {
  // Composers count from 1 again, in a number space of their own: 1 is folk music here and folk
  // words above. Both enums are plain int, so the compiler does not notice a lyricist put in a
  // composer's column.
  kFolkMusic = 1,
  kLarionovMusic,
  kAlyabiev,
  kGurilev,
  kOwnMusic,
};

// Groups and performers.
enum : int {
  // Groups and performers share one number space because both go into c.performers and are looked
  // up there by number. The tens digit repeats the group, so 23 sits under group 2, but the real
  // link is the parent number given in SampleCatalogue. Values must stay unique, with the groups
  // lowest, to keep that list ascending.
  kChoirs = 1,
  kEnsembles = 2,
  kSoloists = 3,
  kRyabinushka = 11,
  kVolzhskie = 12,
  kOkolitsa = 13,
  kRozhok = 21,
  kMezha = 22,
  kLadushki = 23,
  kZarechye = 24,
  kPetrov = 31,
  kSvetlova = 32,
  kBesedin = 33,
  kZvonkova = 34,
};

// One row of the hand-written table. Its three int columns hold values of the enums above, and its
// text pointers refer to string literals, which live as long as the program. SampleCatalogue turns
// the rows it picks into Song objects.
struct SampleSong {
  int site_number;
  const char16_t* title;
  int performer;
  int lyricist;
  int composer;
  QDateTime appeared;
  const char16_t* lyrics;  // lines separated by "\n"; an empty line separates verses
};

// Rows stand in ascending site number, which the catalogue must keep. Their position matters too:
// SampleCatalogue picks rows by index, so a row inserted in the middle changes which songs the
// mirrors carry. The 24 rows have indexes 0 to 23, and the last holds the newest song. As 23 is
// prime, no step from 2 to 9 reaches it, so mirrors 2 to 9 get no song later than their own
// earlier newest date.
std::vector<SampleSong> SampleSongs() {
  return {
      {101, u"Калинка", kRyabinushka, kLarionov, kLarionovMusic, at(2024, 3, 14, 10, 0),
       u"Калинка, калинка, калинка моя!\nВ саду ягода малинка, малинка моя!\n\n"
       u"Ах, под сосною, под зелёною,\nСпать положите вы меня!\nАй, люли, люли, ай, люли, люли,\n"
       u"Спать положите вы меня."},
      {102, u"Во поле берёза стояла", kVolzhskie, kFolkWords, kFolkMusic, at(2024, 3, 15, 11, 30),
       u"Во поле берёза стояла,\nВо поле кудрявая стояла,\nЛюли, люли, стояла,\nЛюли, люли, стояла.\n\n"
       u"Некому берёзу заломати,\nНекому кудряву заломати,\nЛюли, люли, заломати,\nЛюли, люли, заломати."},
      {103, u"Коробейники", kPetrov, kNekrasov, kFolkMusic, at(2024, 4, 2, 9, 15),
       u"Ой, полным-полна коробушка,\nЕсть и ситцы и парча.\nПожалей, моя зазнобушка,\n"
       u"Молодецкого плеча!\n\nВыди, выди в рожь высокую!\nТам до ночки погожу,\n"
       u"А завижу черноокую —\nВсе товары разложу."},
      {104, u"Тонкая рябина", kSvetlova, kSurikov, kFolkMusic, at(2024, 4, 20, 18, 45),
       u"Что стоишь, качаясь,\nТонкая рябина,\nГоловой склоняясь\nДо самого тына?\n\n"
       u"А через дорогу,\nЗа рекой широкой,\nТак же одиноко\nДуб стоит высокий."},
      {105, u"Степь да степь кругом", kBesedin, kSurikov, kFolkMusic, at(2024, 5, 13, 8, 0),
       u"Степь да степь кругом,\nПуть далёк лежит,\nВ той степи глухой\nЗамерзал ямщик.\n\n"
       u"И, набравшись сил,\nЧуя смертный час,\nОн товарищу\nОтдавал наказ."},
      {106, u"Вдоль по Питерской", kBesedin, kFolkWords, kFolkMusic, at(2024, 5, 17, 12, 10),
       u"Вдоль по Питерской,\nПо Тверской-Ямской,\nДа с колокольчиком\nЕдет миленький мой."},
      {107, u"Дубинушка", kOkolitsa, kFolkWords, kFolkMusic, at(2024, 6, 21, 16, 20),
       u"Эх, дубинушка, ухнем!\nЭх, зелёная, сама пойдёт!\nПодёрнем, подёрнем,\nДа ухнем!"},
      {108, u"Светит месяц", kRozhok, kFolkWords, kFolkMusic, at(2024, 7, 14, 20, 0),
       u"Светит месяц, светит ясный,\nСветит белая луна.\nОсветила путь-дорожку\nМне до милой до двора."},
      {109, u"Ах вы, сени, мои сени", kLadushki, kFolkWords, kFolkMusic, at(2024, 8, 18, 14, 0),
       u"Ах вы, сени, мои сени,\nСени новые мои,\nСени новые, кленовые,\nРешётчатые!"},
      {110, u"Среди долины ровныя", kRyabinushka, kMerzlyakov, kFolkMusic, at(2024, 9, 23, 10, 40),
       u"Среди долины ровныя,\nНа гладкой высоте,\nЦветёт, растёт высокий дуб\nВ могучей красоте."},
      {111, u"Из-за острова на стрежень", kVolzhskie, kSadovnikov, kFolkMusic, at(2024, 10, 16, 19, 5),
       u"Из-за острова на стрежень,\nНа простор речной волны,\nВыплывают расписные\nОстрогрудые челны."},
      {112, u"Однозвучно гремит колокольчик", kZarechye, kMakarov, kGurilev, at(2024, 11, 25, 21, 15),
       u"Однозвучно гремит колокольчик,\nИ дорога пылится слегка,\nИ уныло по ровному полю\n"
       u"Разливается песнь ямщика."},
      {113, u"Ехал казак за Дунай", kMezha, kKlimovsky, kFolkMusic, at(2025, 1, 19, 9, 50),
       u"Ехал казак за Дунай,\nСказал девчине: прощай!\nТы, конёчек вороной,\nНеси, гуляй, казак молодой!"},
      {114, u"Во кузнице", kOkolitsa, kFolkWords, kFolkMusic, at(2025, 2, 14, 13, 25),
       u"Во кузнице молодые кузнецы,\nВо кузнице молодые кузнецы.\n"
       u"Они куют, они куют, приговаривают,\nМолотками приколачивают."},
      {115, u"Ой, то не вечер", kZvonkova, kFolkWords, kFolkMusic, at(2025, 3, 30, 22, 0),
       u"Ой, то не вечер, то не вечер,\nМне малым-мало спалось,\nМне малым-мало спалось,\n"
       u"Ох, да во сне привиделось."},
      {116, u"Валенки", kZvonkova, kFolkWords, kFolkMusic, at(2025, 4, 27, 17, 35),
       u"Валенки, валенки,\nОй, да не подшиты, стареньки.\nНельзя валенки носить,\nНе в чем к милому "
       u"сходить."},
      {117, u"Пойду ль я, выйду ль я", kRozhok, kFolkWords, kFolkMusic, at(2025, 5, 24, 11, 0),
       u"Пойду ль я, выйду ль я да,\nПойду ль я, выйду ль я да\nВо поле, во поле да,\nВо поле, во поле да."},
      {118, u"Вечерний звон", kRyabinushka, kKozlov, kAlyabiev, at(2025, 6, 29, 20, 30),
       u"Вечерний звон, вечерний звон!\nКак много дум наводит он\nО юных днях в краю родном,\n"
       u"Где я любил, где отчий дом."},
      {119, u"Соловей", kSvetlova, kDelvig, kAlyabiev, at(2025, 7, 13, 6, 45),
       u"Соловей мой, соловей,\nГолосистый соловей!\nТы куда, куда летишь,\nГде всю ночку пропоёшь?"},
      {120, u"Уж ты сад", kMezha, kFolkWords, kFolkMusic, at(2025, 8, 17, 15, 55),
       u"Уж ты сад, ты мой сад,\nСад зелёненький,\nТы зачем рано цветёшь,\nОсыпаешься?"},
      {121, u"Где же ты, мой сад?", kLadushki, kOwnWords, kOwnMusic, at(2025, 9, 28, 12, 0),
       u"Где же ты, мой сад за рекой,\nГде калитка скрипит под рукой?\nЯ пройду по росе босиком\n"
       u"И спрошу у ветров о былом.\n\nОтвечает мне старая ель:\nОтшумела давно карусель,\n"
       u"Только яблоки в мокрой траве\nДа костёр догорает в листве."},
      {122, u"Дождик/Радуга", kPetrov, kOwnWords, kOwnMusic, at(2025, 10, 26, 18, 0),
       u"Дождик, дождик, перестань,\nНа крылечко не стучи.\nРадуга, дугой привстань,\n"
       u"Солнце, в окна постучи."},
      {123, u"Песня \"Зорька\"", kZarechye, kOwnWords, kOwnMusic, at(2026, 2, 15, 7, 30),
       u"Зорька алая встаёт,\nНад рекой туман плывёт,\nПетушок зовёт зарю,\n"
       u"Я тебе её дарю."},
      {kMaxSiteNumber16, u"Ямская", kOkolitsa, kOwnWords, kOwnMusic, at(2026, 11, 28, 21, 30),
       u"Ой, вы кони, кони вороные,\nДолог путь по Ямской стороне,\nЗвонче, звонче, бубенцы литые,\n"
       u"Доведите к милой по весне."},
  };
}

// Empty parts are kept by split, so two line breaks in a row give an empty string between two
// verses: "a\n\nb" becomes "a", "", "b". Those empty strings are the only mark of a verse boundary
// in Song::lyrics.
QStringList SplitLyrics(const char16_t* text) { return QString::fromUtf16(text).split(u'\n'); }

// Shared by DemoServers and SampleCatalogue, so a server's row and its catalogue carry the same
// description for the same digit.
QString SampleDescription(int server_digit) { return u"Демо-сайт песен %1"_s.arg(server_digit); }

}  // namespace

// Server digits run from 1 to count and the ports follow them: with first_port 8000 and count 3,
// digits 1, 2 and 3 get ports 8000, 8001 and 8002. A count of zero or less gives an empty list.
std::vector<ServerRow> DemoServers(int first_port, int count) {
  std::vector<ServerRow> rows;
  for (int k = 1; k <= count; ++k) {
    rows.push_back({k, SampleDescription(k), u"http://127.0.0.1:%1/"_s.arg(first_port + k - 1)});
  }
  return rows;
}

// Digit 1, or anything below it, gives the full main catalogue; a higher digit gives a mirror with
// fewer songs and a newest date set back by one day for each step above 1. Digit 3, for example,
// is two days behind the main server. Performers and authors are listed in full on every server,
// even those whose songs a mirror leaves out.
Catalogue SampleCatalogue(int server_digit) {
  Catalogue c;
  c.server_digit = server_digit;
  c.description = SampleDescription(server_digit);
  // The mirrors were brought up to date a little earlier than the main server.
  c.newest = at(2026, 11, 28, 21, 30).addDays(-(server_digit > 1 ? server_digit - 1 : 0));

  // Groups come first, with parent 0, and the numbers ascend through the whole list; the catalogue
  // tests check both. Each performer's second field must name one of the groups. One name holds a
  // comma on purpose, to try the quoted record fields.
  c.performers = {
      {kChoirs, 0, true, u"Хоры"_s},
      {kEnsembles, 0, true, u"Ансамбли"_s},
      {kSoloists, 0, true, u"Солисты"_s},
      {kRyabinushka, kChoirs, false, u"Хор «Рябинушка»"_s},
      {kVolzhskie, kChoirs, false, u"Хор «Волжские зори»"_s},
      {kOkolitsa, kChoirs, false, u"Сводный хор «Околица»"_s},
      {kRozhok, kEnsembles, false, u"Ансамбль «Берестяной рожок»"_s},
      {kMezha, kEnsembles, false, u"Ансамбль «Тройка-межа»"_s},
      {kLadushki, kEnsembles, false, u"Квартет «Ладушки»"_s},
      {kZarechye, kEnsembles, false, u"Дуэт «Заречье»"_s},
      {kPetrov, kSoloists, false, u"Петров, Алексей"_s},
      {kSvetlova, kSoloists, false, u"Марья Светлова"_s},
      {kBesedin, kSoloists, false, u"Иван Беседин"_s},
      {kZvonkova, kSoloists, false, u"Дарья Звонкова"_s},
  };
  // Listed in the order of the enum, which keeps the site numbers ascending. Names must fit
  // Windows-1251 and hold no double quote, since they go into quoted record fields.
  c.lyricists = {
      {kFolkWords, u"Народные слова"_s},
      {kLarionov, u"И. Ларионов"_s},
      {kNekrasov, u"Н. Некрасов"_s},
      {kSurikov, u"И. Суриков"_s},
      {kMerzlyakov, u"А. Мерзляков"_s},
      {kSadovnikov, u"Д. Садовников"_s},
      {kMakarov, u"И. Макаров"_s},
      {kKlimovsky, u"С. Климовский"_s},
      {kKozlov, u"И. Козлов"_s},
      {kDelvig, u"А. Дельвиг"_s},
      {kOwnWords, u"О. Сочинова, студия «Сингара»"_s},
  };
  c.composers = {
      {kFolkMusic, u"Народная музыка"_s}, {kLarionovMusic, u"И. Ларионов"_s}, {kAlyabiev, u"А. Алябьев"_s},
      {kGurilev, u"А. Гурилёв"_s},        {kOwnMusic, u"С. Демин"_s},
  };

  std::vector<SampleSong> all = SampleSongs();
  // A mirror takes every n-th row, n being its digit: server 3 takes indexes 0, 3, 6 and so on to
  // 21, which makes 8 of the 24 songs. The lower bound of 1 keeps the loop below from standing
  // still on digit 0.
  const size_t step = server_digit > 1 ? static_cast<size_t>(server_digit) : 1;
  for (size_t i = 0; i < all.size(); i += step) {
    const SampleSong& s = all[i];
    Song song;
    // The number is copied, not counted anew, so a song has the same site number on each server
    // that carries it.
    song.site_number = s.site_number;
    song.title = QString::fromUtf16(s.title);
    song.performer = s.performer;
    song.lyricist = s.lyricist;
    song.composer = s.composer;
    song.appeared = s.appeared;
    // The file is dated 3 days and 2 hours before the song appeared: a song of 14 March, 10:00
    // gets a file of 11 March, 08:00.
    song.file_date = s.appeared.addDays(-3).addSecs(-7200);
    song.lyrics = SplitLyrics(s.lyrics);
    c.songs.push_back(std::move(song));
  }
  return c;
}

}  // namespace singara::demo
