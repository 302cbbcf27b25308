// Word_Document: the stand-in for Word driven through automation, a writer of Word documents.
//
// The export puts its lines into a new document the way it would drive Word: text inserted after
// the selection (Insert_After), a paragraph mark after it (Insert_Paragraph_After), and Save_As
// with the file name. The document is Office Open XML (a zip package of [Content_Types].xml,
// _rels/.rels and word/document.xml) with Word's defaults and no styles; Word, LibreOffice and
// python-docx open it whatever the file's extension.
//
// Text rules: a tab becomes a tab stop (<w:tab/>), a carriage return or a line feed a line break
// inside the paragraph (<w:br/>, so one call's text stays one paragraph), every other character
// is XML-escaped; characters XML 1.0 cannot hold (controls other than tab, CR and LF, U+FFFE,
// U+FFFF, lone surrogates) are dropped, since a single one makes the whole document unreadable.
//
// Save_As writes the package under a temporary name beside the target and renames it over the
// target only when the whole file is on disk: a failure (read-only folder, full disk, a folder in
// the target's place) leaves nothing new behind and an older file of that name intact.
//
// Memory: the document body is kept in memory as UTF-8 XML, about the size of its text. One
// thread at a time.
#pragma once

#include <QByteArray>
#include <QString>

namespace singara {

class Word_Document {
 public:
  Word_Document();

  // Appends `text` to the paragraph being written (a new paragraph starts after each mark).
  void Insert_After(const QString& text);
  // Ends the paragraph being written (an empty one when no text was inserted since the last mark).
  void Insert_Paragraph_After();

  // Writes the document to `path`. Text inserted after the last paragraph mark is kept as a last
  // paragraph. Returns true when the file is whole in place; otherwise false, `error` says why, and
  // `path` is as it was before.
  bool Save_As(const QString& path, QString* error) const;

  // The word/document.xml part as it would be saved (for tests and the benchmark).
  QByteArray DocumentXml() const;

  // The package's bytes as Save_As would write them; empty (with `error` set) when libzip fails.
  QByteArray Package(QString* error) const;

 private:
  QByteArray body_;    // finished paragraphs
  QByteArray runs_;    // contents of the paragraph being written
  bool open_ = false;  // text inserted since the last mark
};

// `text` as the character data of a <w:t>, XML-escaped, with characters XML 1.0 cannot hold
// dropped.
QByteArray XmlText(QStringView text);

}  // namespace singara
