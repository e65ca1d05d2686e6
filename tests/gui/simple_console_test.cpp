#include "gui/panes/simple_console.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(SimpleConsole, WritesPlainTextOfEveryTypeAndKeepsTheLineLimit) {
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    QWidget pane;
    auto* layout = new QVBoxLayout(&pane);

    SimpleConsoleFactory factory;
    std::unique_ptr<AbstractConsole> console(factory.createConsole(&pane));
    ASSERT_TRUE(console);
    EXPECT_FALSE(factory.isRichConsole());
    console->attach(layout);
    auto* simple = static_cast<SimpleConsole*>(console.get());
    EXPECT_EQ(layout->indexOf(simple->widget()), 0);
    EXPECT_TRUE(simple->widget()->isReadOnly());

    console->write(QStringLiteral("first <b>&amp;\n"), AbstractConsole::Output);
    console->write(QStringLiteral("error\n"), AbstractConsole::Error);
    console->write(QStringLiteral("note"), AbstractConsole::Notice);
    EXPECT_EQ(console->text(), QStringLiteral("first <b>&amp;\nerror\nnote"));

    // Only one console at a time: a second one is refused.
    EXPECT_THROW(factory.createConsole(&pane), std::runtime_error);

    ConsoleStyle style;
    style.line_limit = 2;
    ConsoleStyle::apply(style);
    console->write(QStringLiteral("\nlast"), AbstractConsole::Output);
    EXPECT_EQ(console->text(), QStringLiteral("note\nlast"));

    console->clear();
    EXPECT_TRUE(console->text().isEmpty());
    ConsoleStyle::apply(ConsoleStyle());
}

}  // namespace
}  // namespace quarvel
