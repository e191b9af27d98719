#pragma once

#include <QDBusConnection>

// Whether Qt shows a tray icon through the StatusNotifierItem D-Bus protocol rather than as an
// XEmbed window: Qt 6.4 takes the D-Bus protocol when a StatusNotifierWatcher is on the session
// bus and reports a registered host. Qt decides once per process, when its first tray icon is
// made; asked just before that, this gives Qt's answer.
bool StatusNotifierTrayInUse(const QDBusConnection &sessionBus);
// The same on the session bus.
bool StatusNotifierTrayInUse();
