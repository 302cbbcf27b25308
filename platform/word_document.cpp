// Word_Document: an Office Open XML package written with libzip.
#include "word_document.h"

#include <zip.h>

#include <QSaveFile>
#include <memory>

namespace singara {

namespace {

// Builds a word-processing document in memory as UTF-8 XML and wraps it in a zip package.
// Insert_After adds an escaped run to runs_, Insert_Paragraph_After moves runs_ into body_ as a
// finished paragraph, and open_ remembers whether a paragraph still waits for its mark.
// DocumentXml joins head, body, an open paragraph and tail without changing that state, Package
// zips the result with the two fixed parts, and Save_As puts the bytes on disk, so saving may be
// repeated between insertions.
constexpr char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

constexpr char kRelationships[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

constexpr char kDocumentHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
constexpr char kDocumentTail[] = "<w:sectPr/></w:body></w:document>";

bool XmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

QString ZipErrorText(zip_error_t* error) { return QString::fromUtf8(zip_error_strerror(error)); }

// Discarding drops the archive without writing it, which is what the early returns in Package
// need. After a successful zip_close the handle is gone, so the pointer has to be released first.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

struct SourceFreer {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

// Works on UTF-16 units: joins surrogate pairs, drops what XmlChar refuses, then escapes or
// encodes. Tab, CR and LF pass through here; Insert_After takes them out beforehand.
QByteArray XmlText(QStringView text) {
  QByteArray out;
  out.reserve(text.size() + text.size() / 2);
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      out.append(static_cast<char>(c));
    } else if (c < 0x800) {
      out.append(static_cast<char>(0xC0 | (c >> 6))).append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.append(static_cast<char>(0xE0 | (c >> 12)))
          .append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)))
          .append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // For example U+1F600, stored as D83D DE00, becomes the bytes F0 9F 98 80.
      out.append(static_cast<char>(0xF0 | (c >> 18)))
          .append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)))
          .append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)))
          .append(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
      ++i;
    } else if (QChar::isSurrogate(c)) {
      continue;  // a lone half names no character
    }
    if (!XmlChar(c)) continue;
    switch (c) {
      case U'&':
        out.append("&amp;");
        break;
      case U'<':
        out.append("&lt;");
        break;
      case U'>':
        out.append("&gt;");
        break;
      case U'"':
        out.append("&quot;");
        break;
      default:
        put(c);
    }
  }
  return out;
}

Word_Document::Word_Document() { body_.reserve(1 << 16); }

// Cuts the text at tabs and line breaks and writes the pieces into one run: "a", tab, "b", CR LF,
// "c" gives text a, a tab, text b, one break, text c. The start index marks the first character
// not yet written.
void Word_Document::Insert_After(const QString& text) {
  // Set before the empty check, so inserting an empty string still opens a paragraph that
  // DocumentXml will write.
  open_ = true;
  if (text.isEmpty()) return;
  runs_.append("<w:r>");
  qsizetype start = 0;
  auto flush = [&](qsizetype end) {
    if (end > start) {
      const QByteArray chars = XmlText(QStringView(text).mid(start, end - start));
      // A piece may consist only of dropped characters; no text element is written for it. The
      // preserve attribute keeps leading and trailing spaces.
      if (!chars.isEmpty()) runs_.append("<w:t xml:space=\"preserve\">").append(chars).append("</w:t>");
    }
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\t' || c == u'\r' || c == u'\n') {
      flush(i);
      if (c == u'\t') {
        runs_.append("<w:tab/>");
      } else {
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;  // CR LF: one break
        runs_.append("<w:br/>");
      }
      // Taken after the CR LF skip above, so the LF does not land in the next piece.
      start = i + 1;
    }
  }
  flush(text.size());
  runs_.append("</w:r>");
}

void Word_Document::Insert_Paragraph_After() {
  if (runs_.isEmpty()) {
    body_.append("<w:p/>");
  } else {
    body_.append("<w:p>").append(runs_).append("</w:p>");
    runs_.clear();
  }
  open_ = false;
}

QByteArray Word_Document::DocumentXml() const {
  QByteArray xml;
  xml.reserve(body_.size() + runs_.size() + 256);
  xml.append(kDocumentHead).append(body_);
  // The unmarked paragraph goes only into the copy; runs_ stays, and a later Insert_After
  // continues the same paragraph.
  if (open_) xml.append("<w:p>").append(runs_).append("</w:p>");
  xml.append(kDocumentTail);
  return xml;
}

QByteArray Word_Document::Package(QString* error) const {
  // libzip reads this array in place and not before zip_close, so it must outlive the archive.
  // Being declared first, it is destroyed last.
  const QByteArray document = DocumentXml();
  zip_error_t zerror;
  zip_error_init(&zerror);
  // A growable memory source that receives the finished zip in place of a file.
  std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &zerror));
  if (!buffer) {
    if (error) *error = ZipErrorText(&zerror);
    zip_error_fini(&zerror);
    return {};
  }
  zip_source_keep(buffer.get());  // the archive's close releases one reference, we read the other
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &zerror));
  if (!archive) {
    if (error) *error = ZipErrorText(&zerror);
    zip_error_fini(&zerror);
    zip_source_free(buffer.get());  // the reference the archive would have taken
    return {};
  }
  zip_error_fini(&zerror);
  // The sizes leave out the terminating zero of the string constants, which would otherwise end up
  // inside the XML parts.
  const struct {
    const char* name;
    const char* data;
    size_t size;
  } parts[] = {{"[Content_Types].xml", kContentTypes, sizeof kContentTypes - 1},
               {"_rels/.rels", kRelationships, sizeof kRelationships - 1},
               {"word/document.xml", document.constData(), static_cast<size_t>(document.size())}};
  for (const auto& part : parts) {
    zip_source_t* source = zip_source_buffer(archive.get(), part.data, part.size, 0);
    // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
    // to free.
    if (!source || zip_file_add(archive.get(), part.name, source, ZIP_FL_ENC_UTF_8) < 0) {
      if (source) zip_source_free(source);
      if (error) *error = QString::fromUtf8(zip_strerror(archive.get()));
      return {};
    }
  }
  // The parts are read and compressed here. If this fails the archive stays valid, so its error
  // text can be read and the deleter then discards it.
  if (zip_close(archive.get()) < 0) {
    if (error) *error = QString::fromUtf8(zip_strerror(archive.get()));
    return {};
  }
  (void)archive.release();  // closed
  zip_stat_t stat;
  QByteArray bytes;
  // The kept reference makes the buffer readable after the archive is gone; its size now is that
  // of the whole package.
  if (zip_source_stat(buffer.get(), &stat) < 0 || zip_source_open(buffer.get()) < 0) {
    if (error) *error = ZipErrorText(zip_source_error(buffer.get()));
    return {};
  }
  bytes.resize(static_cast<qsizetype>(stat.size));
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), stat.size);
  zip_source_close(buffer.get());
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    if (error) *error = QStringLiteral("zip: short read of the package");
    return {};
  }
  return bytes;
}

bool Word_Document::Save_As(const QString& path, QString* error) const {
  QString why;
  const QByteArray bytes = Package(&why);
  // A successful package holds three parts and is never empty, so emptiness alone signals failure.
  if (bytes.isEmpty()) {
    if (error) *error = why;
    return false;
  }
  // QSaveFile writes beside the target under a temporary name, syncs, and renames it into place
  // only on commit; on any failure the temporary file is removed and the target left as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  if (file.write(bytes) != bytes.size()) {
    if (error) *error = file.errorString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace singara
