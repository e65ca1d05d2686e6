#pragma once

#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace quarvel::test {

// Points the user-scope settings of this process at a fresh temporary folder, so that each test
// reads and writes its own settings file.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoreApplication::setOrganizationName(QStringLiteral("NorvikTest"));
        QCoreApplication::setApplicationName(QStringLiteral("QuarvelTest"));
        QSettings::setPath(
            QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir_.path()));
    }

    // A view of the settings file as another process would read it.
    static std::unique_ptr<QSettings> file() {
        auto settings = std::make_unique<QSettings>();
        settings->setFallbacksEnabled(false);
        return settings;
    }

    TempDir dir_;
};

}  // namespace quarvel::test
