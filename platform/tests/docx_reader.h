// Test helpers that read a Word document back: the parts of the zip package through libzip, the
// XML checked for well-formedness with QXmlStreamReader, the paragraphs' text (a tab stop as a
// tab, a line break as "\n"); and the two outside readers, python-docx and LibreOffice, where they
// are installed.
#pragma once

#include <zip.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <map>
#include <optional>
#include <ostream>

// gtest prints texts and lists of texts readably.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace singara::testing {

// Every entry of the zip package at `path` by name; nullopt when it is no readable zip.
inline std::optional<std::map<QString, QByteArray>> ZipEntries(const QString& path) {
  int error = 0;
  zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &error);
  if (!archive) return std::nullopt;
  std::map<QString, QByteArray> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) < 0) break;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) break;
    QByteArray data(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    const zip_int64_t read = zip_fread(file, data.data(), stat.size);
    zip_fclose(file);
    if (read != static_cast<zip_int64_t>(stat.size)) break;
    entries[QString::fromUtf8(stat.name)] = data;
  }
  zip_close(archive);
  return entries;
}

// An empty text when `xml` is well-formed; otherwise the parser's complaint.
inline QString XmlProblem(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) reader.readNext();
  return reader.hasError()
             ? reader.errorString() + QStringLiteral(" at line ") + QString::number(reader.lineNumber())
             : QString();
}

// The paragraphs of a word/document.xml, or nullopt when it is not well-formed.
inline std::optional<QStringList> ParagraphsOfXml(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  QStringList paragraphs;
  QString current;
  bool in_text = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const auto name = reader.qualifiedName();
      if (name == u"w:p") current.clear();
      if (name == u"w:tab") current += u'\t';
      if (name == u"w:br") current += u'\n';
      in_text = name == u"w:t";
    } else if (reader.isEndElement()) {
      if (reader.qualifiedName() == u"w:p") paragraphs << current;
      in_text = false;
    } else if (reader.isCharacters() && in_text) {
      current += reader.text();
    }
  }
  if (reader.hasError()) return std::nullopt;
  return paragraphs;
}

// The paragraphs of the document at `path` as read from its package; nullopt when unreadable.
inline std::optional<QStringList> DocxParagraphs(const QString& path) {
  const auto entries = ZipEntries(path);
  if (!entries || !entries->count(QStringLiteral("word/document.xml"))) return std::nullopt;
  return ParagraphsOfXml(entries->at(QStringLiteral("word/document.xml")));
}

// A Python that has the docx module (the one on PATH, else the system's), or an empty text.
inline QString PythonWithDocx() {
  static const QString found = [] {
    for (const QString& python : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
      QProcess p;
      p.start(python, {QStringLiteral("-c"), QStringLiteral("import docx")});
      if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return python;
    }
    return QString();
  }();
  return found;
}

inline bool HavePythonDocx() { return !PythonWithDocx().isEmpty(); }

// The paragraphs python-docx reads from `path` (each paragraph's text), or nullopt when it fails.
inline std::optional<QStringList> PythonDocxParagraphs(const QString& path) {
  QProcess p;
  p.start(PythonWithDocx(), {QStringLiteral("-c"),
                             QStringLiteral("import sys, docx, json\n"
                                            "d = docx.Document(sys.argv[1])\n"
                                            "sys.stdout.write(json.dumps([p.text for p in d.paragraphs]))\n"),
                             path});
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return std::nullopt;
  const QByteArray out = p.readAllStandardOutput();
  QStringList list;
  // json.dumps of a list of strings: parse with Qt's JSON.
  const auto doc = QJsonDocument::fromJson(out);
  for (const auto& v : doc.array()) list << v.toString();
  return list;
}

// The LibreOffice program, or an empty text when none is installed.
inline QString Soffice() {
  for (const char* name : {"soffice", "libreoffice"}) {
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!found.isEmpty()) return found;
  }
  return {};
}

// The document converted by LibreOffice into `format` ("txt", "pdf"): the converted file's bytes,
// or nullopt when the conversion made nothing.
inline std::optional<QByteArray> SofficeConvert(const QString& path, const QString& format) {
  QTemporaryDir out;
  QTemporaryDir profile;
  QProcess p;
  p.start(Soffice(),
          {QStringLiteral("-env:UserInstallation=file://") + profile.path(), QStringLiteral("--headless"),
           QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), out.path(), path});
  if (!p.waitForFinished(300000)) return std::nullopt;
  const QStringList made = QDir(out.path()).entryList(QDir::Files);
  if (made.size() != 1) return std::nullopt;
  QFile f(out.filePath(made.first()));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return f.readAll();
}

}  // namespace singara::testing
