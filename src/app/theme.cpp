#include "app/theme.h"

#include "app/application_base.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include <iostream>
#include <stdexcept>

namespace quarvel {

namespace {

struct ThemeState {
    QString default_style_name;
    QPalette default_palette;
    bool high_dpi = false;
    bool auto_base_units = false;
    bool derived_units = true;
    int degree_format = 1;
};

ThemeState& themeState() {
    static ThemeState state;
    return state;
}

const char kIncorrectType[] = "Theme::showMessage(): incorrect message type";

QMessageBox::Icon iconOf(int type) {
    switch (type) {
        case Theme::Information:
            return QMessageBox::Information;
        case Theme::Warning:
            return QMessageBox::Warning;
        case Theme::Critical:
            return QMessageBox::Critical;
        case Theme::Question:
            return QMessageBox::Question;
        default:
            return QMessageBox::NoIcon;
    }
}

Theme& currentTheme() {
    Theme* theme = ApplicationBase::theme();
    if (!theme) throw std::runtime_error("No theme is installed");
    return *theme;
}

}  // namespace

Theme::Theme()
    : backgroundColor(255, 255, 255),
      gridPen(QColor(192, 192, 192)),
      foregroundPen(Qt::black),
      curveBrush(Qt::yellow, Qt::SolidPattern),
      accentPen(QBrush(QColor(204, 128, 128, 192)), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin),
      accentBrush(QColor(176, 128, 128, 128), Qt::SolidPattern) {}

QString Theme::settingsGroup() const {
    const QString n = name();
    return n.isEmpty() ? QStringLiteral("main") : QStringLiteral("main/") + n;
}

QString Theme::iconFolder() const {
    const QString n = name();
    return n.isEmpty() ? QStringLiteral(":/resources/images")
                       : QStringLiteral(":/resources/images/") + n;
}

int Theme::showMessage(QWidget* parent,
                       int type,
                       const QString& text,
                       const QString& details,
                       QMessageBox::StandardButtons buttons,
                       QMessageBox::StandardButton default_button) {
    return showMessage(parent, type, text, details, QString(), buttons, default_button, 0);
}

int Theme::showMessage(QWidget* parent,
                       int type,
                       const QString& text,
                       const QString& details,
                       const QString& key,
                       QMessageBox::StandardButtons buttons,
                       QMessageBox::StandardButton default_button,
                       int suppressed_result) {
    const QString title = ApplicationBase::fullProductName();
    if (details.isEmpty() && key.isEmpty()) {
        switch (type) {
            case Information:
                return QMessageBox::information(parent, title, text, buttons, default_button);
            case Warning:
                return QMessageBox::warning(parent, title, text, buttons, default_button);
            case Critical:
                return QMessageBox::critical(parent, title, text, buttons, default_button);
            case Question:
                return QMessageBox::question(parent, title, text, buttons, default_button);
            default:
                std::cerr << kIncorrectType << std::endl;
                return 0;
        }
    }

    const QString settings_key = QStringLiteral("main/dont_show_again/") + key;
    SettingsStore* store = ApplicationBase::settings();
    if (!key.isEmpty() && store && store->value(settings_key, false).toBool()) {
        return suppressed_result;
    }
    const QMessageBox::Icon icon = iconOf(type);
    if (icon == QMessageBox::NoIcon) std::cerr << kIncorrectType << std::endl;

    QMessageBox box(icon, title, text, buttons, parent);
    if (!details.isEmpty()) {
        box.setDefaultButton(default_button);
        box.setDetailedText(details);
    }
    QCheckBox* dont_show = nullptr;
    if (!key.isEmpty()) {
        dont_show =
            new QCheckBox(QCoreApplication::translate("Strings", "Don't show this message again"));
        box.setCheckBox(dont_show);
    }
    const int result = box.exec();
    if (dont_show && dont_show->isChecked() && store) {
        store->setValue(settings_key, true, QVariant());
    }
    return result;
}

void Theme::init() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) throw std::runtime_error("Theme::init(): null application");
    ThemeState& state = themeState();
    if (QStyle* style = QApplication::style()) state.default_style_name = style->objectName();
    state.default_palette = QApplication::palette();

    QSettings settings;
    settings.setFallbacksEnabled(false);
    const QVariant stored = settings.value(QStringLiteral("main/high_dpi"));
    double dpi_x = 0, dpi_y = 0;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi_x = screen->physicalDotsPerInchX();
        dpi_y = screen->physicalDotsPerInchY();
    }
    state.high_dpi = highDpiFromSettingsOrScreen(stored, dpi_x, dpi_y);
}

Theme* Theme::create(const QString& name) {
    if (name == QLatin1String("classic")) return new ClassicTheme();
    return nullptr;
}

void ClassicTheme::apply() {
    const ThemeState& state = themeState();
    // The application takes ownership of the style it is given.
    QApplication::setStyle(new ClassicStyle(QStyleFactory::create(state.default_style_name)));
    QApplication::setPalette(state.default_palette);
    qApp->setStyleSheet(QString());
}

int ClassicStyle::pixelMetric(PixelMetric metric,
                              const QStyleOption* option,
                              const QWidget* widget) const {
    if (metric == QStyle::PM_ToolBarIconSize) {
        return QProxyStyle::pixelMetric(QStyle::PM_SmallIconSize, nullptr, nullptr);
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int showQuestion(QWidget* parent,
                 const QString& text,
                 QMessageBox::StandardButtons buttons,
                 QMessageBox::StandardButton default_button) {
    return currentTheme().showMessage(
        parent, Theme::Question, text, QString(), buttons, default_button);
}

int showWarning(QWidget* parent,
                const QString& text,
                QMessageBox::StandardButtons buttons,
                QMessageBox::StandardButton default_button) {
    return currentTheme().showMessage(
        parent, Theme::Warning, text, QString(), buttons, default_button);
}

int showInformation(QWidget* parent,
                    const QString& text,
                    QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton default_button) {
    return currentTheme().showMessage(
        parent, Theme::Information, text, QString(), buttons, default_button);
}

bool isHighDpi() {
    return themeState().high_dpi;
}

double highDpiScale() {
    return isHighDpi() ? 2.0 : 1.0;
}

void setHighDpi(bool on) {
    ThemeState& state = themeState();
    if (state.high_dpi == on) return;
    state.high_dpi = on;
    ApplicationBase* app = ApplicationBase::instance();
    Theme* theme = ApplicationBase::theme();
    if (app && theme) {
        // A fresh theme of the same name picks up the new icon and style sizes.
        if (Theme* fresh = Theme::create(theme->name())) app->setTheme(fresh);
    }
}

bool highDpiFromSettingsOrScreen(const QVariant& stored, double dpi_x, double dpi_y) {
    if (stored.isValid()) return stored.toBool();
    return dpi_x > 139.0 || dpi_y > 139.0;
}

void setAutoBaseUnits(bool on) {
    themeState().auto_base_units = on;
}
bool autoBaseUnits() {
    return themeState().auto_base_units;
}
void setDerivedUnits(bool on) {
    themeState().derived_units = on;
}
bool derivedUnits() {
    return themeState().derived_units;
}
void setDegreeFormat(int format) {
    themeState().degree_format = format;
}
int degreeFormat() {
    return themeState().degree_format;
}

QString currentIconGroup() {
    return currentTheme().settingsGroup();
}
int currentIconSize() {
    return currentTheme().iconSize();
}
int currentSmallIconSize() {
    return currentTheme().smallIconSize();
}

}  // namespace quarvel
