// Shows the grid, the JSON viewer, the JSON editor and the progress dialog
// with sample data and saves a picture of each into a folder (default /tmp).
#include "common/gui/data_grid.h"
#include "common/gui/json_editor.h"
#include "common/gui/json_viewer.h"
#include "common/gui/progress_dialog.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QLabel>
#include <QTest>
#include <cstdio>

using namespace kelvara::gui;

namespace {

// Draws a small picture in memory, encodes it as PNG and passes the bytes through
// cellValueFromBytes, so the sample cell holds the text form the grid code itself makes of binary
// data.
QString samplePicture()
{
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor(120, 170, 220));
    QPainter p(&img);
    p.setBrush(QColor(240, 200, 40));
    p.drawEllipse(40, 6, 14, 14);
    // Painting has to end before the image is read for encoding.
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return cellValueFromBytes(bytes).toString();
}

// Shows the widget without blocking, then lets events run for a further 50 ms so that layout and
// painting settle before the picture is taken. The widget is still visible on return; hiding or
// closing it is up to the caller.
void save(QWidget *w, const QString &path)
{
    w->show();
    QApplication::processEvents();
    QTest::qWait(50);
    w->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

// The first argument names the output folder, which is created if needed. Models are declared
// before the grids that show them, so on return the grids are destroyed first.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    QDir().mkpath(dir);

    GridModel model;
    for (const char *c : {"_id", "name", "city", "amount", "tags", "photo", "notes"}) model.addColumn(QString::fromUtf8(c));
    model.addStatusColumn();
    const QString pic = samplePicture();
    // Seven values a row, in the order of the addColumn calls above. They mix scripts, fractions,
    // negative numbers and JSON text, and have both null values and an empty string, so the
    // picture shows how these differ.
    const QList<QList<QVariant>> rows = {
        {"5f1a01", QString::fromUtf8("Zoë Ångström"), QString::fromUtf8("Malmö"), 1250.5, "[\"a\", \"b\"]", pic, "first"},
        {"5f1a02", QString::fromUtf8("Иван Петров"), QString::fromUtf8("Москва"), 42, "{\"level\": 3}", QVariant(), "second row"},
        {"5f1a03", QString::fromUtf8("李小龍"), QString::fromUtf8("香港"), -7.25, QVariant(), "&base64;AAECAwQFBgc=", ""},
        {"5f1a04", "Ada Lovelace", "London", 1815, "[1, 2, 3]", QVariant(), "notes with \"quotes\""},
        {"5f1a05", "Grace Hopper", "Arlington", 1906, QVariant(), QVariant(), "compilers"},
    };
    // appendRow returns the new row's number, which backupGridRow takes. Edit tracking is switched
    // on only after the load, so the sample rows are in place before it starts.
    for (const auto &r : rows) backupGridRow(model, model.appendRow(r));
    model.setTrackEdits(true);

    DataGrid grid(&model);
    grid.setShowJsonIcon(true);
    grid.setColAutoWidth(false);
    grid.resize(820, 260);
    // The fixed width must come after the fit to contents, which would otherwise overwrite it.
    // Column 5 is the photo, whose long encoded text would make it very wide.
    grid.resizeColumnsToContents();
    grid.setColumnWidth(5, 70);
    grid.setCurrentIndex(model.index(1, 1));
    save(&grid, dir + QStringLiteral("/kelvara-grid.png"));
    // Row 0 holds the PNG and row 2 a few plain bytes, both in the photo column. The current cell
    // is set before the popup opens on the grid.
    for (const auto &[row, name] : {std::pair{0, "picture"}, std::pair{2, "binary"}}) {
        grid.setCurrentIndex(model.index(row, 5));
        grid.popup()->openFor(&grid, grid.mapToGlobal(QPoint(40, 40)));
        save(grid.popup(), dir + QStringLiteral("/kelvara-popup-%1.png").arg(QLatin1String(name)));
        grid.popup()->close();
    }
    // Row 1, column 4 is the tags cell holding {"level": 3}, a JSON value for the same popup.
    grid.setCurrentIndex(model.index(1, 4));
    grid.popup()->openFor(&grid, grid.mapToGlobal(QPoint(40, 40)));
    save(grid.popup(), dir + QStringLiteral("/kelvara-popup-json.png"));
    grid.popup()->close();

    GridModel hbase;
    const char *cols[][2] = {{"", "row key"}, {"info", "name"}, {"info", "city"}, {"stats", "visits"}, {"stats", "last"}};
    // Each pair is band, then column name; addColumn returns the index that setColumnBand needs.
    // The two "info" columns stand side by side, as do the two "stats" columns.
    for (const auto &c : cols) hbase.setColumnBand(hbase.addColumn(QString::fromLatin1(c[1])), QString::fromLatin1(c[0]));
    // The last value has a fixed 0 in front of r + 1, so the text keeps its form only up to nine
    // rows.
    for (int r = 0; r < 4; ++r)
        backupGridRow(hbase, hbase.appendRow({QStringLiteral("row-%1").arg(r), QStringLiteral("name %1").arg(r),
                                              r % 2 ? "Oslo" : "Lund", r * 7, QStringLiteral("2026-12-0%1").arg(r + 1)}));
    DataGrid bands(&hbase);
    bands.setColAutoWidth(true);
    bands.resize(560, 170);
    save(&bands, dir + QStringLiteral("/kelvara-grid-bands.png"));

    // Row numbers of one to six digits: pages of 100 rows appended up to
    // 100,000, pictured at the top, across 9,999 -> 10,000 and at the end,
    // with elided texts, right-aligned numbers, nulls, binary values and a selection.
    GridModel numbered;
    for (const char *c : {"_id", "name", "amount", "notes"}) numbered.addColumn(QString::fromUtf8(c));
    // 1000 pages of 100 rows give rows 0 to 99,999; page 37, for example, adds 3700 to 3799. Each
    // page has its own beginBulk and endBulk pair, so the model grows in steps as in a paged load.
    for (int page = 0; page < 1000; ++page) {
        numbered.beginBulk();
        // Rows divisible by 3 get a null name and rows divisible by 5 a binary note, so row 15 has
        // both.
        for (int r = page * 100; r < (page + 1) * 100; ++r)
            numbered.appendRow({QStringLiteral("id-%1").arg(r), r % 3 ? QVariant(QStringLiteral("a name long enough to be cut %1").arg(r)) : QVariant(),
                                r * 1.5, r % 5 ? QVariant(QStringLiteral("note")) : QVariant(QStringLiteral("&base64;AAECAwQFBgc="))});
        numbered.endBulk();
    }
    DataGrid numbers(&numbered);
    numbers.setColAutoWidth(false);
    numbers.resize(520, 230);
    // Starting at 9994 puts the step to five digits a few rows below the top. From 99990 only ten
    // rows are left, so the view may reach its end before that row gets to the top.
    for (const auto &[row, name] : {std::pair{0, "top"}, std::pair{9994, "10000"}, std::pair{99990, "end"}}) {
        numbers.scrollTo(numbered.index(row, 0), QAbstractItemView::PositionAtTop);
        // The current cell is set first because moving it can replace the selection. The two rows
        // below it are then added: for 9994 the current row is 9996 and the selected ones are 9997
        // and 9998.
        numbers.setCurrentIndex(numbered.index(row + 2, 1));
        numbers.selectionModel()->select(QItemSelection(numbered.index(row + 3, 0), numbered.index(row + 4, 3)),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        save(&numbers, dir + QStringLiteral("/kelvara-grid-numbers-%1.png").arg(QLatin1String(name)));
    }

    JsonViewerDialog viewer(nullptr);
    viewer.setWindowTitle(QStringLiteral("View/Modify JSON Document"));
    viewer.setDataGrid(&grid);
    // The document is built from a row of the first model, with rowOfView turning view position 0
    // into the model's own row number.
    viewer.setDocument(rowToJsonObject(model, model.rowOfView(0)));
    viewer.setEditingMode(true);
    save(&viewer, dir + QStringLiteral("/kelvara-viewer-text.png"));
    // The same dialog, still open from the first picture, is switched to its tree and taken again.
    viewer.showTreePage();
    save(&viewer, dir + QStringLiteral("/kelvara-viewer-tree.png"));
    viewer.hide();

    JsonEditorDialog editor(nullptr);
    // The three objects differ in their keys on purpose of variety: one has a nested object and an
    // array, one a boolean and one a null, so the editor has to show uneven records together.
    editor.loadJson(Json::parse(R"([{"name":"Zoë","age":31,"address":{"city":"Malmö","zip":"211 20"},"tags":["x","y"]},
                                    {"name":"Ivan","age":45,"active":true},{"name":"Li","nick":null}])"));
    save(&editor, dir + QStringLiteral("/kelvara-editor.png"));
    editor.hide();

    QWidget owner;
    owner.resize(600, 300);
    // Created with new because finish() ends the dialog through a deferred delete, which an object
    // on the stack would not survive. The owner is never shown and only serves as the parent.
    auto *progress = new ProgressDialog(&owner);
    progress->showProgress(37, 100, QStringLiteral("Load Progress :: 37 of 100 documents loaded."));
    save(progress, dir + QStringLiteral("/kelvara-progress.png"));
    progress->finish();
    return 0;
}
