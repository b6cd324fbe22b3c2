#pragma once
// The hidden page on which a browser copies its object (a database, a
// bucket) into an object of another registered database of its kind: the
// source, the target connection and the target object, the attributes to
// copy ("Copy?" ticked), "Start data copy" and "Cancel".  The browser fills
// the lists, checks the choice and runs the copy; the page only holds them.
#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kelvara {

class ViewWindow;

struct CopyPageTexts {
    QString tabCaption;          // "Copy Database Data"
    QString targetObjectLabel;   // "Target Database"
    QString attributeCaption = QStringLiteral("Document Attribute");
};

class CopyPage : public QWidget {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColCopy };
    // Adds itself to the window's pages as a hidden tab.
    CopyPage(ViewWindow *window, const CopyPageTexts &texts);

    // A field of the browser's own after the target lists (a target password).
    void addTargetField(const QString &label, QWidget *field);
    // Empties both target lists and the attributes.
    void reset();
    void setSource(const QString &text);
    // Registered databases by name, each with its configuration text; none chosen.
    void setTargetConnections(const std::vector<std::pair<QString, QString>> &connections);
    // The chosen connection's objects; none chosen.
    void setTargetObjects(const QStringList &names);
    // One row per attribute, each ticked.
    void setAttributes(const QStringList &names);
    // Shows the page and makes it the active one; closes it and shows "View Data".
    void showPage();
    void closePage();

    int targetConnection() const;
    QString targetConfig() const;
    QString targetObject() const;
    bool anyAttributeChosen() const;
    // The attributes whose "Copy?" is not ticked.
    QStringList droppedAttributes() const;

    QLabel *sourceLabel() const { return lSrcCopy_; }
    QComboBox *targetConnections() const { return cbTargetConn_; }
    QComboBox *targetObjects() const { return cbTargetDB_; }
    QTableWidget *attributes() const { return tlCopy_; }
    QPushButton *startButton() const { return bStartCopy_; }
    QPushButton *cancelButton() const { return bCancelCopy_; }

signals:
    void targetConnectionChosen();
    void startRequested();

private:
    ViewWindow *window_;
    QLabel *lSrcCopy_ = nullptr;
    QComboBox *cbTargetConn_ = nullptr, *cbTargetDB_ = nullptr;
    QPushButton *bStartCopy_ = nullptr, *bCancelCopy_ = nullptr;
    QTableWidget *tlCopy_ = nullptr;
};

} // namespace kelvara
