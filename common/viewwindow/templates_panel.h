#pragma once
// The query templates popup of a query page: a list of texts kept in the
// browser's template file, with "Cancel", "Use", "Delete" and "Add".  It reads
// from and writes into the query editor it is given, and saves the list when
// it closes.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QListWidget;
class QPlainTextEdit;

namespace kelvara {

// One query template; `selected` marks the one focused last.
struct QueryTemplate {
    QString text;
    bool selected = false;
};
// The template file: a JSON document of the templates in order.  Nothing when
// the file is missing or unreadable.
std::optional<std::vector<QueryTemplate>> readTemplateFile(const QString &path);
bool writeTemplateFile(const QString &path, const std::vector<QueryTemplate> &templates);
// A template "Add" creates and that is dropped when left unchanged.
QString newTemplateText();

// How a browser's templates meet its query editor (all off: the plain way).
struct TemplateOptions {
    // "+Template" takes the editor's selection when there is one (else the
    // whole trimmed text).
    bool takesSelection = false;
    // "Use" puts the template's text trimmed (else as stored).
    bool useTrims = false;
    // A double click puts the template as a line of its own (else it is "Use").
    bool doubleClickAddsLine = false;
};

class TemplatesPanel : public QWidget {
    Q_OBJECT
public:
    // The popup is a tool window of owner, shown below anchor; file names the
    // template file, builtIns the templates shown while it does not exist.
    TemplatesPanel(QWidget *owner, QPlainTextEdit *editor, QWidget *anchor, std::function<QString()> file,
                   std::function<std::vector<QueryTemplate>()> builtIns, TemplateOptions options);

    // "+Template": the editor's text joins the list (or selects the template
    // that holds it already, whatever its case) and the popup opens on it.
    void addFromEditor();
    // "Templates": the popup opens on the template selected last.
    void showList();
    bool isOpen() const { return open_; }
    QListWidget *list() const { return list_; }
    // Popup buttons by index: 0 Cancel, 1 Use, 2 Delete, 3 Add.
    void button(int index);
    void doubleClicked();
    // Hides the popup and saves the list (without unchanged new templates);
    // nothing when it is not open.
    void closeAndSave();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    std::vector<QueryTemplate> stored() const;
    void openOn(const std::vector<QueryTemplate> &templates, int focus);
    void focusChanged();

    QPlainTextEdit *editor_;
    QWidget *anchor_;
    std::function<QString()> file_;
    std::function<std::vector<QueryTemplate>()> builtIns_;
    TemplateOptions options_;
    QListWidget *list_ = nullptr;
    bool open_ = false;
};

} // namespace kelvara
