/*
 * Checks how a cell's value travels from a grid through the cell editing popup and back, and which
 * icon a value gets. A popup test fills the popup from the view's current cell, acts on its memo
 * or buttons, then ends the edit and looks at the cell and the row's status in the model. Files
 * and messages run through a scripted prompt: names queued beforehand answer the file dialogs, and
 * errors are collected for comparison. The last test needs none of this and calls the icon
 * function directly.
 */
#include "common/core/prompt.h"
#include "common/core/settings.h"
#include "common/gui/cell_popup.h"
#include "common/gui/cell_text.h"
#include "common/gui/data_grid.h"
#include "grid_fixture.h"
#include "tests/support/isolated_user_dirs.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::gui;

namespace {

// Encodes a small one-colour image in memory. Tests call it again to get the expected bytes, so
// the image must stay fixed: the same pixels have to encode to the same bytes each time.
QByteArray pngBytes()
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return bytes;
}

// Member order matters: the view holds a pointer to the grid, so the grid is declared first and
// destroyed last of the two. The isolated user directories come before everything else and so
// outlast the objects that may use them.
class CellPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::loadRows(grid, {"_id", "value"}, {{"1", "ann"}});
        view = std::make_unique<DataGrid>(&grid, CellPopup::Kind::Browser);
        // The popup is handed only the view, so the current index is what picks the cell it edits:
        // row 0, column "value".
        view->setCurrentIndex(grid.index(0, 1));
        // The opener is shared by the whole class, not held per popup. Replacing it records each
        // path instead of starting a program, and returning true reports that the file was opened.
        CellPopup::fileOpener() = [this](const QString &path) {
            opened << path;
            return true;
        };
    }
    // Writes straight to the model and leaves the row status empty, so a later "Changed" comes
    // from the popup and not from the test's own setup.
    void setCell(const QVariant &v) { grid.setValue(grid.rowOfView(0), 1, v); }
    QVariant cell() { return grid.value(grid.rowOfView(0), 1); }
    QString status() { return grid.rowStatus(grid.rowOfView(0)); }
    CellPopup &popup() { return *view->popup(); }

    test::IsolatedUserDirs dirs;
    ScopedScriptedPrompt p;
    kelvara::test::TempDir tmp;
    GridModel grid;
    std::unique_ptr<DataGrid> view;
    QStringList opened;
};

TEST_F(CellPopupTest, TypedTextIsWrittenOnCloseAndMarksTheRowChanged)
{
    QSignalSpy pending(view.get(), &DataGrid::changesPending);
    popup().openFor(view.get(), QPoint(0, 0));
    EXPECT_EQ(popup().memo()->toPlainText(), "ann");
    EXPECT_FALSE(popup().modified()); // filling is no change
    popup().memo()->setPlainText("  anna  ");
    popup().close();
    EXPECT_EQ(cell().toString(), "  anna  "); // as typed: text is never trimmed
    EXPECT_EQ(status(), "Changed");
    EXPECT_EQ(grid.nodeList().size(), 1u);
    EXPECT_GE(pending.count(), 1);
}

// The counterpart of the test above: filling the memo must not count as an edit, or merely looking
// at a cell would queue its row for writing.
TEST_F(CellPopupTest, ClosingWithoutChangeLeavesCellAndStatus)
{
    popup().openFor(view.get(), QPoint(0, 0));
    popup().close();
    EXPECT_EQ(cell().toString(), "ann");
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(grid.nodeList().empty());
}

TEST_F(CellPopupTest, PagesFollowTheKindOfValue)
{
    using Page = CellPopup::Page;
    struct Case {
        const char *name;
        QVariant value;
        bool text, picture, binary;
        Page active;
        bool editJson, memoReadOnly;
        QString memo;
    };
    const QString png = cellValueFromBytes(pngBytes()).toString();
    const QString helloBytes = cellValueFromBytes("hello").toString();
    // The literal is split after \x01 because a hex escape would otherwise swallow the letters
    // "ab". The explicit length 5 is needed since the data begins with a NUL, where a plain C
    // string would end.
    const QString rawBytes = cellValueFromBytes(QByteArray("\x00\x01" "ab" "\x02", 5)).toString();
    const QString controlsOnly = cellValueFromBytes(QByteArray("\x00\x01\x02\x03", 4)).toString();
    // A valid PNG signature followed by 60 filler bytes: it looks like a picture by its start, yet
    // cannot be decoded.
    QByteArray brokenPng("\x89PNG\r\n\x1a\n", 8);
    brokenPng.append(QByteArray(60, '\x01'));
    const QString broken = cellValueFromBytes(brokenPng).toString();
    const Case cases[] = {
        {"empty", QVariant(), true, true, true, Page::Text, true, false, ""},
        {"json", "{\"a\": [1, 2]}", true, false, false, Page::Text, true, false, "{\"a\": [1, 2]}"},
        // An empty memo always offers "Edit JSON" for a new value.
        {"picture", png, false, true, false, Page::Picture, true, false, ""},
        {"binary", rawBytes, false, false, true, Page::Binary, false, true, rawBytes.trimmed()},
        // A picture that does not decode shows as binary data, without a message.
        {"broken picture", broken, false, false, true, Page::Binary, false, true, broken.trimmed()},
        // Only control characters: still binary, never an empty editable text.
        {"control bytes", controlsOnly, false, false, true, Page::Binary, false, true, controlsOnly.trimmed()},
        {"text in binary", helloBytes, true, false, true, Page::Text, false, false, "hello"},
        {"text", "plain", true, false, false, Page::Text, false, false, "plain"},
    };
    // One popup serves every case in turn, so the table also shows that pages, buttons and
    // read-only state are set anew each time and not carried over from the case before.
    for (const Case &c : cases) {
        setCell(c.value);
        popup().initFor(view.get());
        EXPECT_EQ(popup().pageShown(Page::Text), c.text) << c.name;
        EXPECT_EQ(popup().pageShown(Page::Picture), c.picture) << c.name;
        EXPECT_EQ(popup().pageShown(Page::Binary), c.binary) << c.name;
        EXPECT_EQ(popup().activePage(), c.active) << c.name;
        EXPECT_EQ(popup().editJsonButton()->isEnabled(), c.editJson) << c.name;
        EXPECT_EQ(popup().memo()->isReadOnly(), c.memoReadOnly) << c.name;
        EXPECT_EQ(popup().memo()->toPlainText(), QString(c.memo).replace("\r\n", "\n")) << c.name; // the editor keeps LF
        EXPECT_EQ(popup().picture().isEmpty(), c.active != Page::Picture) << c.name;
        // Ends this edit before the next turn replaces the cell's value; nothing was typed, so
        // there is nothing to write.
        popup().finish();
    }
}

TEST_F(CellPopupTest, AfterReadOnlyBinaryAnEditableTextCellIsEditableAgain)
{
    setCell("&base64;AAECAwQ=");
    popup().initFor(view.get());
    popup().finish();
    setCell("text");
    popup().initFor(view.get());
    EXPECT_FALSE(popup().memo()->isReadOnly());
    EXPECT_TRUE(popup().loadButton()->isEnabled());
    EXPECT_TRUE(popup().clearButton()->isEnabled());
}

TEST_F(CellPopupTest, ReadOnlyGridGivesReadOnlyPopup)
{
    // This is the switch that makes the grid read-only here. The cell holds JSON, for which "Edit
    // JSON" is otherwise enabled, so the disabled button below can only come from the grid's
    // state.
    view->setHeaderEnabled(false);
    setCell("{\"a\": 1}");
    popup().initFor(view.get());
    EXPECT_TRUE(popup().memo()->isReadOnly());
    EXPECT_FALSE(popup().editJsonButton()->isEnabled());
    EXPECT_FALSE(popup().loadButton()->isEnabled());
}

// Uses a second view on the same model, differing in its popup kind. The same popup must lock the
// memo for column 0 and unlock it again for column 1.
TEST_F(CellPopupTest, DocumentStoreKeepsIdAndRevReadOnly)
{
    DataGrid couch(&grid, CellPopup::Kind::DocumentStore);
    couch.setCurrentIndex(grid.index(0, 0)); // "_id"
    couch.popup()->initFor(&couch);
    EXPECT_TRUE(couch.popup()->memo()->isReadOnly());
    couch.popup()->finish();
    couch.setCurrentIndex(grid.index(0, 1));
    couch.popup()->initFor(&couch);
    EXPECT_FALSE(couch.popup()->memo()->isReadOnly());
}

TEST_F(CellPopupTest, ClearThenCloseWritesNull)
{
    popup().initFor(view.get());
    popup().clearClicked();
    popup().finish();
    // Clearing has to leave a null, which is a different value from an empty text.
    EXPECT_TRUE(gui::isNullCell(cell()));
    EXPECT_EQ(status(), "Changed");
}

TEST_F(CellPopupTest, LoadOnTheBinaryPageWritesTheFileAtOnce)
{
    setCell("&base64;AAECAwQ=");
    kelvara::test::writeFile(tmp.file("in.bin"), std::string("\x05\x06\x07", 3));
    p.script.fileNames.push_back(QString::fromStdString(tmp.file("in.bin")));
    popup().initFor(view.get());
    popup().loadClicked();
    EXPECT_EQ(cellBytes(cell()), QByteArray("\x05\x06\x07", 3));
    // Nothing is left to write on close, because the load has already stored the bytes. That is
    // why this test looks at the cell without calling finish first.
    EXPECT_FALSE(popup().modified());
    EXPECT_EQ(status(), "Changed");
}

TEST_F(CellPopupTest, LargeBinaryIsKeptAsBytesAndOnlyDescribed)
{
    // One byte over the limit is the smallest size that is described instead of shown.
    QByteArray big(CellPopup::kMaxMemoBinaryBytes + 1, '\0');
    // Spreads values from 0 to 252 over the buffer: index 1 gives 31, index 8 gives 248 and index
    // 9 gives 279 % 253 = 26. As 31 and 253 share no factor, the pattern repeats only after 253
    // bytes, so lost or shifted data would show in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 253);
    setCell(cellValueFromBytes(big));
    popup().initFor(view.get());
    EXPECT_EQ(popup().activePage(), CellPopup::Page::Binary);
    EXPECT_FALSE(popup().pageShown(CellPopup::Page::Text));
    EXPECT_TRUE(popup().memo()->isReadOnly());
    EXPECT_TRUE(popup().memo()->toPlainText().startsWith(
        "Binary data of " + QLocale().toString(big.size()) + " bytes, too large to show here."))
        << popup().memo()->toPlainText().toStdString();
    // Closing unedited must not store the memo's description in place of the data.
    popup().finish();
    EXPECT_EQ(cellBytes(cell()), big);
    EXPECT_EQ(status(), "");

    // A large file loaded on the binary page goes into the cell whole.
    const QByteArray other = big + "tail";
    kelvara::test::writeFile(tmp.file("big.bin"), other.toStdString());
    p.script.fileNames.push_back(QString::fromStdString(tmp.file("big.bin")));
    popup().initFor(view.get());
    popup().loadClicked();
    popup().finish();
    EXPECT_EQ(cellBytes(cell()), other);
    EXPECT_EQ(status(), "Changed");

    // The viewer writes on every close: the bytes, never the description.
    CellPopup viewer(CellPopup::Kind::Viewer);
    viewer.initFor(view.get());
    viewer.finish();
    EXPECT_EQ(cellBytes(cell()), other);
}

TEST_F(CellPopupTest, UnreadableFileGivesAnErrorAndKeepsTheCell)
{
    // Nothing creates this file in the temporary folder, so reading it fails.
    p.script.fileNames.push_back(QString::fromStdString(tmp.file("missing.txt")));
    popup().initFor(view.get());
    popup().loadClicked();
    ASSERT_EQ(p.script.errors().size(), 1);
    EXPECT_TRUE(p.script.errors()[0].startsWith("Unable to read file"));
    popup().finish();
    EXPECT_EQ(cell().toString(), "ann");
    EXPECT_EQ(status(), "");
}

TEST_F(CellPopupTest, LoadPictureThatDoesNotDecodeIsRefused)
{
    // A picture in the cell makes the picture page active, and there a loaded file has to decode
    // as an image.
    setCell(cellValueFromBytes(pngBytes()));
    kelvara::test::writeFile(tmp.file("bad.png"), "not a picture at all, just some words for the test");
    p.script.fileNames.push_back(QString::fromStdString(tmp.file("bad.png")));
    popup().initFor(view.get());
    popup().loadClicked();
    EXPECT_EQ(p.script.errors(), QStringList{"Invalid image type"});
    EXPECT_EQ(cellBytes(cell()), pngBytes());
}

TEST_F(CellPopupTest, SaveWritesTheCellBytes)
{
    setCell("&base64;AAECAwQ=");
    p.script.fileNames.push_back(QString::fromStdString(tmp.file("out.bin")));
    popup().initFor(view.get());
    popup().saveClicked();
    EXPECT_EQ(QByteArray::fromStdString(kelvara::test::readFile(tmp.file("out.bin"))), QByteArray("\0\1\2\3\4", 5));
    EXPECT_TRUE(p.script.errors().isEmpty());
}

TEST_F(CellPopupTest, OpenNeedsAFileTypeThenUsesTheNextFreeWorkingFile)
{
    setCell("&base64;AAECAwQ=");
    popup().initFor(view.get());
    // An empty type must stop the call before any file reaches the opener.
    popup().fileTypes()->setEditText("");
    popup().openBinaryClicked();
    EXPECT_EQ(p.script.errors(), QStringList{"Please specify binary data type."});
    EXPECT_TRUE(opened.isEmpty());

    // data1.bin cannot be removed (a folder stands there), so data2.bin is used.
    const QString data = getAppDataDir() + "data/";
    // The inner folder keeps data1.bin from being empty, so it cannot be removed as an empty
    // folder either. Creating the path also creates the data folder.
    QDir().mkpath(data + "data1.bin/held");
    popup().fileTypes()->setEditText("BIN (application/octet-stream)");
    popup().openBinaryClicked();
    // Comparing the whole list also proves that the first, refused call opened nothing.
    ASSERT_EQ(opened, QStringList{data + "data2.bin"});
    QFile f(opened[0]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("\0\1\2\3\4", 5));
}

TEST_F(CellPopupTest, FormatJson)
{
    popup().initFor(view.get());
    popup().memo()->setPlainText("{\"a\":1,\"b\":[true]}");
    // Setting the text marked the popup as modified. Resetting the flag lets the check below prove
    // that formatting marks it by itself.
    popup().setModified(false);
    popup().formatJsonClicked();
    EXPECT_EQ(popup().memo()->toPlainText(), "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}");
    EXPECT_TRUE(popup().modified());
    popup().memo()->setPlainText("{oops");
    popup().formatJsonClicked();
    EXPECT_EQ(p.script.errors(), QStringList{"Invalid JSON document."});
}

TEST_F(CellPopupTest, EditJsonAsksTheOwner)
{
    QSignalSpy spy(&popup(), &CellPopup::editJsonRequested);
    setCell("[1]");
    popup().initFor(view.get());
    popup().editJsonButton()->click();
    EXPECT_EQ(spy.count(), 1);
}

TEST(CellIcons, IconFollowsTheValue)
{
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    // The same JSON text appears with showJson on and off: the flag decides whether JSON gets its
    // icon, while binary and picture cells get theirs even when it is off.
    const struct { const char *name; QVariant v; bool showJson; CellIcon icon; } cases[] = {
        {"null", QVariant(), true, CellIcon::None},
        {"json shown", "{\"a\":1}", true, CellIcon::Json},
        {"json as text", "{\"a\":1}", false, CellIcon::None},
        {"binary", "&base64;AAECAwQ=", true, CellIcon::Binary},
        {"control character", QString("a\x01" "b"), false, CellIcon::None},  // text, not binary
        {"picture", cellValueFromBytes(png), false, CellIcon::Picture},
        {"text", "hello", true, CellIcon::None},
        {"json on several lines", "{\n  \"a\": 1\n}", true, CellIcon::Json},
        {"a number", 42, true, CellIcon::None},
        {"marker inside a text", "see &base64;AAECAwQ=", true, CellIcon::None},
        {"marker in capitals", "&BASE64;AAECAwQ=", false, CellIcon::Binary},
    };
    for (const auto &c : cases) {
        // Both overloads must agree. The JSON on several lines is the telling case for the second
        // one, since its shown text has separators where the value has line feeds.
        EXPECT_EQ(cellIconFor(c.v, c.showJson), c.icon) << c.name;
        // As a painted cell asks: with the text the view shows, its line breaks as line separators.
        EXPECT_EQ(cellIconFor(c.v, gui::cellText(c.v).replace(QLatin1Char('\n'), QChar::LineSeparator), c.showJson), c.icon) << c.name;
    }
}

} // namespace
