/*
 * Checks helpers for title text, button captions, cell edits and popup placement, and prints a
 * grid and a document to PDF. The printing test goes the whole way round: it writes a real file,
 * has an external tool turn it back into text and searches that text. The popup test takes its
 * coordinates from the screen it runs on, so its expected positions are worked out at run time.
 */
#include "common/gui/grid_export.h"
#include "common/gui/json_viewer.h"
#include "common/gui/window_helpers.h"
#include "grid_fixture.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::gui;

namespace {

// Needs the pdftotext program on the path; the "-" sends its text to standard output. If the
// program cannot be started the result is empty, so the failure shows up in the caller's text
// checks. The wait is limited to 30 seconds.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start("pdftotext", {path, "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(WindowHelpers, HostPortText)
{
    // The port may be a string or a number, and without one the colon goes too. Text that is not
    // JSON, or JSON that is not an object, gives an empty result instead of an error. The space in
    // front is part of the result.
    const struct { const char *config, *text; } cases[] = {
        {R"({"host": "db1", "port": "27017"})", " (db1:27017)"},
        {R"({"host": "db1", "port": 9160})", " (db1:9160)"},
        {R"({"host": "db1"})", " (db1)"},
        {"not json", ""},
        {"[1, 2]", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(getHostPortText(c.config), c.text) << c.config;
}

TEST(WindowHelpers, ButtonsWithIconsLoseTheirCaptions)
{
    QWidget w;
    // The caption of a button with an icon moves to its tool tip, so the wording is not lost;
    // without an icon the caption is all the user has, and it stays.
    auto *withIcon = new QPushButton(QApplication::style()->standardIcon(QStyle::SP_ArrowUp), "Up", &w);
    auto *plain = new QPushButton("OK", &w);
    clearButtonCaptions(&w);
    EXPECT_EQ(withIcon->text(), "");
    EXPECT_EQ(withIcon->toolTip(), "Up");
    EXPECT_EQ(plain->text(), "OK");
}

TEST(WindowHelpers, ABlankCellTextIsRefusedAndTheLastTakenTextComesBack)
{
    QTableWidget grid(1, 1);
    // The grid owns the item once it is set. Its text starts out empty, which is why refusing the
    // first blank edit brings back an empty cell.
    auto *item = new QTableWidgetItem;
    grid.setItem(0, 0, item);
    int changes = 0;
    QObject::connect(&grid, &QTableWidget::itemChanged, [&] { ++changes; });
    // Each edit in turn: whether it is kept and the text the cell then shows.
    const struct { const char *typed; bool kept; const char *shown; } edits[] = {
        {" ", false, ""}, {"carol", true, "carol"}, {"  \t", false, "carol"}, {"dave", true, "dave"}, {"", false, "dave"},
    };
    for (const auto &e : edits) {
        item->setText(e.typed);
        // setText signals a change itself, so the count is cleared after it and catches only what
        // keepNonBlankText causes.
        changes = 0;
        EXPECT_EQ(keepNonBlankText(item), e.kept) << e.typed;
        EXPECT_EQ(item->text(), e.shown) << e.typed;
        EXPECT_EQ(changes, 0) << "the grid does not signal its own correction";
    }
}

TEST(Printing, GridAndDocumentPrintTheirText)
{
    kelvara::test::TempDir dir;
    GridModel grid;
    fixture::loadRows(grid, {"city", "n"}, {{QString::fromUtf8("Malmö"), 3}, {"Oslo", 4}});
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("grid.pdf")));
    ASSERT_TRUE(printGrid(grid, &printer, "travel.cities"));
    const QString gridText = pdfText(QString::fromStdString(dir.file("grid.pdf")));
    // "Page 1" is in neither the cells nor the title, so the printing code has to add it; "Malmö"
    // shows that letters outside ASCII survive the trip.
    for (const char *want : {"travel.cities", "city", "Malmö", "Oslo", "Page 1"})
        EXPECT_TRUE(gridText.contains(QString::fromUtf8(want))) << want;

    JsonViewerDialog viewer(nullptr);
    viewer.setDocument(Json::parse(R"({"printed": "yes"})"));
    QPrinter doc(QPrinter::HighResolution);
    doc.setOutputFormat(QPrinter::PdfFormat);
    doc.setOutputFileName(QString::fromStdString(dir.file("doc.pdf")));
    ASSERT_TRUE(viewer.printTo(&doc));
    EXPECT_TRUE(pdfText(QString::fromStdString(dir.file("doc.pdf"))).contains("\"printed\": \"yes\""));
}

// A popup opens under what opened it, centred on it; above it where there is no
// room below; and never past the screen's edges.
TEST(WindowHelpers, PopupsOpenNextToTheirAnchorAndInsideTheScreen)
{
    QWidget host;
    // The host is laid over the available screen area, so a position inside it can be used as an
    // offset from the screen's corner.
    const QRect screen = host.screen()->availableGeometry();
    host.setGeometry(screen);
    auto *anchor = new QPushButton(QStringLiteral("Find"), &host);
    anchor->resize(80, 24);
    host.show();
    QWidget popup(&host, Qt::Tool | Qt::FramelessWindowHint);
    popup.resize(200, 100);
    struct Case {
        const char *where;
        QPoint anchorAt;   // from the screen's top left; negative counts from the right/bottom
        const char *expect;
    };
    const Case cases[] = {
        {"middle", {300, 200}, "below"},
        {"bottom", {300, -30}, "above"},
        {"right edge", {-85, 200}, "below"},
        {"left edge", {0, 200}, "below"},
    };
    for (const Case &c : cases) {
        // On a screen 1000 wide, -85 becomes 915, and the 80 pixel button ends 5 pixels short of
        // the edge. Zero is not negative, so the left edge case stays at 0.
        const int x = c.anchorAt.x() < 0 ? screen.width() + c.anchorAt.x() : c.anchorAt.x();
        const int y = c.anchorAt.y() < 0 ? screen.height() + c.anchorAt.y() : c.anchorAt.y();
        anchor->move(x, y);
        placeBelow(&popup, anchor);
        // The popup's geometry is in screen coordinates, so the anchor's is mapped to match.
        // QRect::bottom() is the last row inside: an anchor at 200 with height 24 ends at 223, and
        // a popup touching it starts at 224.
        const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        const QRect p = popup.geometry();
        SCOPED_TRACE(c.where);
        EXPECT_TRUE(screen.contains(p)) << p.x() << "," << p.y();
        if (QByteArray(c.expect) == "below")
            EXPECT_EQ(p.top(), a.bottom() + 1);
        else
            EXPECT_EQ(p.bottom(), a.top() - 1);
        // Centred on the anchor unless a screen edge is in the way.
        if (p.left() > screen.left() && p.right() < screen.right()) {
            // One pixel is allowed because center() rounds to whole pixels.
            EXPECT_NEAR(p.center().x(), a.center().x(), 1);
        }
        // This holds for popups pushed in from an edge too: with widths of 200 and 80 the centres
        // may be at most 140 apart, so the two still meet horizontally.
        EXPECT_LE(std::abs(p.center().x() - a.center().x()), p.width() / 2 + a.width() / 2) << "not beside its anchor";
    }
}

} // namespace
