/*
 * Defines the logging categories that the core's sources write their diagnostics through, all
 * under the "pelmora." prefix.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "pelmora.platform")
Q_LOGGING_CATEGORY(lcElements, "pelmora.elements")
Q_LOGGING_CATEGORY(lcLocal, "pelmora.local")
Q_LOGGING_CATEGORY(lcDrive, "pelmora.drive")
Q_LOGGING_CATEGORY(lcDropbox, "pelmora.dropbox")
Q_LOGGING_CATEGORY(lcLog, "pelmora.log")
