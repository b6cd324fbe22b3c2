#pragma once
// Reads back the first sheet of an .xlsx workbook (a zip of XML files, opened
// with unzip): the rows under its caption row, each cell by its column's
// caption, with the kind the workbook gives it; and a grid exported to one
// through its "Excel" command.
#include "common/core/prompt.h"
#include "common/gui/data_grid.h"
#include "common/gui/grid_export.h"

#include <QAction>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QMenu>
#include <QXmlStreamReader>

namespace kelvara::test {

struct XlsxCell {
    QString kind;  // "n" a number, "s" a string, "b" a boolean
    QString text;  // the number as written, the string, "1" or "0"
};

inline QString unzipped(const QString &path, const QString &member)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, member});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The column part of a cell reference: "AB" of "AB12".
inline QString xlsxColumnOf(const QString &ref)
{
    QString letters;
    for (const QChar c : ref)
        if (c.isLetter()) letters += c;
    return letters;
}

// The cells of the first sheet by reference ("B2"); empty when the file cannot be read.
inline QMap<QString, XlsxCell> xlsxCells(const QString &path)
{
    QStringList shared;
    QXmlStreamReader strings(unzipped(path, QStringLiteral("xl/sharedStrings.xml")));
    while (!strings.atEnd()) {
        strings.readNext();
        if (strings.isStartElement() && strings.name() == u"si") shared << QString();
        else if (strings.isStartElement() && strings.name() == u"t" && !shared.isEmpty()) shared.last() += strings.readElementText();
    }
    QMap<QString, XlsxCell> cells;
    QXmlStreamReader sheet(unzipped(path, QStringLiteral("xl/worksheets/sheet1.xml")));
    QString ref, type;
    XlsxCell cell;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (sheet.isStartElement() && sheet.name() == u"c") {
            ref = sheet.attributes().value(QStringLiteral("r")).toString();
            type = sheet.attributes().value(QStringLiteral("t")).toString();
            cell = XlsxCell{type.isEmpty() || type == u"n" ? QStringLiteral("n") : type == u"b" ? QStringLiteral("b") : QStringLiteral("s"), {}};
        } else if (sheet.isStartElement() && (sheet.name() == u"v" || sheet.name() == u"t")) {
            const QString v = sheet.readElementText();
            cell.text = type == u"s" ? shared.value(v.toInt()) : v;
        } else if (sheet.isEndElement() && sheet.name() == u"c") {
            cells[ref] = cell;
        }
    }
    return cells;
}

// Rows 2 and on of the sheet, each as caption -> cell; cells the sheet does not hold are absent.
inline QList<QMap<QString, XlsxCell>> readXlsxRows(const QString &path)
{
    QMap<int, QMap<QString, XlsxCell>> byRow;  // row number -> column letters -> cell
    const QMap<QString, XlsxCell> cells = xlsxCells(path);
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        const QString column = xlsxColumnOf(it.key());
        byRow[QStringView(it.key()).mid(column.size()).toInt()][column] = it.value();
    }
    QList<QMap<QString, XlsxCell>> rows;
    const QMap<QString, XlsxCell> captions = byRow.value(1);
    for (auto r = byRow.cbegin(); r != byRow.cend(); ++r) {
        if (r.key() == 1) continue;
        QMap<QString, XlsxCell> row;
        for (auto c = r->cbegin(); c != r->cend(); ++c) row[captions.value(c.key()).text] = c.value();
        rows << row;
    }
    return rows;
}

// The grid's "Excel" export command run as a user runs it, the file dialog
// answered with path; the rows of the workbook it wrote.
inline QList<QMap<QString, XlsxCell>> exportedXlsxRows(gui::DataGrid *grid, ScriptedPrompt &prompt, const QString &path)
{
    prompt.fileNames.push_back(path);
    for (QAction *a : grid->findChild<gui::GridCommands *>()->menu()->actions())
        if (a->text() == QLatin1String("Excel")) a->trigger();
    return readXlsxRows(path);
}

} // namespace kelvara::test
