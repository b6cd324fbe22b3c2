#pragma once
// Every message box, question and file dialog of the program goes through one
// Prompt, so tests can read each text and answer each question.  The
// application installs a widget-based prompt; the default one (and the one
// tests use) is ScriptedPrompt.
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace kelvara {

enum class PromptKind { Error, Warning, Information, Question };
enum class Answer { Ok, Cancel, Yes, No };

// Which buttons a question offers.
enum class QuestionButtons { YesNo, YesNoCancel, OkCancel };

class Prompt {
public:
    virtual ~Prompt() = default;
    virtual void error(const QString &text) = 0;
    virtual void warning(const QString &text) = 0;
    virtual void information(const QString &text) = 0;
    virtual Answer question(const QString &text, QuestionButtons buttons = QuestionButtons::YesNo) = 0;
    // File dialogs: the chosen path, or nothing when the user cancels.
    virtual std::optional<QString> openFileName(const QString &caption, const QString &filter,
                                                const QString &dir = {}) = 0;
    virtual std::optional<QString> saveFileName(const QString &caption, const QString &filter,
                                                const QString &suggested = {}) = 0;
    // Several files to open; by default the single-file dialog.
    virtual std::optional<QStringList> openFileNames(const QString &caption, const QString &filter,
                                                     const QString &dir = {});
    // A line of text typed by the user, or nothing when cancelled.
    virtual std::optional<QString> inputText(const QString &caption, const QString &label,
                                             const QString &initial = {}) = 0;
};

// The prompt in force (never null).
Prompt &prompt();
// Installs p (not owned); nullptr restores the default ScriptedPrompt.
void setPrompt(Prompt *p);

// Records every message and answers from queues; an empty queue answers
// Yes/Ok to questions and cancels file dialogs and text input.
class ScriptedPrompt : public Prompt {
public:
    struct Message {
        PromptKind kind;
        QString text;
    };

    void error(const QString &text) override { messages.push_back({PromptKind::Error, text}); }
    void warning(const QString &text) override { messages.push_back({PromptKind::Warning, text}); }
    void information(const QString &text) override { messages.push_back({PromptKind::Information, text}); }
    Answer question(const QString &text, QuestionButtons buttons) override;
    std::optional<QString> openFileName(const QString &caption, const QString &filter, const QString &dir) override;
    std::optional<QString> saveFileName(const QString &caption, const QString &filter,
                                        const QString &suggested) override;
    std::optional<QString> inputText(const QString &caption, const QString &label, const QString &initial) override;
    // Answers from fileLists; when that is empty, one file from fileNames.
    std::optional<QStringList> openFileNames(const QString &caption, const QString &filter,
                                             const QString &dir) override;

    // The texts of all messages of one kind, in order.
    QStringList texts(PromptKind kind) const;
    QStringList errors() const { return texts(PromptKind::Error); }
    void clear() { messages.clear(); }

    std::deque<Message> messages;
    std::deque<Answer> answers;
    std::deque<std::optional<QString>> fileNames;
    std::deque<std::optional<QStringList>> fileLists;
    std::deque<std::optional<QString>> inputs;
    // Every file dialog asked for: its caption and filter.
    std::deque<std::pair<QString, QString>> fileDialogs;
};

// Installs a ScriptedPrompt for the life of this object (tests).
class ScopedScriptedPrompt {
public:
    ScopedScriptedPrompt() { setPrompt(&script); }
    ~ScopedScriptedPrompt() { setPrompt(nullptr); }
    ScriptedPrompt script;
};

} // namespace kelvara
