#pragma once

#include <QDBusConnection>

// Whether Qt shows a tray icon through the StatusNotifierItem D-Bus protocol rather than as an
// XEmbed window: Qt 6.4 on X11 takes the D-Bus protocol when a StatusNotifierWatcher is on the
// session bus and reports a registered host. The answer is Qt's only for a check made before the
// first tray icon is shown, as Qt decides once per process.
bool StatusNotifierTrayInUse(const QDBusConnection &sessionBus);
// The same on the session bus.
bool StatusNotifierTrayInUse();
