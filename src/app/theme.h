#pragma once

#include <QBrush>
#include <QColor>
#include <QMessageBox>
#include <QPen>
#include <QProxyStyle>
#include <QString>

class QWidget;

namespace quarvel {

// How the whole GUI looks: the Qt style, palette and style sheet, the icon set and sizes, the
// settings group of theme-dependent view colours, the drawing styles of plots, and how message
// boxes are shown. The application base owns the one current theme. GUI thread only.
class Theme {
public:
    // Message types of showMessage.
    enum MessageType { Information = 0, Warning = 1, Critical = 2, Question = 3 };

    Theme();
    virtual ~Theme() = default;

    virtual void apply() = 0;
    // True when switching to or from this theme needs a program restart.
    virtual bool requiresRestart() const { return false; }
    virtual QString name() const = 0;
    // "main", then "/" and the name when it is not empty.
    virtual QString settingsGroup() const;
    // ":/resources/images", then "/" and the name when it is not empty.
    virtual QString iconFolder() const;
    virtual int iconSize() const { return 32; }
    virtual int smallIconSize() const { return 16; }
    // Called once the main window is shown and the project named at start is open.
    virtual void onMainWindowReady() {}

    // Shows a modal box titled with the full product name; returns the clicked standard button.
    virtual int showMessage(QWidget* parent,
                            int type,
                            const QString& text,
                            const QString& details,
                            QMessageBox::StandardButtons buttons,
                            QMessageBox::StandardButton default_button);
    // With a non-empty key the box offers "Don't show this message again"; once the user ticks
    // it, later calls with the key return suppressed_result without showing anything.
    virtual int showMessage(QWidget* parent,
                            int type,
                            const QString& text,
                            const QString& details,
                            const QString& key,
                            QMessageBox::StandardButtons buttons,
                            QMessageBox::StandardButton default_button,
                            int suppressed_result);

    // Remembers the application's starting style and palette and decides the high-resolution
    // mode. Throws std::runtime_error when no Qt application exists yet.
    static void init();
    // "classic" gives a new ClassicTheme; any other name gives null. The caller owns the result.
    static Theme* create(const QString& name);

    // Drawing styles of plots and charts.
    QColor backgroundColor;
    QPen gridPen;
    QPen foregroundPen;
    QPen curvePen;
    QBrush curveBrush;
    QPen accentPen;
    QBrush accentBrush;
};

// The platform's own look, with small tool-bar icons.
class ClassicTheme : public Theme {
public:
    void apply() override;
    bool requiresRestart() const override { return true; }
    QString name() const override { return QStringLiteral("classic"); }
    QString settingsGroup() const override { return QStringLiteral("main"); }
    QString iconFolder() const override { return QStringLiteral(":/resources/images"); }
};

// The platform style with tool-bar icons at the small icon size.
class ClassicStyle : public QProxyStyle {
public:
    explicit ClassicStyle(QStyle* style) : QProxyStyle(style) {}
    int pixelMetric(PixelMetric metric,
                    const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

// Message boxes of the current theme; every message box of the program goes through these.
int showQuestion(QWidget* parent,
                 const QString& text,
                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                 QMessageBox::StandardButton default_button = QMessageBox::NoButton);
int showWarning(QWidget* parent,
                const QString& text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                QMessageBox::StandardButton default_button = QMessageBox::NoButton);
int showInformation(QWidget* parent,
                    const QString& text,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// High-resolution mode: icon sizes and dialog grips double while it is on.
bool isHighDpi();
double highDpiScale();
// Switches the mode at run time; a change re-creates the current theme.
void setHighDpi(bool on);
// Decides the mode from a stored "main/high_dpi" value when there is one, else from the
// screen's physical resolution: above 139 dots per inch in either direction turns it on.
bool highDpiFromSettingsOrScreen(const QVariant& stored, double dpi_x, double dpi_y);

// Display switches kept beside the theme state.
void setAutoBaseUnits(bool on);
bool autoBaseUnits();
void setDerivedUnits(bool on);
bool derivedUnits();
// 2 shows angles as degrees, minutes and seconds; any other value as decimal degrees.
void setDegreeFormat(int format);
int degreeFormat();

// Accessors of the current theme; a theme must be set.
QString currentIconGroup();
int currentIconSize();
int currentSmallIconSize();

}  // namespace quarvel
