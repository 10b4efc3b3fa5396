// A test's entry point. A test names its class with one of these macros in place of QtTest's
// QTEST_*MAIN macros:
//   TAVO_TEST_MAIN(Class)          QTEST_MAIN: a QGuiApplication where the test links Qt Gui
//   TAVO_TEST_GUILESS_MAIN(Class)  QTEST_GUILESS_MAIN: a QCoreApplication
//   TAVO_TEST_APPLESS_MAIN(Class)  QTEST_APPLESS_MAIN: no application object
//   TAVO_TEST_CUSTOM_MAIN(function) a main of the test's own, int function(int argc, char **argv)
// Several tests of one folder that link the same libraries are built into one executable (see
// tavo_add_test); its first argument names the test to run (the test file's name without its
// extension), the rest are QtTest's. An executable that holds one test runs it without that
// argument. main() is in test_main.cpp; every test waits with wait_until.h.

#pragma once

#include "support/wait_until.h"

#include <QTest>

namespace tavo::test {

using MainFunction = int (*)(int argc, char **argv);

// Made by the macros below at static initialisation: registers the test of the file `file`.
struct Entry {
    Entry(const char *file, MainFunction main);
};

} // namespace tavo::test

#define TAVO_TEST_CONCAT_(a, b) a##b
#define TAVO_TEST_CONCAT(a, b) TAVO_TEST_CONCAT_(a, b)

#define TAVO_TEST_CUSTOM_MAIN(function)                                                            \
    static const ::tavo::test::Entry TAVO_TEST_CONCAT(tavoTestEntry, __COUNTER__)(__FILE__, function);

// What QtTest's QTEST_MAIN_WRAPPER does, as a function rather than main().
#define TAVO_TEST_MAIN_WRAPPER(TestObject, ...)                                                    \
    TAVO_TEST_CUSTOM_MAIN(([](int argc, char **argv) -> int {                                     \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }))

#define TAVO_TEST_MAIN(TestObject) TAVO_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define TAVO_TEST_GUILESS_MAIN(TestObject)                                                         \
    TAVO_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define TAVO_TEST_APPLESS_MAIN(TestObject) TAVO_TEST_MAIN_WRAPPER(TestObject)
