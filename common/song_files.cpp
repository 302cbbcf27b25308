/*
 * Reduces a title to a plain file name and then looks for a free variant of it, the folder form
 * only supplying a disk lookup as `taken`.
 */
#include "song_files.h"

#include "file_names.h"

namespace singara {

QString Title_File_Name(const QString& title, TitleRules rules) {
  QString name = title;
  name.replace(u'"', u'\'');
  name.remove(u'?');
  if (rules == TitleRules::kDownloader) name.remove(u'!');
  static const struct {
    char16_t from, to;
  } kLetters[] = {{u'і', u'и'}, {u'ї', u'и'}, {u'є', u'е'}, {u'І', u'И'}, {u'Ї', u'И'}, {u'Є', u'Е'}};
  for (const auto& l : kLetters) name.replace(QChar(l.from), QChar(l.to));
  name.replace(u'/', u'_');
  name.replace(u'\\', u'_');
  return name;
}

QString FreeSongFileName(const QString& karaoke_folder, const QString& name) {
  return FreeSongFileName(
      name, [&](const QString& file) { return Find_File_No_Case(karaoke_folder, file).has_value(); });
}

QString FreeSongFileName(const QString& name, const std::function<bool(const QString& file)>& taken) {
  // The bare name is checked too: "." would pass once it had become "..kar".
  if (name.isEmpty() || !Is_Plain_File_Name(name + QLatin1String(".kar")) || !Is_Plain_File_Name(name))
    return {};
  QString candidate = name;
  // Each try starts again from `name`, so with "a.kar" and "a 2.kar" taken the result is "a 3".
  for (int counter = 2; taken(candidate + QLatin1String(".kar")); ++counter)
    candidate = name + u' ' + QString::number(counter);
  return candidate;
}

}  // namespace singara
