// The Word stand-in: what goes in comes out of the package, for our reader and the outside ones;
// the package is well-formed; a failed save leaves the target as it was.
#include "word_document.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <vector>

#include "docx_reader.h"

namespace singara {
namespace {

using testing::DocxParagraphs;

// One paragraph of the shared document. With no inserts it is a bare paragraph mark, which must
// read back as an empty paragraph.
struct ParagraphCase {
  std::vector<QString> inserts;  // Insert_After calls before the mark
  QString expected;              // the paragraph read back
};

// Cases that differ only in data: each becomes one paragraph of one document.
const std::vector<ParagraphCase>& Cases() {
  // Built once and shared by CaseDocument and Expected, so the paragraphs written and those
  // expected keep the same order and number.
  static const std::vector<ParagraphCase> cases = {
      {{}, QString()},
      {{QStringLiteral("Номер\tИсполнитель\tНазвание песни")},
       QStringLiteral("Номер\tИсполнитель\tНазвание песни")},
      {{QStringLiteral("Tom & Jerry <live> \"x\" 'y'")}, QStringLiteral("Tom & Jerry <live> \"x\" 'y'")},
      {{QStringLiteral("\t\tпосле двух табуляций")}, QStringLiteral("\t\tпосле двух табуляций")},
      {{QStringLiteral("  пробелы по краям  ")}, QStringLiteral("  пробелы по краям  ")},
      // XML 1.0 cannot hold these: dropped, the rest of the text kept.
      {{QStringLiteral("a") + QChar(0x01) + QStringLiteral("b") + QChar(0x1F) + QChar(0xFFFE) +
        QChar(0xFFFF) + QChar(0xD800) + QStringLiteral("c")},
       QStringLiteral("abc")},
      {{QString(QChar(0x0B)) + QChar(0x0C)}, QString()},
      {{QStringLiteral("смайлик 😀 и ©")}, QStringLiteral("смайлик 😀 и ©")},
      {{QStringLiteral("раз\r\nдва\rтри\nчетыре")}, QStringLiteral("раз\nдва\nтри\nчетыре")},
      {{QStringLiteral("Номер"), QString(), QStringLiteral("\t"), QStringLiteral("]]> &amp;")},
       QStringLiteral("Номер\t]]> &amp;")},
      {{QString(255, u'Ю')}, QString(255, u'Ю')},
  };
  return cases;
}

// Successive inserts extend the open paragraph and the mark closes it: "Номер", an empty text, a
// tab and "]]> &amp;" become the single paragraph "Номер\t]]> &amp;". The document ends with a
// mark, so no further paragraph follows the last case.
Word_Document CaseDocument() {
  Word_Document document;
  for (const ParagraphCase& c : Cases()) {
    for (const QString& text : c.inserts) document.Insert_After(text);
    document.Insert_Paragraph_After();
  }
  return document;
}

QStringList Expected() {
  QStringList list;
  for (const ParagraphCase& c : Cases()) list << c.expected;
  return list;
}

TEST(Word_Document, PackageHoldsThreeWellFormedParts) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Catalog.docx"));
  QString error;
  ASSERT_TRUE(CaseDocument().Save_As(path, &error)) << error.toStdString();
  const auto entries = testing::ZipEntries(path);
  ASSERT_TRUE(entries);
  std::vector<QString> names;
  // The map is sorted by name, and "[" comes before "_" and "_" before "w", so the list below can
  // be compared as it stands; a part too many or too few fails it.
  for (const auto& [name, data] : *entries) {
    names.push_back(name);
    EXPECT_EQ(testing::XmlProblem(data), QString()) << name.toStdString();
  }
  EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                                         QStringLiteral("word/document.xml")}));
  // Word's defaults: no styles, no run properties.
  EXPECT_FALSE(entries->at(QStringLiteral("word/document.xml")).contains("w:rPr"));
}

TEST(Word_Document, ParagraphsReadBackAsInserted) {
  QTemporaryDir dir;
  // The package is the same whatever the name says.
  for (const QString& name : {QStringLiteral("Catalog.docx"), QStringLiteral("Каталог.doc")}) {
    const QString path = dir.filePath(name);
    QString error;
    ASSERT_TRUE(CaseDocument().Save_As(path, &error)) << error.toStdString();
    const auto paragraphs = DocxParagraphs(path);
    ASSERT_TRUE(paragraphs);
    EXPECT_EQ(*paragraphs, Expected()) << name.toStdString();
  }
}

TEST(Word_Document, TextAfterTheLastMarkIsALastParagraph) {
  Word_Document document;
  document.Insert_After(QStringLiteral("первый"));
  document.Insert_Paragraph_After();
  document.Insert_After(QStringLiteral("без знака"));
  // Reads the XML straight from memory, with no package or file between, so a failure here points
  // at the paragraphs and not at the saving.
  const auto paragraphs = testing::ParagraphsOfXml(document.DocumentXml());
  ASSERT_TRUE(paragraphs);
  EXPECT_EQ(*paragraphs, (QStringList{QStringLiteral("первый"), QStringLiteral("без знака")}));
  // A document with nothing inserted has no paragraph at all, not one empty one. The comparison
  // also fails on nullopt, so the XML must be well-formed too.
  EXPECT_EQ(testing::ParagraphsOfXml(Word_Document().DocumentXml()), QStringList());
}

TEST(Word_Document, PythonDocxReadsTheParagraphs) {
  if (!testing::HavePythonDocx()) GTEST_SKIP() << "python3-docx is not installed";
  QTemporaryDir dir;
  for (const QString& name : {QStringLiteral("Catalog.docx"), QStringLiteral("Catalog.doc")}) {
    const QString path = dir.filePath(name);
    QString error;
    ASSERT_TRUE(CaseDocument().Save_As(path, &error)) << error.toStdString();
    // An independent reader guards against a mistake that our writer and our own reader share. It
    // is run for both extensions, as the content must not depend on the name.
    const auto paragraphs = testing::PythonDocxParagraphs(path);
    ASSERT_TRUE(paragraphs) << "python-docx could not read " << name.toStdString();
    EXPECT_EQ(*paragraphs, Expected());
  }
}

TEST(Word_Document, LibreOfficeConvertsTheDocument) {
  if (testing::Soffice().isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  QTemporaryDir dir;
  // A document of its own rather than CaseDocument: no paragraph here has a line break inside, so
  // each line of the converted text stands for one paragraph.
  Word_Document document;
  const QStringList lines = {QStringLiteral("Номер\tИсполнитель\tНазвание песни"), QString(),
                             QStringLiteral("12\tA & B <C>\tпесня") + QChar(0x01)};
  for (const QString& line : lines) {
    document.Insert_After(line);
    document.Insert_Paragraph_After();
  }
  for (const QString& name : {QStringLiteral("Catalog.docx"), QStringLiteral("Catalog.doc")}) {
    const QString path = dir.filePath(name);
    QString error;
    ASSERT_TRUE(document.Save_As(path, &error)) << error.toStdString();
    const auto text = testing::SofficeConvert(path, QStringLiteral("txt:Text (encoded):UTF8"));
    ASSERT_TRUE(text) << "LibreOffice converted nothing from " << name.toStdString();
    QString got = QString::fromUtf8(*text);
    // A byte order mark at the start of the text would otherwise count as part of the first line.
    if (got.startsWith(QChar(0xFEFF))) got.remove(0, 1);
    // Either kind of line end is accepted, and only the first three lines are compared, because
    // the end of the text may add an empty one. The third is expected without the 0x01 that was
    // inserted.
    EXPECT_EQ(got.split(QRegularExpression(QStringLiteral("\r?\n"))).mid(0, 3),
              (QStringList{lines[0], lines[1], QStringLiteral("12\tA & B <C>\tпесня")}));
    const auto pdf = testing::SofficeConvert(path, QStringLiteral("pdf"));
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(pdf->startsWith("%PDF"));
  }
}

TEST(Word_Document, SavingReplacesAnOlderFileAndLeavesNoTemporaryFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Catalog.docx"));
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // These bytes are no zip package, so the paragraphs can be read back below only if the save
  // really replaced the file.
  old.write("older file");
  old.close();
  QString error;
  ASSERT_TRUE(CaseDocument().Save_As(path, &error)) << error.toStdString();
  EXPECT_EQ(DocxParagraphs(path), Expected());
  // Hidden names are listed as well, so a temporary file that starts with a dot would also be
  // found.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Catalog.docx")});
}

TEST(Word_Document, AFolderInTheTargetsPlaceIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Catalog.docx"));
  ASSERT_TRUE(QDir().mkdir(path));
  QString error;
  EXPECT_FALSE(CaseDocument().Save_As(path, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(QFileInfo(path).isDir());
  // Nothing may be left inside the folder either, such as a temporary file moved into it.
  EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  // The parent folders do not exist here. Only the result is checked, since the error still holds
  // the text of the first refusal.
  EXPECT_FALSE(CaseDocument().Save_As(dir.filePath(QStringLiteral("нет/такой/папки.docx")), &error));
}

// Runs the probe where the target's folder is a small tmpfs of its own (in a private mount
// namespace): `mode` "full" gives it 64 KB and a document of several hundred, "ro" makes it
// read-only after the older file was written. Prints the folder's listing and the older file's
// bytes after the probe's exit status.
struct ProbeResult {
  // True only when the script itself ended with 0. A probe that fails does not clear it, as its
  // status is part of the output; so a machine that cannot mount is told from a save that failed.
  bool ran = false;
  int status = -1;
  QString output;
};

ProbeResult ProbeInSmallFolder(const QString& mode) {
  // Under "set -e" a failed mount ends the script with an error, which the test takes as a reason
  // to skip; "set +e" follows because the probe is meant to fail. The 2000 paragraphs of 100
  // letters drawn from 64 need about 150,000 bytes even at six bits a letter, well over the 65,536
  // of the disk.
  const QString script = QStringLiteral(
      "set -e; d=$(mktemp -d); mount -t tmpfs -o size=64k none \"$d\"; printf 'older file' > "
      "\"$d/Catalog.docx\";"
      "if [ \"$1\" = ro ]; then mount -o remount,ro \"$d\"; fi;"
      "set +e; \"$2\" \"$d/Catalog.docx\" 2000 2>/dev/null; s=$?;"
      "echo \"status=$s\"; ls -A \"$d\"; cat \"$d/Catalog.docx\"; echo; umount \"$d\"; rmdir \"$d\"");
  QProcess p;
  // The private propagation keeps the mounts out of the rest of the system. The "sh" after the
  // script becomes $0, so the mode is $1 and the probe $2.
  p.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                      QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                      script, QStringLiteral("sh"), mode, QStringLiteral(WORD_SAVE_PROBE)});
  ProbeResult r;
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return r;
  r.ran = true;
  r.output = QString::fromUtf8(p.readAllStandardOutput());
  return r;
}

TEST(Word_Document, AFullOrReadOnlyFolderKeepsTheOlderFile) {
  for (const QString& mode : {QStringLiteral("full"), QStringLiteral("ro")}) {
    const ProbeResult r = ProbeInSmallFolder(mode);
    if (!r.ran)
      GTEST_SKIP()
          << "cannot mount a tmpfs in a private mount namespace here (needs root or user namespaces)";
    // One comparison checks three things: the save failed with status 1, the listing shows no file
    // beside the target, and the older bytes are intact. The last line end comes from the script's
    // echo.
    EXPECT_EQ(r.output, QStringLiteral("status=1\nCatalog.docx\nolder file\n")) << mode.toStdString();
  }
}

}  // namespace
}  // namespace singara
