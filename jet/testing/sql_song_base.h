// A small song base, made by SQL statements: the five tables of the programs with their keys
// and relationships, and a handful of rows that exercise the interesting cases (a group node,
// a disabled server, an apostrophe, Ё beside Е, two servers' songs with the same site number).
#pragma once

#include <string>
#include <vector>

namespace jet::testing {

// Gives the SQL and DAO tests one small base and the queries to try on it: statements that create
// and fill five tables, three joined SELECT texts, and a table of queries with their expected
// results. A caller runs the schema list first and the row list after it, each from front to back,
// since later statements refer to tables and rows made by earlier ones. The expected results
// follow from the rows, so a changed row has to be carried through to them, and to the counts and
// song numbers in the DAO tests.
inline const std::vector<std::string>& SongBaseSchema() {
  // The order matters: the song table's three foreign keys name the performer, poet and composer
  // tables, so those come before it, and the index on the song table comes last. The static is
  // built on the first call and lives until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> kSchema = {
      "CREATE TABLE Серверы ([Сервер ID] BYTE NOT NULL PRIMARY KEY, Описание TEXT(50), [Адрес сервера] "
      "TEXT(255), "
      "Поддерживать BIT)",
      "CREATE TABLE Исполнитель (Исполнитель SHORT NOT NULL PRIMARY KEY, [Исполнитель текст] TEXT(100), "
      "[Узел 1 уровня] BIT, [Какому пункту принадлежит] SHORT, Сервер BYTE)",
      "CREATE TABLE [Авторы слов] (Поэт SHORT NOT NULL PRIMARY KEY, [Поэт текст] TEXT(100), Сервер BYTE)",
      "CREATE TABLE Композиторы (Композитор SHORT NOT NULL PRIMARY KEY, [Композитор текст] TEXT(100), Сервер "
      "BYTE)",
      "CREATE TABLE [Список песен] ([Номер песни] LONG NOT NULL PRIMARY KEY, [Название песни] TEXT(100), "
      "Исполнитель SHORT, Поэт SHORT, Композитор SHORT, [Karaoke файл] TEXT(100), [Текстовый файл] "
      "TEXT(100), "
      "[Дата занесения в базу] DATETIME, [Дата появления на сервере] DATETIME, [Дата файла на сервере] "
      "DATETIME, "
      "Сервер BYTE, Оценка SHORT, Выбор BIT, "
      "CONSTRAINT ИсполнительПесни FOREIGN KEY (Исполнитель) REFERENCES Исполнитель (Исполнитель), "
      "CONSTRAINT ПоэтПесни FOREIGN KEY (Поэт) REFERENCES [Авторы слов] (Поэт), "
      "CONSTRAINT КомпозиторПесни FOREIGN KEY (Композитор) REFERENCES Композиторы (Композитор))",
      "CREATE INDEX ИсполнительИндекс ON [Список песен] (Исполнитель)",
  };
  return kSchema;
}

// The INSERTs name no columns, so each value is matched by position and must follow the column
// order in SongBaseSchema. Songs come last because their foreign keys need the rows they point to:
// song 4411 needs performer 41, poet 11 and composer 21 to be there already.
inline const std::vector<std::string>& SongBaseRows() {
  // Numbers of performers, poets, composers and songs end in the digit of their server: song 1252
  // and performer 12 belong to server 2. A performer on the first level has the server's number as
  // its parent, while 21 has the group 11. Performers 11 and 13 have no songs, which the LEFT JOIN
  // case relies on. Date literals are month/day/year, and song 1251 carries a time of 10:30 so
  // that comparisons with a bare date can be told apart from comparisons by day.
  static const std::vector<std::string> kRows = {
      "INSERT INTO Серверы VALUES (1, 'Первый', 'http://one.example/', True)",
      "INSERT INTO Серверы VALUES (2, 'Второй', 'http://two.example/', Yes)",
      "INSERT INTO Серверы VALUES (3, 'Выключенный', 'http://three.example/', False)",
      // Server 1: a group node 11 with performer 21 under it; performer 31 on the first level.
      "INSERT INTO Исполнитель VALUES (11, 'Группы', True, 1, 1)",
      "INSERT INTO Исполнитель VALUES (21, 'Алла', False, 11, 1)",
      "INSERT INTO Исполнитель VALUES (31, 'ёлки', False, 1, 1)",
      "INSERT INTO Исполнитель VALUES (41, 'Ель', False, 1, 1)",
      "INSERT INTO Исполнитель VALUES (12, 'Zemfira', False, 2, 2)",
      "INSERT INTO Исполнитель VALUES (13, 'Без песен', False, 3, 3)",
      "INSERT INTO [Авторы слов] VALUES (11, 'Автор', 1)",
      "INSERT INTO [Авторы слов] VALUES (21, 'Д''Артаньян', 1)",
      "INSERT INTO [Авторы слов] VALUES (12, 'поэт второго', 2)",
      "INSERT INTO Композиторы VALUES (11, 'Композитор Е', 1)",
      "INSERT INTO Композиторы VALUES (21, 'Композитор Ё', 1)",
      "INSERT INTO Композиторы VALUES (12, 'composer', 2)",
      "INSERT INTO [Список песен] VALUES (1251, 'Любовь моя', 21, 11, 11, 'love.kar', 'love.txt', "
      "#5/8/1999 10:30:00#, #5/1/1999#, #4/30/1999#, 1, Null, False)",
      "INSERT INTO [Список песен] VALUES (1252, 'ЛЮБОВЬ', 12, 12, 12, 'love2.kar', 'love2.txt', "
      "#5/9/1999#, #5/8/1999#, #5/8/1999#, 2, 3, False)",
      "INSERT INTO [Список песен] VALUES (3461, 'Дождь и снег', 31, 21, 21, 'rain.kar', 'rain.txt', "
      "#3/7/2004#, #3/1/2004#, #3/1/2004#, 1, Null, True)",
      "INSERT INTO [Список песен] VALUES (4411, 'Ёлочка', 41, 11, 21, 'tree.kar', 'tree.txt', "
      "#12/31/2004 23:59:59#, #12/1/2004#, #12/1/2004#, 1, 5, False)",
  };
  return kRows;
}

// The standard joined query as the search program sets it.
inline const char* CommonQuery() {
  // Songs are joined to poets, then to performers, then to composers, all by INNER JOIN, so a song
  // shows up only when all three are found; the four songs of the base all do. The text ends
  // without a blank, so a WHERE or ORDER BY appended to it must begin with one. Some literals
  // break inside a bracketed name, where the blank at the end of the piece is part of the name.
  return "SELECT [Список песен].[Название песни], Композиторы.[Композитор текст], [Авторы слов].[Поэт "
         "текст], "
         "[Список песен].Исполнитель, Исполнитель.[Исполнитель текст], [Список песен].[Текстовый файл], "
         "[Список "
         "песен].[Karaoke файл], [Список песен].[Дата занесения в базу], [Список песен].[Дата появления на "
         "сервере],[Список песен].Оценка, [Список песен].[Номер песни] FROM Композиторы INNER JOIN "
         "(Исполнитель "
         "INNER JOIN ([Авторы слов] INNER JOIN [Список песен] ON [Авторы слов].Поэт = [Список песен].Поэт) "
         "ON "
         "Исполнитель.Исполнитель = [Список песен].Исполнитель) ON Композиторы.Композитор = [Список "
         "песен].Композитор";
}

// The song choice dialog's query (with its two blanks before one column).
inline const char* ChoiceQuery() {
  // The joins are those of CommonQuery, but the column list adds Выбор, which the DAO test edits
  // through this query. Here too an appended clause must bring its own leading blank.
  return "SELECT [Список песен].[Название песни], Композиторы.[Композитор текст], [Авторы слов].[Поэт "
         "текст], "
         "[Список песен].Исполнитель, [Список песен].[Номер песни], Исполнитель.[Исполнитель текст], [Список "
         "песен].[Текстовый файл], [Список песен].[Karaoke файл],  [Список песен].[Дата появления на "
         "сервере],[Список песен].Выбор, [Список песен].[Дата занесения в базу], [Список песен].Оценка FROM "
         "Композиторы INNER JOIN (Исполнитель INNER JOIN ([Авторы слов] INNER JOIN [Список песен] ON [Авторы "
         "слов].Поэт = [Список песен].Поэт) ON Исполнитель.Исполнитель = [Список песен].Исполнитель) ON "
         "Композиторы.Композитор = [Список песен].Композитор";
}

// The export's query before its WHERE and ORDER BY.
inline const char* ExportQuery() {
  // Unlike the two queries above, this one selects the song's Сервер and leaves out the Karaoke
  // file, the rating and the date of appearance on the server. The cases sort by server first and
  // by performer text within it.
  return "SELECT [Список песен].[Дата занесения в базу], [Список песен].[Сервер], [Список песен].[Название "
         "песни], "
         "Композиторы.[Композитор текст], [Авторы слов].[Поэт текст], [Список песен].Исполнитель, [Список "
         "песен].[Номер песни], [Список песен].[Текстовый файл], Исполнитель.[Исполнитель текст] FROM "
         "Композиторы "
         "INNER JOIN (Исполнитель INNER JOIN ([Авторы слов] INNER JOIN [Список песен] ON [Авторы слов].Поэт "
         "= "
         "[Список песен].Поэт) ON Исполнитель.Исполнитель = [Список песен].Исполнитель) ON "
         "Композиторы.Композитор = "
         "[Список песен].Композитор";
}

// The query texts of the programs (and a few more forms), each with one column of its expected
// rows over the base above, joined by "|". They run as the programs write them, blanks included.
struct QueryCase {
  // The complete statement, with any WHERE and ORDER BY already appended.
  std::string text;
  // Column of the result to compare, given without its table even where the statement qualifies
  // it. It need not be the first one selected.
  std::string column;
  // Values in row order; empty where no row is expected, as for the songs of performer 13. A date
  // at midnight is written without its time: 5/9/1999, but 5/8/1999 10:30:00.
  std::string want;
};

// Row order is part of what is expected, even for statements without ORDER BY. In song number
// order the performers are 21, 12, 31, 41, yet the DISTINCT case wants 12|21|31|41, so the
// distinct values must come out sorted.
inline std::vector<QueryCase> ProgramQueryCases() {
  // Held as a std::string because two C strings cannot be joined with +; the export and choice
  // queries are wrapped for the same reason.
  const std::string common = CommonQuery();
  // Text sorts by the alphabet and not by character code: ёлки stands before Ель because ё counts
  // as е and к precedes ь, while Композитор Ё follows Композитор Е when nothing else differs. Null
  // fails a comparison, so Оценка <> 3 drops songs 1251 and 3461 along with 1252 and leaves 4411.
  // A date without a time is midnight: 1251, entered on 5/8/1999 at 10:30, is found by >
  // #5/8/1999# and missed by <= #5/8/1999#.
  return {

      {"SELECT * FROM Серверы WHERE Поддерживать = True", "Сервер ID", "1|2"},
      {"Select * From [Серверы] Where [Поддерживать] = True", "Описание", "Первый|Второй"},
      // First-level rows of server 1, the number written as leading-blank text.
      {"SELECT * FROM [Исполнитель] WHERE [Какому пункту принадлежит] = 1 AND Сервер = 1 ORDER BY "
       "[Исполнитель текст]",
       "Исполнитель текст", "Группы|ёлки|Ель"},
      {"SELECT * FROM [Исполнитель] WHERE [Узел 1 уровня] = False AND Сервер =  1 AND [Какому пункту "
       "принадлежит] = 11 ORDER BY [Исполнитель текст]",
       "Исполнитель", "21"},
      {"SELECT * FROM [Список песен] WHERE [Исполнитель] = 21", "Номер песни", "1251"},
      {"SELECT * FROM [Список песен] WHERE [Исполнитель] = 13", "Номер песни", ""},
      {"SELECT DISTINCT Исполнитель FROM [Список песен]", "Исполнитель", "12|21|31|41"},
      {"SELECT * FROM [Авторы слов] ORDER BY [Поэт текст]", "Поэт текст", "Автор|Д'Артаньян|поэт второго"},
      {"SELECT [Номер песни] FROM [Список песен] WHERE [Поэт] = 11", "Номер песни", "1251|4411"},
      {"SELECT * FROM [Композиторы] ORDER BY [Композитор текст]", "Композитор текст",
       "composer|Композитор Е|Композитор Ё"},
      {"SELECT [Номер песни] FROM [Список песен] WHERE [Композитор] = 21", "Номер песни", "3461|4411"},
      {common + " ORDER BY [Список песен].[Номер песни]", "Название песни",
       "Любовь моя|ЛЮБОВЬ|Дождь и снег|Ёлочка"},
      {common + " WHERE [Авторы слов].[Поэт текст] = 'Д''Артаньян'", "Номер песни", "3461"},
      {common + " WHERE [Список песен].[Исполнитель] = 21", "Исполнитель текст", "Алла"},
      {"SELECT DISTINCTROW Исполнитель.[Исполнитель текст] FROM  Исполнитель INNER JOIN [Список песен] "
       "ON "
       "Исполнитель.Исполнитель = [Список песен].Исполнитель ORDER BY Исполнитель.[Исполнитель текст]",
       "Исполнитель текст", "Zemfira|Алла|ёлки|Ель"},
      {"SELECT DISTINCTROW  [Авторы слов].[Поэт текст] FROM [Авторы слов] INNER JOIN [Список песен] ON "
       "[Авторы слов].Поэт = [Список песен].Поэт ORDER BY [Авторы слов].[Поэт текст]",
       "Поэт текст", "Автор|Д'Артаньян|поэт второго"},
      {"SELECT DISTINCTROW Композиторы.[Композитор текст] FROM  Композиторы INNER JOIN [Список песен] "
       "ON "
       "Композиторы.Композитор = [Список песен].Композитор ORDER BY Композиторы.[Композитор текст]",
       "Композитор текст", "composer|Композитор Е|Композитор Ё"},
      {"SELECT DISTINCT [Список песен].[Дата появления на сервере] FROM [Список песен] ORDER BY [Дата "
       "появления на сервере]",
       "Дата появления на сервере", "5/1/1999|5/8/1999|3/1/2004|12/1/2004"},
      {"SELECT [Список песен].[Дата занесения в базу] FROM [Список песен] ORDER BY [Дата "
       "занесения в базу]",
       "Дата занесения в базу", "5/8/1999 10:30:00|5/9/1999|3/7/2004|12/31/2004 23:59:59"},
      {std::string(jet::testing::ExportQuery()) + " WHERE [Список песен].[Дата занесения в базу] "
                                                  "> #5/8/1999# ORDER BY [Список песен].[Сервер], "
                                                  "Исполнитель.[Исполнитель текст]",
       "Номер песни", "1251|3461|4411|1252"},
      {std::string(jet::testing::ExportQuery()) +
           " ORDER BY [Список песен].[Сервер], Исполнитель.[Исполнитель текст]",
       "Исполнитель текст", "Алла|ёлки|Ель|Zemfira"},
      {std::string(jet::testing::ChoiceQuery()) +
           " WHERE [Список песен].[Дата появления на сервере] >= #05/01/1999# AND [Список песен].[Дата "
           "появления на сервере] <= #05/08/1999# ORDER BY [Список песен].[Номер песни]",
       "Номер песни", "1251|1252"},
      {"SELECT [Список песен].[Номер песни], [Список песен].[Karaoke файл] FROM [Список песен]",
       "Karaoke файл", "love.kar|love2.kar|rain.kar|tree.kar"},
      // Dates in criteria stand for the start of their day.
      {"SELECT [Номер песни] FROM [Список песен] WHERE [Дата занесения в базу] <= #5/8/1999#", "Номер песни",
       ""},
      {"SELECT [Номер песни] FROM [Список песен] WHERE [Дата занесения в базу] >= #5/8/1999# and [Дата "
       "занесения в базу] <= #5/9/1999#",
       "Номер песни", "1251|1252"},
      {"SELECT [Номер песни] FROM [Список песен] WHERE [Название песни] LIKE '*любовь*' ORDER BY 1",
       "Номер песни", "1251|1252"},
      {"SELECT [Номер песни] FROM [Список песен] WHERE Оценка IS NULL", "Номер песни", "1251|3461"},
      {"SELECT [Номер песни] FROM [Список песен] WHERE Оценка <> 3", "Номер песни", "4411"},
      {"SELECT [Номер песни] FROM [Список песен] WHERE Сервер IN (2, 3) OR Выбор", "Номер песни",
       "1252|3461"},
      {"SELECT Count(*) AS n, Max([Номер песни]) AS m FROM [Список песен] WHERE Сервер = 1", "m", "4411"},
      {"SELECT Сервер, Count(*) AS n FROM [Список песен] GROUP BY Сервер", "n", "3|1"},
      {"SELECT Сервер, Count(*) AS n FROM [Список песен] GROUP BY Сервер HAVING Count(*) > 1", "Сервер", "1"},
      {"SELECT TOP 2 [Номер песни] FROM [Список песен] ORDER BY [Номер песни] DESC", "Номер песни",
       "4411|3461"},
      {"SELECT s.[Номер песни] FROM [Список песен] AS s, Исполнитель AS p WHERE s.Исполнитель = "
       "p.Исполнитель AND p.[Узел 1 уровня] = No AND p.Сервер = 2",
       "Номер песни", "1252"},
      {"SELECT p.[Исполнитель текст], s.[Номер песни] FROM Исполнитель AS p LEFT JOIN [Список песен] AS "
       "s "
       "ON p.Исполнитель = s.Исполнитель WHERE s.[Номер песни] IS NULL ORDER BY p.[Исполнитель текст]",
       "Исполнитель текст", "Без песен|Группы"},
      {"select [список песен].[номер песни] from [СПИСОК ПЕСЕН] where [ИСПОЛНИТЕЛЬ] = 12", "Номер песни",
       "1252"}};
}

}  // namespace jet::testing
