#pragma once
// The grid commands a view window offers in its Action menu and its "Export
// Grid Data" menu, on whichever grid is active when they run, and the JSON
// export of a grid's rows into a JSON document file.
#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

class QAction;
class QMenu;
class QObject;
class QWidget;

namespace kelvara {
namespace gui {
class GridCommands;
class GridModel;
struct GridRow;
} // namespace gui

using Json = nlohmann::ordered_json;

// The commands of the grid a menu entry works on (looked up when it runs).
using ActiveGridCommands = std::function<gui::GridCommands *()>;

// "Export Grid Data": Text, Excel, HTML, XML, JSON (json) and PDF; its
// actions run in context.
QMenu *makeExportGridMenu(QWidget *parent, QObject *context, const ActiveGridCommands &commands,
                          std::function<void()> json);

// The Action-menu commands every browser has, in this order: "Export Grid
// Data" (exportMenu, freed with its action), "Copy Selected", "Copy All",
// "View as JSON Document" (viewJson), "Print", "Print Preview".  The host
// frees the actions with the menu.
QList<QAction *> makeGridCommandActions(QObject *context, QMenu *exportMenu, const ActiveGridCommands &commands,
                                        std::function<void()> viewJson);

// Asks for a file ("Save JSON File", ".jsn" added to a bare name) and writes
// document() of every row the grid shows, a row whose document is empty left
// out, under the progress dialog (owner disabled with busy).  A write error
// names how many rowsWord were written before it.
void exportGridRowsToJson(QWidget *owner, QWidget *busy, gui::GridModel &grid,
                          const std::function<Json(const gui::GridRow *)> &document, const QString &rowsWord);

} // namespace kelvara
