// The player's switch text.
#include "player_switches.h"

#include "startup.h"

namespace singara {

// The appended blank ends the last value like the others: "/t:-2" becomes "/T:-2 ". Upper-casing
// lets the case-sensitive searches below match keys typed in lower case.
QString PrepareSwitchLine(const QString& text) { return TrimBlanks(text).toUpper() + QLatin1Char(' '); }

std::optional<QString> SwitchValueText(const QString& prepared_line, const QString& key) {
  const qsizetype at = prepared_line.indexOf(key);
  if (at < 0) return std::nullopt;
  const qsizetype from = at + key.size();
  qsizetype blank = prepared_line.indexOf(QLatin1Char(' '), from);
  // Reached when the line has no blank after the key, as in one that was not prepared; the value
  // then runs to the end.
  if (blank < 0) blank = prepared_line.size();
  return prepared_line.mid(from, blank - from);
}

QStringList UnknownSwitches(const QString& prepared_line) {
  QStringList unknown;
  for (const QString& word : prepared_line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    // A word may hold several switches without blanks between them ("/U:3/S:125").
    for (qsizetype at = word.indexOf(QLatin1Char('/')); at >= 0;
         at = word.indexOf(QLatin1Char('/'), at + 1)) {
      if (at + 2 >= word.size() || !word[at + 1].isLetter() || word[at + 2] != QLatin1Char(':')) continue;
      const QString key = word.mid(at, 3);
      bool known = false;
      for (const char* k : kPlayerSwitchKeys) known = known || key == QLatin1String(k);
      // The whole word is stored, so "/X:1/Y:2" is pushed twice, once for each unknown key, and
      // removeDuplicates keeps one copy.
      if (!known) unknown.push_back(word);
    }
  }
  unknown.removeDuplicates();
  return unknown;
}

}  // namespace singara
