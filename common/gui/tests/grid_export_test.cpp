/*
 * Writes one small grid through the text, HTML, XML, Excel, PDF and clipboard exporters and reads
 * the results back, with a file read, an XML reader or the tools unzip, pdftotext and pdfinfo. The
 * fixture loads three rows and deletes the last, so a test starts with two shown rows and a
 * temporary directory. Later tests look at file modes, a missing folder, cancelling through the
 * progress callback, and commands that take file names from a scripted prompt. The tools have to
 * be installed: a missing one gives empty output, which fails the content checks.
 */
#include "common/core/prompt.h"
#include "common/gui/cell_text.h"
#include "common/gui/data_grid.h"
#include "common/gui/grid_export.h"
#include "grid_fixture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kelvara;
using namespace kelvara::gui;

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Starts the tool without a shell, so paths need no quoting, and returns its standard output. A
// tool that cannot start or runs past 30 seconds gives an empty string; the exit code is not
// looked at.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Unicode text, numbers, an empty cell and a binary cell, plus a deleted row
// (hidden) that no export may show.
class GridExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::loadRows(grid, {"name", "amount", "note", "blob"},
                       {{QString::fromUtf8("Zoë Ångström"), 1250.5, QVariant(), "&base64;AAECAwQ="},
                        {QString::fromUtf8("Иван Петров"), 42, QString::fromUtf8("tab\there"), QVariant()},
                        {"deleted row", 1, "x", QVariant()}});
        // The row is hidden, not gone: it is still a node of the grid, so an exporter that walked
        // nodes instead of shown rows would write it.
        grid.markDeleted(grid.rowOfView(2));
    }
    QString path(const char *name) { return QString::fromStdString(dir.file(name)); }
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    QStringList leftovers()
    {
        return QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Takes the expected text of 1250.5 from the grid's own formatter, so the tests set no number
    // format themselves.
    QString amountText() { return gui::cellText(grid.value(grid.rowOfView(0), 1)); }
    GridModel grid;
    kelvara::test::TempDir dir;
};

// A null leaves nothing between its tabs, and a cell that holds a tab itself is put in double
// quotes so that the columns still count out.
TEST_F(GridExport, TextHoldsCaptionsAndVisibleRows)
{
    const ExportResult r = exportText(grid, path("g.txt"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Skipping empty parts drops the piece after the last line end. No real line is lost, as even
    // null cells leave their tabs.
    const QStringList lines = readText(path("g.txt")).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "name\tamount\tnote\tblob");
    EXPECT_EQ(lines[1], QString::fromUtf8("Zoë Ångström\t") + amountText() + "\t\t&base64;AAECAwQ=");
    EXPECT_EQ(lines[2], QString::fromUtf8("Иван Петров\t42\t\"tab\there\"\t"));
}

TEST_F(GridExport, HtmlHoldsEscapedCells)
{
    ASSERT_TRUE(exportHtml(grid, path("g.html"), "db.coll").ok);
    const QString html = readText(path("g.html"));
    EXPECT_TRUE(html.contains("<meta charset=\"utf-8\">"));
    EXPECT_TRUE(html.contains("<title>db.coll</title>"));
    EXPECT_TRUE(html.contains(QString::fromUtf8("<td>Zoë Ångström</td>")));
    EXPECT_TRUE(html.contains("<td class=\"n\">42</td>"));
    // Unescaped, the ampersand would make a browser read the start of the cell as an entity.
    EXPECT_TRUE(html.contains("<td>&amp;base64;AAECAwQ=</td>"));
    EXPECT_FALSE(html.contains("deleted row"));
}

// Parses the file, so white space and attribute order are free to change. A row element opens a
// new map and the cells after it fill that map, which is why a cell has to stand inside a row.
TEST_F(GridExport, XmlReadsBackCellByCell)
{
    ASSERT_TRUE(exportXml(grid, path("g.xml")).ok);
    QFile f(path("g.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList columns;
    QList<QMap<QString, QString>> rows;
    QStringList nulls;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"column") columns << xml.readElementText();
        else if (xml.name() == u"row") rows.append(QMap<QString, QString>());
        else if (xml.name() == u"cell") {
            // The attributes are read before readElementText, which moves the reader off the start
            // tag.
            const QString col = xml.attributes().value("column").toString();
            if (xml.attributes().value("null") == u"true") nulls << col;
            rows.last()[col] = xml.readElementText();
        }
    }
    // A malformed file ends the loop as well, because atEnd is also true after an error.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(columns, (QStringList{"name", "amount", "note", "blob"}));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]["name"], QString::fromUtf8("Zoë Ångström"));
    EXPECT_EQ(rows[0]["blob"], "&base64;AAECAwQ=");
    EXPECT_EQ(rows[1]["note"], "tab\there");
    // In document order: the note of the first row, then the blob of the second.
    EXPECT_EQ(nulls, (QStringList{"note", "blob"}));
}

// An xlsx file is a zip archive that keeps texts in a shared strings part and numbers in the sheet
// itself, so the two are looked for in different places.
TEST_F(GridExport, ExcelSheetHoldsStringsAndNumbers)
{
    const ExportResult r = exportExcel(grid, path("g.xlsx"));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QString strings = run("unzip", {"-p", path("g.xlsx"), "xl/sharedStrings.xml"});
    const QString sheet = run("unzip", {"-p", path("g.xlsx"), "xl/worksheets/sheet1.xml"});
    EXPECT_TRUE(strings.contains(QString::fromUtf8("Zoë Ångström")));
    EXPECT_TRUE(strings.contains(QString::fromUtf8("Иван Петров")));
    EXPECT_TRUE(strings.contains("&amp;base64;AAECAwQ="));
    EXPECT_FALSE(strings.contains("deleted row"));
    EXPECT_TRUE(sheet.contains("<v>1250.5</v>"));
    EXPECT_TRUE(sheet.contains("<v>42</v>"));
    // Sheet row 1 holds the captions, so C2 is the note of the first data row, a null.
    EXPECT_FALSE(sheet.contains("r=\"C2\"")); // the empty cell is not written
    EXPECT_TRUE(leftovers() == QStringList{"g.xlsx"});
}

// An Excel cell holds at most 32767 characters. Going over that is still a successful export, with
// the limit named in the warning.
TEST_F(GridExport, ExcelCutsOverlongTextAndSaysSo)
{
    GridModel big;
    fixture::loadRows(big, {"t"}, {{QString(40000, 'a')}});
    const ExportResult r = exportExcel(big, path("big.xlsx"));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.warning.contains("32767"));
}

TEST_F(GridExport, PdfTextIsFoundByPdftotext)
{
    const ExportResult r = exportPdf(grid, path("g.pdf"), "shop.orders");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QString text = run("pdftotext", {"-layout", path("g.pdf"), "-"});
    ASSERT_FALSE(text.isEmpty()) << "pdftotext (poppler-utils) is needed";
    // The PDF shows the binary cell as its size, where the text, HTML, XML and Excel files carry
    // the encoded text.
    for (const QString &want : {QString("shop.orders"), QString("name"), QString::fromUtf8("Zoë Ångström"),
                                QString::fromUtf8("Иван Петров"), amountText(), QString("Binary data (5 bytes)")})
        EXPECT_TRUE(text.contains(want)) << want.toStdString() << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("deleted row"));
}

// Every export is a new file like any other: the mode the umask gives, or the
// mode of the file it replaces.
TEST_F(GridExport, FilesGetTheUsersNormalMode)
{
    using Writer = std::function<ExportResult(const QString &)>;
    const std::vector<std::pair<const char *, Writer>> writers = {
        {"g.txt", [&](const QString &p) { return exportText(grid, p); }},
        {"g.html", [&](const QString &p) { return exportHtml(grid, p); }},
        {"g.xml", [&](const QString &p) { return exportXml(grid, p); }},
        {"g.xlsx", [&](const QString &p) { return exportExcel(grid, p); }},
        {"g.pdf", [&](const QString &p) { return exportPdf(grid, p); }},
    };
    // The mask drops the file type bits. A file that cannot be looked up gives 0, which matches
    // neither expected mode.
    auto modeOf = [](const QString &p) {
        struct stat st {};
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // With the usual creation mode 0666 the mask 027 leaves 0666 & ~027 = 0640. The umask belongs
    // to the whole process, so the old one is kept to be put back after the loop.
    const mode_t oldMask = ::umask(027);
    for (const auto &[name, write] : writers) {
        ASSERT_TRUE(write(path(name)).ok) << name;
        EXPECT_EQ(modeOf(path(name)), 0640u) << name << " is new";
        ::chmod(QFile::encodeName(path(name)).constData(), 0604);
        // The umask could not give 0604, because it takes the read right from others. Seeing that
        // mode after the second export shows that it came from the replaced file.
        ASSERT_TRUE(write(path(name)).ok) << name;
        EXPECT_EQ(modeOf(path(name)), 0604u) << name << " replaced keeps its mode";
    }
    ::umask(oldMask);
}

// Columns take the width their content needs: short ones whole on one line,
// long texts wrapped between words, the page turned when the table is wide.
TEST_F(GridExport, PdfColumnsFitTheirContentAndWrapBetweenWords)
{
    auto sentence = [](int i, int words) {
        QStringList w;
        for (int k = 0; k < words; ++k) w << QStringLiteral("word%1x%2").arg(i).arg(k);
        return w.join(' ');
    };
    // Three columns of short cells fit an upright A4 page. Nine columns, eight of them with 14
    // words a cell, need the page turned, so width and height change places.
    struct Case {
        const char *what;
        int columns;
        int wordsPerCell;
        const char *pageSize; // pdfinfo's "Page size" in points
    } cases[] = {
        {"narrow table", 3, 3, "595 x 842 pts (A4)"},
        {"wide table", 9, 14, "842 x 595 pts (A4)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GridModel g;
        QStringList captions{"customer"};
        for (int k = 1; k < c.columns; ++k) captions << QStringLiteral("text%1").arg(k);
        QList<QList<QVariant>> rows;
        for (int i = 0; i < 12; ++i) {
            QList<QVariant> row{QStringLiteral("Customer %1").arg(i)};
            for (int k = 1; k < c.columns; ++k) row.push_back(sentence(i, c.wordsPerCell));
            rows.push_back(row);
        }
        fixture::loadRows(g, captions, rows);
        const QString file = path("fit.pdf");
        ASSERT_TRUE(exportPdf(g, file, "shop.customers").ok);
        EXPECT_TRUE(run("pdfinfo", {file}).contains(QString::fromLatin1(c.pageSize))) << run("pdfinfo", {file}).toStdString();
        const QString text = run("pdftotext", {"-layout", file, "-"});
        ASSERT_FALSE(text.isEmpty()) << "pdftotext (poppler-utils) is needed";
        for (int i = 0; i < 12; ++i) {
            // The character after the number matters: without it Customer 1 would also be found in
            // Customer 10 and Customer 11.
            EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Customer %1(\\s|$)").arg(i))))
                << "a short cell stays on one line: Customer " << i << "\n" << text.toStdString();
            // A word broken over two lines fails this, as it needs white space or an end of the
            // text on both sides. The same bounds keep word1x1 from matching inside word1x10.
            for (const QString &word : sentence(i, c.wordsPerCell).split(' '))
                EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("(^|\\s)%1(\\s|$)").arg(word))))
                    << "whole word " << word.toStdString();
        }
    }
}

TEST_F(GridExport, UnwritablePlaceGivesAnErrorAndNoFile)
{
    const QString where = path("missing-folder/g.txt");
    using Writer = std::function<ExportResult()>;
    const std::vector<std::pair<const char *, Writer>> writers = {
        {"text", [&] { return exportText(grid, where); }},
        {"html", [&] { return exportHtml(grid, where); }},
        {"xml", [&] { return exportXml(grid, where); }},
        {"excel", [&] { return exportExcel(grid, where); }},
        {"pdf", [&] { return exportPdf(grid, where); }},
    };
    for (const auto &[name, write] : writers) {
        const ExportResult r = write();
        EXPECT_FALSE(r.ok) << name;
        EXPECT_TRUE(r.error.contains("Unable to write file")) << name << r.error.toStdString();
        EXPECT_FALSE(QFile::exists(where)) << name;
    }
}

TEST_F(GridExport, CancelledExportLeavesTheOldFileAndNoTemporary)
{
    using Writer = std::function<ExportResult(const QString &, const ExportProgress &)>;
    const std::vector<std::pair<const char *, Writer>> writers = {
        {"out.txt", [&](const QString &p, const ExportProgress &pr) { return exportText(grid, p, pr); }},
        {"out.html", [&](const QString &p, const ExportProgress &pr) { return exportHtml(grid, p, {}, pr); }},
        {"out.xml", [&](const QString &p, const ExportProgress &pr) { return exportXml(grid, p, pr); }},
        {"out.xlsx", [&](const QString &p, const ExportProgress &pr) { return exportExcel(grid, p, pr); }},
        {"out.pdf", [&](const QString &p, const ExportProgress &pr) { return exportPdf(grid, p, {}, pr); }},
    };
    for (const auto &[name, write] : writers) {
        // The old text shows whether a writer touched its target before the export was complete.
        kelvara::test::writeFile(dir.file(name), "old");
        // The callback answers whether to go on: true while 0 is done, false from 1 on. The export
        // is thus stopped after it has begun, not before.
        const ExportResult r = write(path(name), [](int done, int) { return done < 1; });
        EXPECT_TRUE(r.cancelled) << name;
        EXPECT_EQ(readText(path(name)), "old") << name;
    }
    QStringList files = leftovers();
    files.sort();
    EXPECT_EQ(files, (QStringList{"out.html", "out.pdf", "out.txt", "out.xlsx", "out.xml"}));
}

// The row list limits the rows copied, while the caption line is still written.
TEST_F(GridExport, ClipboardTextOfSelectedRows)
{
    std::vector<GridRow *> second{grid.rowOfView(1)};
    EXPECT_EQ(clipboardText(grid, &second), QString::fromUtf8("name\tamount\tnote\tblob\nИван Петров\t42\t\"tab\there\"\t\n"));
}

// The scripted prompt hands out its file names in the order they were queued, so the text export
// gets the first and the HTML export the second, whose folders do not exist.
TEST_F(GridExport, CommandAsksForTheFileAndReportsFailures)
{
    ScopedScriptedPrompt p;
    QWidget window;
    DataGrid view(&grid, CellPopup::Kind::Browser, &window);
    GridCommands commands(&view, &window);
    p.script.fileNames.push_back(path("chosen"));                   // no extension: ".txt" is added
    p.script.fileNames.push_back(path("nowhere/at/all.html"));
    commands.exportTextFile();
    commands.exportHtmlFile();
    EXPECT_TRUE(QFile::exists(path("chosen.txt")));
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors()[0].startsWith("Unable to write file " + path("nowhere/at/all.html")));
    EXPECT_TRUE(window.isEnabled()); // the long-operation guard gave the window back
}

// The queued name is the probe: a command that asked for a file would have taken it off the list.
TEST_F(GridExport, CommandsDoNothingOnAnEmptyGrid)
{
    ScopedScriptedPrompt p;
    GridModel empty;
    DataGrid view(&empty);
    GridCommands commands(&view, nullptr);
    p.script.fileNames.push_back(path("never.txt"));
    commands.exportTextFile();
    EXPECT_EQ(p.script.fileNames.size(), 1u); // no dialog was shown
}

} // namespace
