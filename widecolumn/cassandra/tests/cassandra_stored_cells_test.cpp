// A loaded cell keeps its stored bytes only when its shown text would not
// write them back.  Timestamps skip the parse of a text their bytes gave; in
// every locale the decision must be the one a full encode of the text gives,
// both for a row just loaded and for a cell shown as the user typed it.
#include "common/cassandra/cql_values.h"
#include "widecolumn/cassandra/cassandra_stored_cells.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

struct DefaultLocale {
    explicit DefaultLocale(const QLocale &l) : saved(QLocale()) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(saved); }
    QLocale saved;
};

qint64 msOf(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch();
}

} // namespace

TEST(CassStoredCellsTimestamps, KeptExactlyWhenTheShownTextWouldNotWriteTheBytesBack)
{
    const qint64 values[] = {0,
                             1,
                             -1,
                             msOf(2024, 3, 9, 14, 5, 6, 7),
                             msOf(2024, 3, 9, 0, 0, 0, 0),
                             msOf(1999, 12, 31, 23, 59, 59, 999),
                             msOf(1000, 1, 1, 0, 0, 0, 1),
                             msOf(999, 12, 31, 23, 59, 59, 0),
                             msOf(9999, 12, 31, 23, 59, 59, 999),
                             msOf(10000, 1, 1, 0, 0, 0, 0),
                             msOf(-44, 3, 15, 12, 0, 0, 0),
                             std::numeric_limits<qint64>::max(),
                             std::numeric_limits<qint64>::min()};
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Japanese, QLocale::Japan),      QLocale(QLocale::Arabic, QLocale::Egypt),
                               QLocale(QLocale::Finnish, QLocale::Finland),     QLocale::c()};
    const TextEncoding utf8;
    for (const QLocale &locale : locales) {
        DefaultLocale scope(locale);
        CassStoredCells stored;
        std::vector<char> rows(std::size(values) * 2);
        size_t kept = 0;
        for (size_t i = 0; i < std::size(values); ++i) {
            const std::string bytes = cqlTimestampToBytes(values[i]);
            // As loaded: the text the bytes give.  As typed: an ISO text of the same instant.
            const QVariant shownTexts[] = {
                QVariant(cqlTimestampToStr(bytes)),
                QVariant(QDateTime::fromMSecsSinceEpoch(values[i], QTimeZone::utc()).toString(Qt::ISODateWithMs))};
            for (size_t k = 0; k < 2; ++k) {
                const auto *row = reinterpret_cast<const gui::GridRow *>(&rows[i * 2 + k]);
                bool lossy = true;
                try {
                    lossy = cassEncodeCell(shownTexts[k], QStringLiteral("timestamp"), utf8, 4) != bytes;
                } catch (const std::exception &) {
                }
                if (k == 0) stored.keepLoaded(row, 3, QStringLiteral("timestamp"), bytes, shownTexts[k]);
                else stored.keepIfLossy(row, 3, QStringLiteral("timestamp"), bytes, shownTexts[k]);
                const std::string *found = stored.find(row, 3, shownTexts[k]);
                EXPECT_EQ(found != nullptr, lossy) << locale.name().toStdString() << " " << values[i] << " shown "
                                                   << shownTexts[k].toString().toStdString();
                if (found) {
                    EXPECT_EQ(*found, bytes);
                    ++kept;
                }
            }
        }
        EXPECT_EQ(stored.size(), kept);
        // An ordinary instant shown as loaded writes its bytes back in every locale here.
        const std::string plain = cqlTimestampToBytes(msOf(2024, 3, 9, 14, 5, 6, 7));
        EXPECT_EQ(cassEncodeCell(QVariant(cqlTimestampToStr(plain)), QStringLiteral("timestamp"), utf8, 4), plain)
            << locale.name().toStdString();
    }
}

TEST(CassStoredCellsTimestamps, ACellShownAgainAsLoadedDropsItsKeptBytes)
{
    CassStoredCells stored;
    char key = 0;
    const auto *row = reinterpret_cast<const gui::GridRow *>(&key);
    const std::string bytes = cqlTimestampToBytes(msOf(2020, 1, 2, 3, 4, 5, 6));
    // A text that reads as no time at all cannot write the bytes: they are kept.
    stored.keepIfLossy(row, 1, QStringLiteral("timestamp"), bytes, QVariant(QStringLiteral("not a time")));
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_NE(stored.find(row, 1, QVariant(QStringLiteral("not a time"))), nullptr);
    stored.keepIfLossy(row, 1, QStringLiteral("timestamp"), bytes, QVariant(cqlTimestampToStr(bytes)));
    EXPECT_EQ(stored.size(), 0u);
}
