#pragma once
// The "Create Collection" page of the MongoDB window: the first document of a
// new collection designed attribute by attribute in a tree (name and data
// type; collections and nested objects hold child attributes).
#include "mongodb/browser/mongodb_designer.h"

#include <QObject>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace kelvara {

class MongoDBView;

class MongoDBDesignerPage : public QObject {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColType = 1 };

    explicit MongoDBDesignerPage(MongoDBView *view);

    QWidget *page() const { return tsNewCollection_; }
    QTreeWidget *tree() const { return tlNewCollection_; }
    QLineEdit *nameEdit() const { return eNewCollection_; }
    // A tool button of the page by its object name ("bAddAttr", "bCreateCollection", ...).
    QPushButton *button(const QString &objectName) const;

    // Shows the page with an empty name and an empty tree.
    void open();
    void close();
    // Each returns the attribute it made, or nullptr when it made none.
    QTreeWidgetItem *addAttribute();
    QTreeWidgetItem *addNestedAttribute();
    void removeAttribute();
    void clearAttributes();
    void moveUp();
    void moveDown();
    // Creates the collection from the tree; false when refused or failed.
    bool create();

    // The tree as attributes: tree order, children recursively.
    std::vector<DesignedAttribute> attributes() const;

private:
    QTreeWidgetItem *newAttribute(QTreeWidgetItem *parent);
    void move(int by);

    MongoDBView *view_;
    QWidget *tsNewCollection_ = nullptr;
    QLineEdit *eNewCollection_ = nullptr;
    QTreeWidget *tlNewCollection_ = nullptr;
};

} // namespace kelvara
