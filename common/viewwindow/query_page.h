#pragma once
// The "Query Data" page of a view window: the query editor under its tool bar
// (Save, Load, Run, +Template, Templates and, for a browser that converts SQL,
// "SQL"), and below it the query grid's page, or the output text in its place.
// The page saves and loads query files itself; running, converting and the
// templates are the window's (the signals).
#include "common/gui/code_highlighter.h"
#include "common/viewwindow/grid_page.h"

#include <QString>
#include <QWidget>
#include <optional>

class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace kelvara {
namespace gui {
class DataGrid;
class FlowLayout;
} // namespace gui

// A browser's query language and files.
struct QueryPageOptions {
    // The file dialogs; the extension is added to a name typed without one.
    QString saveTitle = QStringLiteral("Save Query");
    QString loadTitle = QStringLiteral("Load Query");
    QString fileExtension = QStringLiteral("txt");
    QString saveFilter = QStringLiteral("Text Files (*.txt);;All Files (*)");
    QString loadFilter = QStringLiteral("Text Files (*.txt);;All Files (*)");
    // How the editor styles its text (none: plain text).
    std::optional<gui::CodeLanguage> language{};
    // The "SQL" (convert) button.
    bool convertButton = false;
};

class QueryPage : public QWidget {
    Q_OBJECT
public:
    // editorHeight is the editor's share of the splitter (at least 40).
    QueryPage(gui::DataGrid *grid, const QueryPageOptions &options, const GridPageOptions &gridOptions,
              int editorHeight, QWidget *window);

    gui::FlowLayout *toolsRow() const { return toolsRow_; }
    QPlainTextEdit *editor() const { return editor_; }
    QPlainTextEdit *output() const { return output_; }
    GridPage *gridPage() const { return gridPage_; }
    QPushButton *runButton() const { return run_; }
    QPushButton *convertButton() const { return convert_; }
    QPushButton *templatesButton() const { return templates_; }
    // The editor's height now; 0 while the page was never laid out.
    int editorHeight() const;

    // The output text, in place of the grid while the grid has no rows.
    void showOutputText(const QString &text);
    void showGrid();

    // What Save and Load do: the query into a file and back.
    void saveQuery();
    void loadQuery();

signals:
    void runClicked();
    void convertClicked();
    void addTemplateClicked();
    void templatesClicked();

private:
    gui::FlowLayout *makeToolBar();

    QueryPageOptions options_;
    gui::DataGrid *grid_;
    QSplitter *splitter_ = nullptr;
    gui::FlowLayout *toolsRow_ = nullptr;
    QPlainTextEdit *editor_ = nullptr, *output_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    GridPage *gridPage_ = nullptr;
    QPushButton *run_ = nullptr, *convert_ = nullptr, *templates_ = nullptr;
};

} // namespace kelvara
