#pragma once
// The "Copy Collection Data" page of the MongoDB window: the target among the
// registered MongoDB databases, its database and collection, the attributes
// to copy, and the copy itself.
#include <QObject>
#include <QStringList>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kelvara {

class MongoDBView;

class MongoDBCopyPage : public QObject {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColCopy };
    explicit MongoDBCopyPage(MongoDBView *view);

    QWidget *page() const { return tsCopy_; }
    // Prepares the page for the selected collection and shows it; the page
    // stays hidden when no database or collection is selected.
    void open();
    // Lists the chosen target connection's databases (and empties the collections).
    void targetConnChanged();
    // Lists the chosen target database's collections.
    void targetDBChanged();
    // Checks the attribute choice and hands the copy to the window.
    bool startCopy();

    // Names of the attributes left out of the copy: an unticked row, unless an
    // earlier row has the same name in another case (that row decides).
    QStringList droppedAttributes() const;

private:
    MongoDBView *view_;
    QWidget *tsCopy_ = nullptr;
    QLabel *lSrcCopy_ = nullptr;
    QComboBox *cbTargetConn_ = nullptr, *cbTargetDB_ = nullptr, *cbTargetCollection_ = nullptr;
    QPushButton *bStartCopy_ = nullptr, *bCancelCopy_ = nullptr;
    QTableWidget *tlCopy_ = nullptr;
    // Whether the chosen target server lists its collections the 3.0 way; read
    // at the first database choice of a target connection.
    std::optional<bool> targetCompatible30_;
};

} // namespace kelvara
