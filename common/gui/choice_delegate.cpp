#include "common/gui/choice_delegate.h"

#include <QComboBox>
#include <QLineEdit>

namespace kelvara::gui {

ChoiceDelegate::ChoiceDelegate(Choices choices, bool editable, const QString &editorName, QObject *parent)
    : QStyledItemDelegate(parent), choices_(std::move(choices)), editable_(editable), editorName_(editorName)
{
}

QWidget *ChoiceDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    auto *box = new QComboBox(parent);
    box->setObjectName(editorName_);
    box->setEditable(editable_);
    box->addItems(choices_ ? choices_(index) : QStringList());
    // The choice is written when the list closes, not only when the cell is left.
    connect(box, &QComboBox::activated, this, [this, box] { emit const_cast<ChoiceDelegate *>(this)->commitData(box); });
    return box;
}

void ChoiceDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *box = static_cast<QComboBox *>(editor);
    const QString current = index.data(Qt::EditRole).toString();
    const int at = box->findText(current, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (at >= 0) box->setCurrentIndex(at);
    else if (editable_) box->setEditText(current);
    else box->setCurrentIndex(-1);
}

void ChoiceDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *box = static_cast<QComboBox *>(editor);
    // A fixed list never writes a text that is not one of its choices.
    if (!editable_ && box->currentIndex() < 0) return;
    model->setData(index, box->currentText(), Qt::EditRole);
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("passwordEditor"));
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

void PasswordDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    static_cast<QLineEdit *>(editor)->setText(index.data(Qt::UserRole).toString());
}

void PasswordDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    const QString typed = static_cast<QLineEdit *>(editor)->text();
    // Both roles in one change, so a listener never sees the stars without the password.
    model->setItemData(index, {{Qt::EditRole, QString(typed.size(), QLatin1Char('*'))}, {Qt::UserRole, typed}});
}

} // namespace kelvara::gui
