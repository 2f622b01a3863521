#pragma once

#include <QLoggingCategory>

// Developer diagnostics, one category per folder of the core. The user-visible log goes through Log.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcElements)
Q_DECLARE_LOGGING_CATEGORY(lcLocal)
Q_DECLARE_LOGGING_CATEGORY(lcDrive)
Q_DECLARE_LOGGING_CATEGORY(lcDropbox)
Q_DECLARE_LOGGING_CATEGORY(lcLog)
