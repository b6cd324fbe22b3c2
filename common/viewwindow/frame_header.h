#pragma once
// The header of a view window: a bold caption with the expander; the top
// panel with the browser's selectors, the display row limit and "Refresh";
// the tools panel (shown while expanded) with the browser's buttons and the
// grids' "Row Auto Height" and "Column Auto Width".
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvara {
namespace gui {
class FlowLayout;
}

class FrameHeader : public QWidget {
    Q_OBJECT
public:
    // rowLimitCaption is the label before the row limit.
    explicit FrameHeader(const QString &rowLimitCaption, QWidget *parent = nullptr);

    gui::FlowLayout *selectorRow() const { return selectorRow_; }
    gui::FlowLayout *toolsRow() const { return toolsRow_; }
    QWidget *top() const { return top_; }
    QWidget *tools() const { return tools_; }
    QLabel *caption() const { return caption_; }
    QCheckBox *rowAutoHeightBox() const { return rowAutoHeight_; }
    QCheckBox *colAutoWidthBox() const { return colAutoWidth_; }
    QLineEdit *rowLimitEdit() const { return rowLimit_; }
    QPushButton *refreshButton() const { return refresh_; }
    QToolButton *expandButton() const { return expand_; }

    // Shows or hides the tools panel (the expander's arrow follows, not its state).
    void setExpanded(bool on);
    bool expanded() const;
    // Display row limit, 0 to 10^18; 0 means no limit.
    qint64 rowLimit() const;
    void setRowLimit(qint64 limit);

private:
    QToolButton *expand_ = nullptr;
    QLabel *caption_ = nullptr;
    QWidget *top_ = nullptr, *tools_ = nullptr;
    gui::FlowLayout *selectorRow_ = nullptr, *toolsRow_ = nullptr;
    QCheckBox *rowAutoHeight_ = nullptr, *colAutoWidth_ = nullptr;
    QLineEdit *rowLimit_ = nullptr;
    QPushButton *refresh_ = nullptr;
};

} // namespace kelvara
