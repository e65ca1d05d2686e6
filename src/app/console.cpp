#include "app/console.h"

#include "app/settings_store.h"

#include <stdexcept>

namespace quarvel {

namespace {

AbstractConsole* g_console = nullptr;

ConsoleStyle& globalStyle() {
    static ConsoleStyle style;
    return style;
}

const char kFontSizeKey[] = "main/console/font_size";

}  // namespace

AbstractConsole::AbstractConsole() {
    if (g_console) throw std::runtime_error("AbstractConsole already exists");
    g_console = this;
}

AbstractConsole::~AbstractConsole() {
    if (g_console == this) g_console = nullptr;
}

AbstractConsole* AbstractConsole::instance() {
    return g_console;
}

void AbstractConsole::setTextHandler(std::function<void(const QString&)>) {}

void ConsoleStyle::reset() {
    background = QColor();
    border = QColor();
    color2 = QColor();
    text_color = QColor(0, 0, 0);
    error_color = QColor(163, 21, 21);
    color5 = QColor(0, 0, 255);
    notice_color = QColor(0, 128, 0);
    font_size = -1;
    line_limit = 100000;
}

void ConsoleStyle::load(SettingsStore& store) {
    font_size = store.value(QString::fromLatin1(kFontSizeKey), font_size).toInt();
}

void ConsoleStyle::save(SettingsStore& store) const {
    store.setValue(QString::fromLatin1(kFontSizeKey), font_size, QVariant());
}

void ConsoleStyle::apply(const ConsoleStyle& style) {
    globalStyle() = style;
    if (g_console) g_console->styleChanged();
}

const ConsoleStyle& ConsoleStyle::current() {
    return globalStyle();
}

std::vector<std::shared_ptr<AbstractConsoleFactory>>& consoleFactories() {
    static std::vector<std::shared_ptr<AbstractConsoleFactory>> factories;
    return factories;
}

}  // namespace quarvel
