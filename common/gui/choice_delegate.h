#pragma once
// A cell editor that drops down a list of choices: a fixed list (only a
// choice can be taken) or an editable one (a choice or any typed text).  The
// choices are asked for each time the editor opens, so they can depend on
// the row.
#include <QStyledItemDelegate>
#include <functional>

namespace kelvara::gui {

class ChoiceDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Choices = std::function<QStringList(const QModelIndex &)>;
    ChoiceDelegate(Choices choices, bool editable, const QString &editorName, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &opt, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

private:
    Choices choices_;
    bool editable_;
    QString editorName_;
};

// A cell editor that hides what is typed (passwords).  The typed text is
// kept under Qt::UserRole and the cell shows one "*" per character.
class PasswordDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit PasswordDelegate(QObject *parent) : QStyledItemDelegate(parent) {}
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &opt, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

} // namespace kelvara::gui
