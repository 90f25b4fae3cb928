#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

// What the book knows of a recorder besides its address.
struct RecorderLabel
{
    QString name;      // the building, e.g. "ул. Ленина, 5"
    QStringList tags;  // district, firmware, "канарейка"...
    bool isEmpty() const { return name.isEmpty() && tags.isEmpty(); }
    bool operator==(const RecorderLabel &other) const { return name == other.name && tags == other.tags; }
    bool operator!=(const RecorderLabel &other) const { return !(*this == other); }
};

// Tags as an operator writes them: split at commas and blanks, each once.
QStringList splitTags(const QString &text);
QString joinTags(const QStringList &tags);

// One recorder as a selection sees it.
struct SelectionSubject
{
    QString address;
    RecorderLabel label;
    // Its latest outcome of this settings file is a failure: of the job at
    // hand (of either job where there is none, as in the book), of each job.
    bool failed = false;
    bool failedDiagnostics = false;
    bool failedUpdate = false;
};

// An expression of the selection language, shared by the recorder book's
// filter and zentar-batch --select:
//   word            a tag (wildcards * and ? allowed; case does not count)
//   10.20.*         an address pattern (digits, dots and wildcards)
//   10.0.0.1-10.0.0.50, 10.0.0.1-50   an address range
//   tag:W  name:W  addr:W   explicit; W may be quoted: name:"ул. Ленина*"
//   failed          its latest outcome of this settings file, for the job
//                   at hand, is a failure (a run that never reached it tells nothing)
//   failed:diagnostics  failed:update   the same, for that job
//   A | B  A & B  !A  (A)   union, intersection, exclusion; ! binds
//                           tighter than &, & tighter than |
// Patterns match the whole text: name:*Ленина* finds the name anywhere.
class Selection
{
public:
    struct Error
    {
        int position = -1;  // character index in the expression; -1: none
        QString message;    // in the operator's words, without the position
        bool isError() const { return position >= 0; }
    };

    Selection();
    ~Selection();
    Selection(const Selection &other);
    Selection &operator=(const Selection &other);

    // An empty selection (isValid() false) and the error when the text is no expression.
    static Selection parse(const QString &text, Error *error = nullptr);
    // "позиция N: message", then the expression and a caret under the place.
    static QString describe(const QString &text, const Error &error);

    bool isValid() const { return bool(m_root); }
    bool usesFailed() const;
    bool matches(const SelectionSubject &subject) const;
    // The expression written out in full (prefixes, quotes, brackets); it
    // parses back to an expression that selects the same recorders.
    QString toString() const;

    struct Node;

private:
    std::shared_ptr<const Node> m_root;
};

// Whether the recorder book's filter takes text as an expression: it holds an
// operator, a bracket, a quote, a wildcard, a prefix, the word failed or an
// address range. Any other text is looked for in addresses, names and tags.
bool looksLikeSelection(const QString &text);
// Plain filter text: found, case aside, in the address, the name or a tag.
bool plainMatch(const QString &text, const SelectionSubject &subject);

// IPv4 "a.b.c.d" as a number; false when the text is not one.
bool ipv4Value(const QString &text, quint32 &value);
// Whether a text is a valid address for the import: a host name, an IPv4 or
// IPv6 address; no blanks, no control characters, at most 255 characters.
bool plausibleAddress(const QString &text);
