#pragma once
// The cell popup: a drop-down panel that shows a cell's value as text, JSON
// text, a picture or binary data, loads it from and saves it to files and
// opens it with its program.  Grids, the JSON viewer and the JSON editor each
// give it a target that reads and writes their focused cell.
#include "common/gui/picture_cells.h"

#include <QFrame>
#include <QVariant>
#include <functional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace kelvara::gui {

// The focused cell the popup works on.
class CellPopupTarget {
public:
    virtual ~CellPopupTarget() = default;
    virtual bool hasFocusedCell() const = 0;
    virtual QVariant focusedValue() const = 0;
    virtual bool focusedColumnReadOnly() const = 0;
    virtual QString focusedColumnCaption() const { return {}; }
    // False when the grid is read-only (its header panel is disabled).
    virtual bool headerEnabled() const { return true; }
    // Stores the popup's value in the focused cell, with whatever status the grid keeps.
    virtual void writeFocused(const QVariant &v) = 0;
    // After a write: refresh the editor style; repaint when the value is JSON or binary.
    virtual void afterWrite(bool jsonOrBinary) {}
};

class CellPopup : public QFrame {
    Q_OBJECT
public:
    enum class Kind {
        Browser,        // writes only when modified, sets change statuses, honours the header panel
        DocumentStore,  // Browser, with "_id" and "_rev" read-only (CouchDB, Couchbase)
        Viewer,         // writes on every close, no JSON buttons, no modified flag
        Editor          // writes when modified, no header panel, "Edit JSON" on every JSON cell
    };
    enum class Page { Text, Picture, Binary };
    // Binary values larger than this (that are no picture) are not put into
    // the memo as text: it would take seconds to fill and show nothing useful.
    static constexpr qsizetype kMaxMemoBinaryBytes = 1024 * 1024;

    explicit CellPopup(Kind kind, QWidget *parent = nullptr);

    // Opens on the target's focused cell (blobInitPopup) below the given global point.
    void openFor(CellPopupTarget *target, const QPoint &globalPos);
    // Fills the popup without showing it (what openFor does before showing).
    void initFor(CellPopupTarget *target);
    // Writes the value back when needed (blobClosePopup); run by hiding.
    void finish();

    bool modified() const { return modified_; }
    void setModified(bool m) { modified_ = m; }
    Page activePage() const;
    bool pageShown(Page p) const;
    QPlainTextEdit *memo() const { return memo_; }
    QComboBox *fileTypes() const { return fileTypes_; }
    const Picture &picture() const { return picture_; }
    QPushButton *loadButton() const { return bLoad_; }
    QPushButton *saveButton() const { return bSave_; }
    QPushButton *clearButton() const { return bClear_; }
    QPushButton *editJsonButton() const { return bEditJson_; }
    QPushButton *formatJsonButton() const { return bFormatJson_; }
    QSize popupSize() const { return {panelWidth_, panelHeight_}; }

    // Button actions, also run by tests.
    void loadClicked();
    void saveClicked();
    void clearClicked();
    void openBinaryClicked();
    void formatJsonClicked();
    void editJsonClicked();

    // Opens a working file with its program; tests replace it.
    static std::function<bool(const QString &path)> &fileOpener();

signals:
    // "Edit JSON": the owner opens its JSON editor on the memo's text.
    void editJsonRequested(kelvara::gui::CellPopup *popup);

protected:
    void hideEvent(QHideEvent *e) override;

private:
    void showPages(bool text, bool picture, bool binary, Page active);
    void setMemoText(const QString &text);
    void showPicture();
    QVariant computeValue() const;
    void writeNow();

    Kind kind_;
    CellPopupTarget *target_ = nullptr;
    QTabWidget *pages_;
    QWidget *tsText_, *tsPicture_, *tsOther_;
    QPlainTextEdit *memo_;
    QLabel *pict_;
    QComboBox *fileTypes_;
    QWidget *buttonBar_;
    QPushButton *bLoad_, *bSave_, *bEditJson_ = nullptr, *bFormatJson_ = nullptr, *bClear_, *bOpen_;
    Picture picture_;
    bool modified_ = false;
    bool filling_ = false;
    bool open_ = false;
    bool heldOpen_ = false; // while the JSON editor runs
    bool memoUtf8_ = false;
    // Binary data too large for the memo: kept here, the memo only says so.
    bool large_ = false;
    QByteArray largeBytes_;
    void showLargeBinary(const QByteArray &bytes);
    int panelWidth_ = 371, panelHeight_ = 225;
};

} // namespace kelvara::gui
