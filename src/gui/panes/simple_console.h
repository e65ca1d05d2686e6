#pragma once

#include "app/console.h"

#include <QObject>
#include <QString>

class QPlainTextEdit;
class QWidget;

namespace quarvel {

// The plain-text console of the console pane: a read-only text widget that shows each text in
// the colour of its type and keeps at most the style's line limit. Owned by the console pane,
// which takes it from a console factory. GUI thread only.
class SimpleConsole : public QObject, public AbstractConsole {
    Q_OBJECT

public:
    // Throws std::runtime_error "AbstractConsole already exists" while another console lives.
    explicit SimpleConsole(QWidget* parent);
    ~SimpleConsole() override;

    void attach(QBoxLayout* layout) override;
    void write(const QString& text, int type) override;
    void clear() override;
    // Asks for a text file and writes the console's text into it.
    void saveLog() override;
    QString text() const override;
    void styleChanged() override;

    QPlainTextEdit* widget() const { return edit_; }

private:
    QPlainTextEdit* edit_;
};

// Creates the simple console; registered at start-up as the one console factory.
class SimpleConsoleFactory : public AbstractConsoleFactory {
public:
    AbstractConsole* createConsole(QWidget* parent) override;
    SimpleConsole* createSimpleConsole(QWidget* parent);
};

}  // namespace quarvel
