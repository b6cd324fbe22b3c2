#pragma once
// The popup that exports a whole object (collection, column family, table,
// database, bucket) to a JSON document file: the file, how many rows or
// documents (0: all), and which attributes or columns, each listed ticked.
// Its buttons are 0 "Cancel" and 1 "Export"; the window that owns it does the
// export when exportRequested() comes.
#include "common/gui/button_popup.h"

#include <QStringList>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QToolButton;

namespace kelvara {

struct ObjectExportTexts {
    QString header;                                                   // "Export Collection Data To JSON File"
    QString rowsLabel = QStringLiteral("Export Docs\n(0 - Export All)");
    QString attributesLabel = QStringLiteral("Export Only\nAttributes");
    // Lets the user add a name the list lacks ("Add Attribute" with "Add record").
    bool addAttributeRow = true;
    // "Export All Available Attributes": export every attribute, listed or not.
    bool exportAllBox = true;
    QString exportAllLabel = QStringLiteral("Export All Available Attributes");
    bool exportAllChecked = false; // its state when the popup is made
};

class ObjectExportPopup : public gui::ButtonPopup {
    Q_OBJECT
public:
    ObjectExportPopup(QWidget *owner, const ObjectExportTexts &texts);

    // Empties the file and the row count, lists names ticked and shows the popup below anchor.
    void open(QWidget *anchor, const QStringList &names);
    // Asks for the file ("Save JSON File"; ".jsn" added to a name without an extension).
    void chooseFile();
    // Adds the typed name, ticked, unless the list has it (any case).
    void addAttribute();

    QString file() const;
    qint64 rowLimit() const;
    // The ticked names; nothing when every attribute is to go ("Export All Available Attributes").
    std::optional<QStringList> chosenNames() const;

    QLineEdit *fileEdit() const { return eJSONFile_; }
    QDoubleSpinBox *rowsEdit() const { return neJSONRows_; }
    QListWidget *attributeList() const { return lbAttrList_; }
    QLineEdit *attributeEdit() const { return eAddAttr_; }
    QCheckBox *exportAllBox() const { return cbExportAllAttr_; }

signals:
    void exportRequested();

private:
    QLineEdit *eJSONFile_ = nullptr, *eAddAttr_ = nullptr;
    QDoubleSpinBox *neJSONRows_ = nullptr;
    QListWidget *lbAttrList_ = nullptr;
    QCheckBox *cbExportAllAttr_ = nullptr;
};

// Asks where to save a JSON document file; a name typed without an extension gets ".jsn".
std::optional<QString> askJsonSaveFile();
// Asks for a JSON document file to read.
std::optional<QString> askJsonOpenFile();

} // namespace kelvara
