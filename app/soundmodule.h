#pragma once
// Between the arrival notifier and the module that plays its sound with Qt
// Multimedia (arrivalsound.cpp, loaded on the first sound).
#include <QObject>
#include <QUrl>

struct TSoundModule {
    static constexpr int kVersion = 1;
    int Version = kVersion;
    // A sound effect of the source, owned by parent; made on the window's
    // thread.
    QObject *(*Make)(const QUrl &source, QObject *parent);
    // Starts it; without a device it plays nothing.
    void (*Play)(QObject *effect);
};
