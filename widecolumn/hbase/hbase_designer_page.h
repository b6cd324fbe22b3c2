#pragma once
// The "Create Table" page of the HBase window: a table name and its column
// families, each with its settings, edited in the controls above the
// "Column Families List" or in the list's own cells.
#include "widecolumn/hbase/hbase_tables.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kelvara::hbase {

class HBaseDesignerPage : public QWidget {
    Q_OBJECT
public:
    // The list's columns.
    enum Column { ColName, ColMaxVersions, ColCompression, ColInMemory, ColTimeToLive, ColBloomFilter, ColBlockCache };

    explicit HBaseDesignerPage(QWidget *parent = nullptr);

    // Called by "Apply column family changes" with the trimmed table name and
    // the families; true when the table was made (the page is then closed by the caller).
    std::function<bool(const QString &table, const std::vector<HBaseFamilySettings> &families)> onCreate;
    // Called by "Cancel changes".
    std::function<void()> onCancel;

    // Every control at its default and an empty family list.
    void reset();
    // "Add column to column family.": adds the controls' family, or updates the
    // row of the same name in any case; false after "Column family name is not provided.".
    bool addFamily();
    // "Remove column from column family.": the focused row.
    void removeFamily();
    // "Clear column family columns.": asks first when the list is not empty.
    void clearFamilies();
    // "Apply column family changes": checks, then onCreate.
    bool apply();
    void cancel();

    const HBaseFamilyList &families() const { return families_; }
    // The controls show the settings of a family (as selecting its row does).
    void showFamily(const HBaseFamilySettings &s);
    HBaseFamilySettings controlsFamily() const;

    QLineEdit *tableNameEdit() const { return eTableName_; }
    QLineEdit *familyNameEdit() const { return colName_; }
    QDoubleSpinBox *maxVersionsEdit() const { return seMaxVersions_; }
    QComboBox *compressionBox() const { return cbCompression_; }
    QCheckBox *inMemoryBox() const { return cbInMemory_; }
    QDoubleSpinBox *timeToLiveEdit() const { return seTimeToLive_; }
    QComboBox *bloomFilterBox() const { return cbBloomFilterType_; }
    QCheckBox *blockCacheBox() const { return cbBlockCacheEnabled_; }
    QTableWidget *familyList() const { return tlCols_; }
    // A button of the page by its object name ("bDSAdd", "bDSDel", "bDSClear", "bCFApply", "bCFCancel").
    QPushButton *button(const QString &objectName) const;

private:
    void refreshList(int focusRow);
    void cellEdited(int row, int column);
    void rowFocused();

    HBaseFamilyList families_;
    QLineEdit *eTableName_ = nullptr;
    QLineEdit *colName_ = nullptr;
    QDoubleSpinBox *seMaxVersions_ = nullptr;
    QComboBox *cbCompression_ = nullptr;
    QCheckBox *cbInMemory_ = nullptr;
    QDoubleSpinBox *seTimeToLive_ = nullptr;
    QComboBox *cbBloomFilterType_ = nullptr;
    QCheckBox *cbBlockCacheEnabled_ = nullptr;
    QTableWidget *tlCols_ = nullptr;
    bool filling_ = false;
};

} // namespace kelvara::hbase
