// The recorder book with a large fleet: starting the main window on the
// settings file and opening the book, saving the list and the book as every
// change of the book does, a keystroke in the filter (plain text and an
// expression, the slowest keystroke of each), and checking all the shown.
// Each for 5,000 recorders beside the same on 200; the anchors: 1 s, 200 ms,
// 30 ms and 100 ms at 5,000. Each operation is timed with the windows
// drawn after it (offscreen, as on a machine without a display).
#include "platform/TextCodec.h"
#include "app/RecorderBook.h"
#include "gui/RecorderBookWindow.h"
#include "app/Settings.h"
#include "gui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

StoredSettings fleet(int count)
{
    static const char *const streets[] = {"ул. Ленина", "пр. Мира", "ул. Заводская", "ул. Садовая", "пер. Почтовый"};
    static const char *const districts[] = {"центр", "завод", "север", "юг", "вокзал"};
    StoredSettings s;
    for (int i = 0; i < count; ++i) {
        const QString address = QStringLiteral("10.%1.%2.%3").arg(20 + i / 62500).arg(i / 250 % 250).arg(i % 250 + 1);
        s.recorders.append({address, i % 3 == 0});
        RecorderLabel label;
        label.name = QStringLiteral("%1, %2").arg(QString::fromUtf8(streets[i % 5])).arg(i / 5 + 1);
        label.tags = {QString::fromUtf8(districts[i / 7 % 5]), QStringLiteral("fw-2.%1").arg(i % 4)};
        if (i % 50 == 0)
            label.tags << QStringLiteral("канарейка");
        s.labels.insert(address, label);
    }
    return s;
}

struct Figures
{
    double openMs = 0;
    double firstSaveMs = 0;
    double saveMs = 0;
    double plainKeyMs = 0;
    double expressionKeyMs = 0;
    double checkShownMs = 0;
};

double ms(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// Other programs share the machine: each figure is the best of a few passes.
constexpr int kPasses = 3;

// The slowest keystroke of the text typed one character at a time, the
// table drawn after each.
double slowestKeystroke(RecorderBookWindow &book, const QString &text)
{
    double best = 1e9;
    for (int pass = 0; pass < kPasses; ++pass) {
        double slowest = 0;
        QElapsedTimer clock;
        for (qsizetype n = 1; n <= text.size(); ++n) {
            clock.start();
            book.setFilterText(text.left(n));
            QApplication::processEvents();
            slowest = std::max(slowest, ms(clock));
        }
        book.setFilterText(QString());
        QApplication::processEvents();
        best = std::min(best, slowest);
    }
    return best;
}

Figures measure(int count)
{
    Figures f;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fleet.ini"));
    saveSettings(path, fleet(count));

    QElapsedTimer clock;
    clock.start();
    auto form = std::make_unique<TForm1>(QStringList{QStringLiteral("zentar"), path});
    form->show();
    form->openRecorderBook();
    QApplication::processEvents();
    f.openMs = ms(clock);
    RecorderBookWindow &book = *form->recorderBook();

    RecorderBookState state = form->bookState();
    // The first save reads the file; later ones find it as they wrote it.
    clock.start();
    saveRecorderBook(path, state);
    f.firstSaveMs = ms(clock);
    f.saveMs = 1e9;
    for (int pass = 0; pass < kPasses; ++pass) {
        // A name changed each time: the whole list and book are written again.
        state.labels[state.recorders[pass].address].name += QLatin1Char('*');
        clock.start();
        saveRecorderBook(path, state);
        f.saveMs = std::min(f.saveMs, ms(clock));
    }

    f.plainKeyMs = slowestKeystroke(book, QStringLiteral("Заводская, 7"));
    f.expressionKeyMs = slowestKeystroke(book, QStringLiteral("(центр | север) & fw-2.1 & !канарейка"));

    // Every other checked or unchecked each time, so each pass changes something.
    book.setFilterText(QStringLiteral("центр | север"));
    QApplication::processEvents();
    f.checkShownMs = 1e9;
    for (int pass = 0; pass < kPasses * 2; ++pass) {
        clock.start();
        book.checkShown(pass % 2 == 0);
        QApplication::processEvents();
        f.checkShownMs = std::min(f.checkShownMs, ms(clock));
    }
    form->close();
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on what it cannot do would bury the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg && !text.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    // Fonts, styles and plugins load with the first window: not the book's cost.
    measure(20);
    const Figures small = measure(200);
    const Figures large = measure(5000);
    std::printf("recorder book                      200 recorders  5,000 recorders  anchor at 5,000\n");
    std::printf("start the window, load the file   %9.1f ms     %9.1f ms      1000 ms\n", small.openMs, large.openMs);
    std::printf("first save of the list and book   %9.1f ms     %9.1f ms       200 ms\n", small.firstSaveMs,
                large.firstSaveMs);
    std::printf("save after a name changed         %9.1f ms     %9.1f ms       200 ms\n", small.saveMs, large.saveMs);
    std::printf("keystroke in the filter, text     %9.1f ms     %9.1f ms        30 ms\n", small.plainKeyMs, large.plainKeyMs);
    std::printf("keystroke in the filter, expr.    %9.1f ms     %9.1f ms        30 ms\n", small.expressionKeyMs,
                large.expressionKeyMs);
    std::printf("check all the shown               %9.1f ms     %9.1f ms       100 ms\n", small.checkShownMs,
                large.checkShownMs);
    const bool met = large.openMs <= 1000 && large.firstSaveMs <= 200 && large.saveMs <= 200 && large.plainKeyMs <= 30
                     && large.expressionKeyMs <= 30 && large.checkShownMs <= 100;
    std::printf("%s\n", met ? "every figure within its anchor" : "SOME FIGURE ABOVE ITS ANCHOR");
    return 0;
}
