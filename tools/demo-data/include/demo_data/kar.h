// Karaoke files (.kar) of the demo songs.
//
// A karaoke file is a Standard MIDI File of format 1 with three tracks: a conductor track (tempo
// and time signature), a words track with the karaoke text events ("@K" marker, "@L" language,
// "@T" title lines, then one text event per syllable, "\" opening a verse and "/" a line), and a
// melody track that plays one note per syllable on channel 1. Texts are Windows-1251. The melody is
// derived from the song's site number, so a song's file is the same on every run.
//
// Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "demo_data/catalogue.h"

namespace singara::demo {

// Splits one word into syllables the way karaoke files show them: one vowel per syllable; a single
// consonant between two vowels opens the later syllable, of two or more the first closes the
// earlier one, and й, ь, ъ or a hyphen always closes it. Punctuation stays with its neighbour. A
// word with one vowel or none is one syllable.
QStringList syllables(const QString& word);

// The whole karaoke file of `song`, performed by `performer` (shown in the second "@T" line).
QByteArray KarFile(const Song& song, const QString& performer);

}  // namespace singara::demo
