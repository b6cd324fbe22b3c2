#pragma once
// "Add New Attribute": the popup below a grid page's "Add Attribute" button
// with the attribute's name; "Create" adds the name as a new editable column
// of that grid once the window's check takes it.
#include "common/gui/button_popup.h"

#include <functional>

class QLineEdit;

namespace kelvara {
namespace gui {
class DataGrid;
class GridModel;
} // namespace gui

// The plain check of a new attribute's name: false after the error box when
// it is blank or a data column of the grid has it already (in any case).
bool acceptNewAttributeName(const gui::GridModel &grid, const QString &name);

class NewAttributePopup : public gui::ButtonPopup {
    Q_OBJECT
public:
    // check decides on a name for a grid (false keeps the popup open);
    // fallbackGrid is the grid when the popup was opened for none.
    NewAttributePopup(QWidget *owner, std::function<bool(gui::DataGrid *, const QString &)> check,
                      std::function<gui::DataGrid *()> fallbackGrid);

    QLineEdit *nameEdit() const { return name_; }
    // Empties the name and shows the popup below anchor for grid.
    void openFor(gui::DataGrid *grid, QWidget *anchor);
    // Buttons by index: 0 Cancel, 1 Create.
    void button(int index);

private:
    QLineEdit *name_ = nullptr;
    gui::DataGrid *grid_ = nullptr;
    std::function<bool(gui::DataGrid *, const QString &)> check_;
    std::function<gui::DataGrid *()> fallbackGrid_;
};

} // namespace kelvara
