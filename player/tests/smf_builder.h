// Small Standard MIDI Files for the player's tests, built event by event.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "text_1251.h"

namespace singara::testing {

class TrackBuilder {
 public:
  // A delta time and raw event bytes, written as given (running status is the caller's).
  TrackBuilder& Event(uint32_t delta, std::initializer_list<int> bytes) {
    Number(delta);
    for (int b : bytes) bytes_.append(static_cast<char>(b));
    return *this;
  }
  TrackBuilder& Meta(uint32_t delta, int type, const QByteArray& data) {
    Number(delta);
    bytes_.append(static_cast<char>(0xFF));
    bytes_.append(static_cast<char>(type));
    Number(static_cast<uint32_t>(data.size()));
    bytes_.append(data);
    return *this;
  }
  // A text event (FF 01) in Windows-1251.
  TrackBuilder& Text(uint32_t delta, const QString& text, int type = 0x01) {
    return Meta(delta, type, Encode_1251(text));
  }
  TrackBuilder& Name(const QString& name) { return Text(0, name, 0x03); }
  TrackBuilder& Tempo(uint32_t delta, uint32_t us) { return Meta(delta, 0x51, BigEndian(us, 3)); }
  TrackBuilder& Note(uint32_t delta, int channel, int key, uint32_t length, int velocity = 100) {
    Event(delta, {0x90 | channel, key, velocity});
    return Event(length, {0x80 | channel, key, 64});
  }
  TrackBuilder& Raw(const QByteArray& bytes) {
    bytes_.append(bytes);
    return *this;
  }
  QByteArray Chunk(bool end_of_track = true) const {
    QByteArray body = bytes_;
    if (end_of_track) body.append("\x00\xFF\x2F\x00", 4);
    return "MTrk" + BigEndian(static_cast<uint32_t>(body.size()), 4) + body;
  }
  static QByteArray BigEndian(uint32_t v, int width) {
    QByteArray out;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
      out.append(static_cast<char>((v >> shift) & 0xFF));
    return out;
  }

 private:
  void Number(uint32_t v) {
    char buf[5];
    int n = 0;
    buf[n++] = static_cast<char>(v & 0x7F);
    while ((v >>= 7) != 0) buf[n++] = static_cast<char>(0x80 | (v & 0x7F));
    while (n > 0) bytes_.append(buf[--n]);
  }
  QByteArray bytes_;
};

// "MThd" with the given format, announced track count (the chunks' count when negative) and
// division, followed by the chunks.
inline QByteArray Smf(int format, int division, const std::vector<QByteArray>& chunks, int announced = -1) {
  QByteArray out =
      "MThd" + TrackBuilder::BigEndian(6, 4) + TrackBuilder::BigEndian(static_cast<uint32_t>(format), 2) +
      TrackBuilder::BigEndian(
          static_cast<uint32_t>(announced < 0 ? static_cast<int>(chunks.size()) : announced), 2) +
      TrackBuilder::BigEndian(static_cast<uint32_t>(division), 2);
  for (const QByteArray& c : chunks) out += c;
  return out;
}

// The twins' fixture: a melody on channel 1 (with words), a bass on channel 2 and a hi-hat on
// channel 10, at 500000 µs per quarter (`us_per_quarter`), keys shifted by `shift` (melody by
// `shift + melody_shift`), without melody notes when `melody` is false.
inline QByteArray Trio(uint32_t us_per_quarter = 500000, int shift = 0, int melody_shift = 0,
                       bool melody = true) {
  TrackBuilder conductor;
  conductor.Name(QStringLiteral("Trio")).Tempo(0, us_per_quarter);
  TrackBuilder words;
  words.Name(QStringLiteral("Words"))
      .Text(0, QStringLiteral("@TТрио"))
      .Text(0, QStringLiteral("@TИсполнитель"));
  TrackBuilder tune;
  tune.Name(QStringLiteral("Melody")).Event(0, {0xC0, 73});
  TrackBuilder bass;
  bass.Event(0, {0xC1, 33});
  TrackBuilder drums;
  const int melody_keys[] = {69, 72, 76, 74, 72, 71, 69, 72};
  const char* syllables[] = {"\\Ра", "ду", "га ", "над ", "/ре", "кой ", "све", "тит"};
  for (int i = 0; i < 8; ++i) {
    words.Text(480, QString::fromUtf8(syllables[i]));
    if (melody) tune.Note(i == 0 ? 480 : 60, 0, melody_keys[i] + shift + melody_shift, 420, 100);
  }
  for (int i = 0; i < 4; ++i) bass.Note(i == 0 ? 480 : 0, 1, 45 + (i % 2) * 7 + shift, 960, 110);
  for (int i = 0; i < 16; ++i) drums.Note(i == 0 ? 480 : 240, 9, 42, 240, 90);
  return Smf(1, 480, {conductor.Chunk(), words.Chunk(), tune.Chunk(), bass.Chunk(), drums.Chunk()});
}

}  // namespace singara::testing
