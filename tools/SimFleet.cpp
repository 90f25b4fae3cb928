/*
 * Builds and owns a fleet of simulated recorders and unreachable hosts, and parses the address
 * lists that say where they go. SimFleet starts each SimRecorder with the fleet's round trip, on
 * its address, over a folder under the root named after that address. It keeps every host in a
 * unique_ptr, so a pointer handed out stays valid until stop() or destruction. parseAddressList
 * turns text, or a file named after "@", into items and hands each to appendItem, which expands
 * ranges and rejects an address seen anywhere earlier in the list.
 */
#include "tools/SimFleet.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

// Far beyond any fleet; a typing slip ("127.0.0.1-127.1.0.1") is not a fleet.
constexpr quint32 kMaxRange = 65536;

bool appendItem(const QString &item, QList<QHostAddress> &out, QSet<QString> &seen, QString &error)
{
    const qsizetype dash = item.indexOf(QLatin1Char('-'));
    const QHostAddress first(dash < 0 ? item : item.left(dash));
    const QHostAddress last = dash < 0 ? first : QHostAddress(item.mid(dash + 1));
    if (first.isNull() || last.isNull()) {
        error = QStringLiteral("not an address: %1").arg(item);
        return false;
    }
    QList<QHostAddress> addresses;
    if (dash < 0) {
        addresses.append(first);
    } else {
        if (first.protocol() != QAbstractSocket::IPv4Protocol || last.protocol() != QAbstractSocket::IPv4Protocol) {
            error = QStringLiteral("a range must be IPv4: %1").arg(item);
            return false;
        }
        const quint32 from = first.toIPv4Address();
        const quint32 to = last.toIPv4Address();
        // A backward range is refused, and so is a span of 65536 or more, so one range yields at
        // most 65536 addresses.
        if (to < from || to - from >= kMaxRange) {
            error = QStringLiteral("not a usable range: %1").arg(item);
            return false;
        }
        for (quint32 a = from; a != to; ++a)
            addresses.append(QHostAddress(a));
        addresses.append(last);
    }
    for (const QHostAddress &address : addresses) {
        // Duplicates are compared by the address's text, across all items of the list.
        if (seen.contains(address.toString())) {
            error = QStringLiteral("%1 is given twice").arg(address.toString());
            return false;
        }
        seen.insert(address.toString());
        out.append(address);
    }
    return true;
}

} // namespace

SimFleet::SimFleet(const QString &rootDir)
    : m_root(QDir(rootDir).absolutePath())
{
}

SimFleet::~SimFleet()
{
    stop();
}

SimRecorder *SimFleet::addRecorder(const QHostAddress &address, QString *error)
{
    auto recorder = std::make_unique<SimRecorder>();
    // The round trip is set before the recorder starts listening, so nothing it answers misses the
    // delay.
    recorder->setRoundTrip(m_roundTripMs);
    if (!recorder->start(address, m_root + QLatin1Char('/') + address.toString())) {
        if (error)
            *error = QStringLiteral("cannot listen on ports 21 and 80 of %1").arg(address.toString());
        return nullptr;
    }
    // The unique_ptr keeps the recorder where it is when the vector grows, so the returned pointer
    // stays usable.
    m_recorders.push_back(std::move(recorder));
    return m_recorders.back().get();
}

bool SimFleet::addUnreachable(const QHostAddress &address, QString *error)
{
    auto host = std::make_unique<SimUnreachableHost>();
    if (!host->start(address, {21, 80}, error))
        return false;
    m_unreachable.push_back(std::move(host));
    return true;
}

void SimFleet::setRoundTrip(int ms)
{
    // Stored so that recorders added later start with the same round trip.
    m_roundTripMs = ms;
    for (auto &recorder : m_recorders)
        recorder->setRoundTrip(ms);
}

void SimFleet::stop()
{
    // Recorders are stopped before they are destroyed, and unreachable hosts go with the clear.
    for (auto &recorder : m_recorders)
        recorder->stop();
    m_recorders.clear();
    m_unreachable.clear();
}

QList<QHostAddress> parseAddressList(const QString &text, QString *error)
{
    QString items = text;
    // Each line loses everything from "#" on and is joined with a blank, so line ends also
    // separate items.
    if (items.startsWith(QLatin1Char('@'))) {
        QFile file(items.mid(1));
        if (!file.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(file.fileName());
            return {};
        }
        items.clear();
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype comment = line.indexOf('#');
            items += QString::fromLatin1(comment < 0 ? line : line.left(comment)) + QLatin1Char(' ');
        }
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QList<QHostAddress> out;
    QSet<QString> seen;
    QString reason;
    for (const QString &item : items.split(separators, Qt::SkipEmptyParts)) {
        if (!appendItem(item, out, seen, reason)) {
            if (error)
                *error = reason;
            return {};
        }
    }
    // An empty list sets a reason but is returned like any other result, so callers tell it apart
    // by its emptiness.
    if (out.isEmpty() && error)
        *error = QStringLiteral("no address given");
    return out;
}
