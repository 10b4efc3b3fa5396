// main() of every test executable: runs the test its first argument names (see test_main.h).

#include "support/test_main.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>
#include <vector>

namespace tavo::test {
namespace {

struct Registered {
    QByteArray name;
    MainFunction main;
};

std::vector<Registered> &registry()
{
    static std::vector<Registered> entries;
    return entries;
}

// "…/tst_chat_menu.cpp" -> "tst_chat_menu"
QByteArray nameOf(const char *file)
{
    QByteArray name(file);
    name = name.mid(name.lastIndexOf('/') + 1);
    const qsizetype dot = name.indexOf('.');
    return dot < 0 ? name : name.left(dot);
}

} // namespace

Entry::Entry(const char *file, MainFunction main) { registry().push_back({nameOf(file), main}); }

} // namespace tavo::test

int main(int argc, char **argv)
{
    const auto &entries = tavo::test::registry();
    if (argc >= 2) {
        for (const auto &entry : entries) {
            if (entry.name != argv[1])
                continue;
            // The rest of the arguments are QtTest's; the program's name stays first. The
            // application takes the test's name, as when each test was an executable of its own.
            argv[1] = argv[0];
            QCoreApplication::setApplicationName(QString::fromLatin1(entry.name));
            return entry.main(argc - 1, argv + 1);
        }
    }
    if (entries.size() == 1)
        return entries.front().main(argc, argv);
    std::fprintf(stderr, "usage: %s <test> [QtTest arguments]; the tests here:\n", argc > 0 ? argv[0] : "test");
    for (const auto &entry : entries)
        std::fprintf(stderr, "  %s\n", entry.name.constData());
    return 2;
}
