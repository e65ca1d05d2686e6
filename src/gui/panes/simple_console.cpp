#include "gui/panes/simple_console.h"

#include "app/application_base.h"
#include "app/theme.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

namespace quarvel {

namespace {

QColor colorOf(int type) {
    const ConsoleStyle& style = ConsoleStyle::current();
    switch (type) {
        case AbstractConsole::Message:
            return style.text_color;
        case AbstractConsole::Notice:
            return style.notice_color;
        case AbstractConsole::Error:
            return style.error_color;
        default:
            return QColor();
    }
}

}  // namespace

SimpleConsole::SimpleConsole(QWidget* parent) : edit_(new QPlainTextEdit(parent)) {
    edit_->setReadOnly(true);
    if (ApplicationBase* app = ApplicationBase::instance()) {
        connect(app, &ApplicationBase::themeChanged, this, [this] { styleChanged(); });
    }
    styleChanged();
}

SimpleConsole::~SimpleConsole() {
    delete edit_;
}

void SimpleConsole::attach(QBoxLayout* layout) {
    if (layout) layout->addWidget(edit_);
}

void SimpleConsole::write(const QString& text, int type) {
    QTextCursor cursor = edit_->textCursor();
    cursor.movePosition(QTextCursor::End);
    // Captured output is plain text: it is inserted as text in the type's colour, so "<" and "&"
    // show as written and every line is its own block for the line limit.
    QTextCharFormat format;
    const QColor color = colorOf(type);
    if (color.isValid()) format.setForeground(color);
    cursor.insertText(text, format);
    edit_->setTextCursor(cursor);
    edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum());
}

void SimpleConsole::clear() {
    edit_->clear();
}

void SimpleConsole::saveLog() {
    const QString path =
        QFileDialog::getSaveFileName(edit_, tr("Save Log"), QString(), tr("Text Files (*.txt)"));
    if (path.isEmpty()) return;
    // QSaveFile writes beside the target and renames it into place on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text().toUtf8()) < 0 ||
        !file.commit()) {
        showWarning(edit_, tr("Can't save log \"%1\": %2").arg(path, file.errorString()));
    }
}

QString SimpleConsole::text() const {
    return edit_->toPlainText();
}

void SimpleConsole::styleChanged() {
    const ConsoleStyle& style = ConsoleStyle::current();
    QString sheet = QStringLiteral("QPlainTextEdit {");
    if (style.background.isValid()) {
        sheet += QStringLiteral("background: %1;").arg(style.background.name());
    }
    if (style.border.isValid()) {
        if (style.border.alpha() == 0) {
            sheet += QStringLiteral("border: 0px;");
        } else {
            sheet += QStringLiteral("border: 1px solid %1;").arg(style.border.name());
        }
    }
    sheet += QStringLiteral("}");
    edit_->setStyleSheet(sheet);
    edit_->setMaximumBlockCount(static_cast<int>(std::min<unsigned>(style.line_limit, INT_MAX)));
}

AbstractConsole* SimpleConsoleFactory::createConsole(QWidget* parent) {
    return createSimpleConsole(parent);
}

SimpleConsole* SimpleConsoleFactory::createSimpleConsole(QWidget* parent) {
    return new SimpleConsole(parent);
}

}  // namespace quarvel
