#pragma once
// The "GridFS" page of the MongoDB window: the files stored in the selected
// database, searched by name and paged, stored from local files, removed,
// opened and saved.
#include <QObject>
#include <QString>

class QLineEdit;
class QTableWidget;
class QWidget;

namespace kelvara {

class MongoDBView;

class MongoDBGridFSPage : public QObject {
    Q_OBJECT
public:
    enum class ListSender { Fresh, NextPage, Last };
    explicit MongoDBGridFSPage(MongoDBView *view);

    QWidget *page() const { return tsGridFS_; }
    QTableWidget *grid() const { return tlGridFS_; }
    QLineEdit *searchEdit() const { return eSearch_; }
    // Rows to skip when the list is read again (0 for a fresh list).
    int skip() const { return skip_; }

    void open();
    void close();
    void list(ListSender sender = ListSender::Fresh);
    void find();
    void clearFilter();
    void firstPage();
    void previousPage();
    void nextPage();
    void lastPage();
    void addFiles();
    void removeSelected();
    void openFile();
    void saveFile();

private:
    bool databaseSelected() const;
    std::string database() const;
    int visibleRows() const;
    void focusRow(int row);
    // Writes a stored file (to the working folder when target is empty) off the
    // GUI thread, then offers to open it; the written path, empty when it failed
    // or was cancelled.
    QString download(const QString &name, const QString &target, const QString &oid);

    MongoDBView *view_;
    QWidget *tsGridFS_ = nullptr;
    QTableWidget *tlGridFS_ = nullptr;
    QLineEdit *eSearch_ = nullptr;
    int skip_ = 0;
};

} // namespace kelvara
