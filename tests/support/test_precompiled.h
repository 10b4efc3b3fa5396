// What the tests and benchmarks that use QtTest and Qt Quick parse on top of the shared header
// (src/precompiled.h): QtTest, Qt Gui, Qml and Quick. Compiled once with it for all of them
// (the root CMakeLists.txt); our own headers stay out, so editing one rebuilds only the units that
// include it.
#pragma once

#include <QtTest>

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
