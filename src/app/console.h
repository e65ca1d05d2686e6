#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QWidget;

namespace quarvel {

class SettingsStore;

// The one console widget shown in the console pane, seen through the interface the pane and
// the log capture use. At most one exists at a time. GUI thread only.
class AbstractConsole {
public:
    // Text types of write: 0 in the type-0 colour, 1 in the widget's own colour (captured
    // standard output), 2 in the type-2 colour, 3 in the error colour (captured standard error).
    enum TextType { Message = 0, Output = 1, Notice = 2, Error = 3 };

    // Throws std::runtime_error "AbstractConsole already exists" while another console lives.
    AbstractConsole();
    virtual ~AbstractConsole();
    AbstractConsole(const AbstractConsole&) = delete;
    AbstractConsole& operator=(const AbstractConsole&) = delete;

    static AbstractConsole* instance();

    virtual void attach(QBoxLayout* layout) = 0;
    virtual void write(const QString& text, int type) = 0;
    virtual void clear() = 0;
    virtual void saveLog() = 0;
    virtual QString text() const = 0;
    // Receives every text written, for a log file; the base ignores it.
    virtual void setTextHandler(std::function<void(const QString&)> handler);
    // Re-reads the global ConsoleStyle.
    virtual void styleChanged() {}
};

// The colours, font size and line limit of the console, one global instance that the theme and
// the preferences fill. GUI thread only.
struct ConsoleStyle {
    QColor background;
    QColor border;
    QColor color2;
    QColor text_color;
    QColor error_color;
    QColor color5;
    QColor notice_color;
    int font_size = -1;
    unsigned line_limit = 100000;

    ConsoleStyle() { reset(); }
    void reset();
    // Reads "main/console/font_size" with the current font size as default.
    void load(SettingsStore& store);
    // Always stores "main/console/font_size".
    void save(SettingsStore& store) const;

    // Makes style the global one and tells the live console.
    static void apply(const ConsoleStyle& style);
    static const ConsoleStyle& current();
};

// Creates the console widget of the console pane.
class AbstractConsoleFactory {
public:
    virtual ~AbstractConsoleFactory() = default;
    virtual AbstractConsole* createConsole(QWidget* parent) = 0;
    // A rich console is used only while "main/console/enable_rich_console" is on.
    virtual bool isRichConsole() const { return false; }
};

// The registered console factories, in the order the console pane tries them. Start-up fills
// it; nothing else writes it.
std::vector<std::shared_ptr<AbstractConsoleFactory>>& consoleFactories();

}  // namespace quarvel
