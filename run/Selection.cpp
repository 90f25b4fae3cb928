/*
 * Parses a selection expression into a tree of immutable nodes, tests recorders against it, and
 * prints it back as text. next() tokenizes the text one token ahead of the recursive-descent
 * parser, which builds Or chains of And chains of "!" or bracketed terms and keeps only the first
 * error with its position. evaluate() walks the tree against a SelectionSubject (address, name,
 * tags, failure flags). print() writes a form that parses back to the same tree, and describe()
 * puts a caret under the error. Free helpers split and join tag lists, do a plain substring
 * search, and check IPv4 and host address text.
 */
#include "run/Selection.h"

#include <QRegularExpression>
#include <vector>

// Or and And nodes hold any number of children, Not holds exactly one, and leaf kinds hold none.
struct Selection::Node
{
    enum class Kind { Or, And, Not, Tag, Name, Address, Range, Failed };
    Kind kind = Kind::Failed;
    std::vector<std::shared_ptr<const Node>> children;
    QString pattern;  // folded, for Tag, Name, Address
    // An inclusive range of IPv4 values in the numeric form that ipv4Value produces.
    quint32 low = 0;  // Range
    quint32 high = 0;
    QString job;  // Failed: "diagnostics" or "update"; empty: the job at hand
};

namespace {

using Node = Selection::Node;
using NodePtr = std::shared_ptr<const Node>;

// Characters that end a bare word.
bool isSpecial(QChar c)
{
    // The colon is not in this list, so "tag:x" reads as one word and next() splits it at the
    // colon.
    return c == u'|' || c == u'&' || c == u'!' || c == u'(' || c == u')' || c == u'"';
}

// "*" any run of characters, "?" any one; both texts already folded.
bool globMatch(QStringView pattern, QStringView text)
{
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype star = -1;
    qsizetype mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Digits, dots and wildcards only, with a dot or a wildcard: an address pattern.
bool isAddressPattern(const QString &word)
{
    // "10.0.*" and "10.?.0.1" qualify. A bare "42" has no dot or wildcard and stays a tag, and
    // "cam*" has a letter and stays a tag.
    bool dotOrWild = false;
    for (const QChar c : word) {
        if (c == u'.' || c == u'*' || c == u'?')
            dotOrWild = true;
        else if (!(c >= u'0' && c <= u'9'))
            return false;
    }
    return dotOrWild;
}

// "digits and dots - digits and dots": meant as a range, valid or not.
bool looksLikeRange(const QString &word)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9.]+-[0-9.]+$"));
    return shape.match(word).hasMatch();
}

QString ipv4Text(quint32 v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255).arg(v & 255);
}

bool parseRange(const QString &word, quint32 &low, quint32 &high, QString &why)
{
    // The regular expression in looksLikeRange lets only range-shaped words reach here, so there
    // is exactly one dash.
    const qsizetype dash = word.indexOf(u'-');
    const QString from = word.left(dash);
    const QString to = word.mid(dash + 1);
    if (!ipv4Value(from, low)) {
        why = QStringLiteral("начало диапазона «%1» не адрес вида 10.0.0.1").arg(from);
        return false;
    }
    bool ok = false;
    if (!to.contains(u'.')) {
        const uint last = to.toUInt(&ok);
        if (!ok || last > 255 || to.size() > 3) {
            why = QStringLiteral("конец диапазона «%1» не число от 0 до 255").arg(to);
            return false;
        }
        high = (low & 0xFFFFFF00u) | last;
    } else if (!ipv4Value(to, high)) {
        why = QStringLiteral("конец диапазона «%1» не адрес вида 10.0.0.50").arg(to);
        return false;
    }
    if (low > high) {
        why = QStringLiteral("начало диапазона больше конца");
        return false;
    }
    return true;
}

struct Token
{
    enum class Kind { End, Or, And, Not, Open, Close, Word };
    Kind kind = Kind::End;
    int position = 0;
    QString prefix;  // Word: "tag", "name" or "addr" when written, else empty
    QString value;
    bool quoted = false;
};

class Parser
{
public:
    // Keeps only a reference to the text, so the parser must not outlive it; Selection::parse uses
    // a temporary parser inside one statement.
    explicit Parser(const QString &text) : m_text(text) {}

    NodePtr parse(Selection::Error &error)
    {
        // m_token always holds the next token that has not yet been consumed.
        next();
        NodePtr root;
        // next() may already have failed, on an open quote or an unknown prefix; that error
        // stands.
        if (m_failed) {
        } else if (m_token.kind == Token::Kind::End) {
            fail(0, QStringLiteral("выражение пусто"));
        } else {
            root = parseOr();
            // Text left after a full expression is an error: "a)" reports an extra ")", and "a b"
            // reports that an operator is needed between them.
            if (!m_failed && m_token.kind != Token::Kind::End) {
                if (m_token.kind == Token::Kind::Close)
                    fail(m_token.position, QStringLiteral("лишняя «)»"));
                else
                    fail(m_token.position, QStringLiteral("между условиями нужен знак | (или) или & (и)"));
            }
        }
        if (m_failed) {
            error = m_error;
            return nullptr;
        }
        return root;
    }

private:
    void fail(int position, const QString &message)
    {
        // Only the first error is kept, so failures raised while the recursion returns cannot move
        // its position.
        if (m_failed)
            return;
        m_failed = true;
        m_error.position = position;
        m_error.message = message;
    }

    // Reads a quoted text starting at m_pos (on the quote); "" is one quote.
    bool readQuoted(QString &value)
    {
        // Inside quotes "" stands for one quote, so the quoted text a""b reads as a"b. An unclosed
        // quote is reported at the opening quote.
        const int start = m_pos;
        ++m_pos;
        while (m_pos < m_text.size()) {
            if (m_text[m_pos] == u'"') {
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'"') {
                    value += u'"';
                    m_pos += 2;
                    continue;
                }
                ++m_pos;
                return true;
            }
            value += m_text[m_pos++];
        }
        fail(start, QStringLiteral("кавычка не закрыта"));
        return false;
    }

    void next()
    {
        // A token's position is its 0-based index in the text; describe() and the bracket message
        // add 1.
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
        m_token = Token();
        m_token.position = m_pos;
        if (m_pos >= m_text.size())
            return;
        const QChar c = m_text[m_pos];
        const auto single = [this](Token::Kind kind) {
            m_token.kind = kind;
            ++m_pos;
        };
        if (c == u'|')
            return single(Token::Kind::Or);
        if (c == u'&')
            return single(Token::Kind::And);
        if (c == u'!')
            return single(Token::Kind::Not);
        if (c == u'(')
            return single(Token::Kind::Open);
        if (c == u')')
            return single(Token::Kind::Close);
        m_token.kind = Token::Kind::Word;
        if (c == u'"') {
            m_token.quoted = true;
            readQuoted(m_token.value);
            return;
        }
        QString word;
        // A bare word ends at whitespace or at an operator, bracket or quote character; a colon
        // stays inside the word.
        while (m_pos < m_text.size() && !m_text[m_pos].isSpace() && !isSpecial(m_text[m_pos]))
            word += m_text[m_pos++];
        const qsizetype colon = word.indexOf(u':');
        if (colon < 0) {
            m_token.value = word;
            return;
        }
        const QString prefix = word.left(colon).toLower();
        // Prefixes and the failed job are case-insensitive: "FAILED:Update" gives the job
        // "update".
        if (prefix == QLatin1String("failed")) {
            // failed:diagnostics, failed:update: the other job's failures.
            const QString job = word.mid(colon + 1).toLower();
            if (job != QLatin1String("diagnostics") && job != QLatin1String("update")) {
                // The error points at the first character after the colon.
                fail(m_token.position + int(colon) + 1, QStringLiteral("после «failed:» нужно diagnostics или update"));
                return;
            }
            m_token.prefix = prefix;
            m_token.value = job;
            return;
        }
        if (prefix != QLatin1String("tag") && prefix != QLatin1String("name") && prefix != QLatin1String("addr")) {
            fail(m_token.position,
                 QStringLiteral("неизвестное «%1:»; бывают tag:, name:, addr:, failed:").arg(word.left(colon)));
            return;
        }
        m_token.prefix = prefix;
        m_token.value = word.mid(colon + 1);
        // Handles a prefix followed directly by a quote, as in name:"front door".
        if (m_token.value.isEmpty() && m_pos < m_text.size() && m_text[m_pos] == u'"') {
            m_token.quoted = true;
            readQuoted(m_token.value);
        }
        // A prefix with nothing after it, or with an empty quoted value, is an error here, so
        // makeTerm never sees a prefixed empty value.
        if (!m_failed && m_token.value.isEmpty())
            fail(m_token.position + int(colon) + 1, QStringLiteral("после «%1:» нужен образец").arg(prefix));
    }

    // A chain of one operator is one node, however long: no recursion grows with it.
    NodePtr chain(Node::Kind kind, Token::Kind op, NodePtr (Parser::*operand)())
    {
        // Without a following operator the operand is returned as it is, so no one-child Or or And
        // is built. "a | b | c" becomes one Or with three children.
        NodePtr first = (this->*operand)();
        if (m_failed || m_token.kind != op)
            return first;
        auto node = std::make_shared<Node>();
        node->kind = kind;
        node->children.push_back(std::move(first));
        // After a failure a child may be null; parse() then discards the whole tree.
        while (!m_failed && m_token.kind == op) {
            next();
            node->children.push_back((this->*operand)());
        }
        return node;
    }

    // & binds tighter than |: "a | b & c" parses as Or(a, And(b, c)).
    NodePtr parseOr() { return chain(Node::Kind::Or, Token::Kind::Or, &Parser::parseAnd); }
    NodePtr parseAnd() { return chain(Node::Kind::And, Token::Kind::And, &Parser::parseUnary); }

    // Brackets and "!" nest; an expression nested deeper than anyone writes is refused.
    bool deeper()
    {
        // m_depth counts the brackets and "!" open at this point. The limit of 100 bounds the
        // parser's recursion and also the depth of the tree that evaluate, print and
        // usesFailedNode descend.
        if (++m_depth <= kMaxDepth)
            return true;
        fail(m_token.position, QStringLiteral("слишком много вложенных скобок и «!»"));
        return false;
    }

    NodePtr parseUnary()
    {
        if (m_failed)
            return nullptr;
        if (m_token.kind == Token::Kind::Not) {
            if (!deeper())
                return nullptr;
            next();
            auto node = std::make_shared<Node>();
            node->kind = Node::Kind::Not;
            // Nested negations stay nested: "!!a" is Not(Not(a)).
            node->children = {parseUnary()};
            --m_depth;
            return node;
        }
        return parsePrimary();
    }

    NodePtr parsePrimary()
    {
        if (m_failed)
            return nullptr;
        if (m_token.kind == Token::Kind::Open) {
            const int open = m_token.position;
            if (!deeper())
                return nullptr;
            next();
            NodePtr inner = parseOr();
            --m_depth;
            if (m_failed)
                return nullptr;
            if (m_token.kind != Token::Kind::Close) {
                fail(m_token.position, QStringLiteral("нет «)» к «(» в позиции %1").arg(open + 1));
                return nullptr;
            }
            next();
            // Brackets leave no node of their own; the grouping lives only in the shape of the
            // tree.
            return inner;
        }
        if (m_token.kind != Token::Kind::Word) {
            fail(m_token.position, m_token.kind == Token::Kind::End
                                       ? QStringLiteral("выражение оборвалось: нужно условие")
                                       : QStringLiteral("нужно условие: тег, адрес, name:, addr:, failed или «(»"));
            return nullptr;
        }
        NodePtr term = makeTerm(m_token);
        // On failure m_token stays at the bad word and nothing more is read.
        if (!m_failed)
            next();
        return term;
    }

    NodePtr makeTerm(const Token &token)
    {
        auto node = std::make_shared<Node>();
        const QString &value = token.value;
        const bool bare = token.prefix.isEmpty();
        // Only an unquoted bare "failed", in any case, means the current job's failures; quoted,
        // it is a tag.
        if (bare && !token.quoted && value.compare(QLatin1String("failed"), Qt::CaseInsensitive) == 0) {
            node->kind = Node::Kind::Failed;
        } else if (token.prefix == QLatin1String("failed")) {
            node->kind = Node::Kind::Failed;
            node->job = value;
        } else if ((token.prefix == QLatin1String("addr") || bare) && !token.quoted && looksLikeRange(value)) {
            QString why;
            if (!parseRange(value, node->low, node->high, why)) {
                fail(token.position, why);
                return nullptr;
            }
            node->kind = Node::Kind::Range;
        } else if (token.prefix == QLatin1String("addr") || (bare && !token.quoted && isAddressPattern(value))) {
            node->kind = Node::Kind::Address;
            node->pattern = value.toCaseFolded();
        } else if (token.prefix == QLatin1String("name")) {
            node->kind = Node::Kind::Name;
            node->pattern = value.toCaseFolded();
        } else {
            // Only a bare quoted "" arrives here empty, because prefixed empty values already
            // failed in next().
            if (value.isEmpty()) {
                fail(token.position, QStringLiteral("пустой тег"));
                return nullptr;
            }
            node->kind = Node::Kind::Tag;
            // Patterns are case-folded here and evaluate() folds the subject's text, so every
            // match ignores case.
            node->pattern = value.toCaseFolded();
        }
        return node;
    }

    static constexpr int kMaxDepth = 100;

    const QString &m_text;
    int m_depth = 0;
    int m_pos = 0;
    Token m_token;
    bool m_failed = false;
    Selection::Error m_error;
};

// Or and And stop at the first child that decides the result.
bool evaluate(const Node &node, const SelectionSubject &s)
{
    switch (node.kind) {
    case Node::Kind::Or:
        for (const NodePtr &child : node.children) {
            if (evaluate(*child, s))
                return true;
        }
        return false;
    case Node::Kind::And:
        for (const NodePtr &child : node.children) {
            if (!evaluate(*child, s))
                return false;
        }
        return true;
    case Node::Kind::Not:
        return !evaluate(*node.children[0], s);
    case Node::Kind::Failed:
        // A bare failed reads the subject's failed flag; failed:update and failed:diagnostics read
        // the per-job flags.
        return node.job.isEmpty() ? s.failed
             : node.job == QLatin1String("update") ? s.failedUpdate
                                                    : s.failedDiagnostics;
    case Node::Kind::Range: {
        quint32 v = 0;
        // A subject address that is not dotted IPv4, such as a hostname, is never in a range.
        return ipv4Value(s.address, v) && v >= node.low && v <= node.high;
    }
    case Node::Kind::Address:
        return globMatch(node.pattern, s.address.toCaseFolded());
    case Node::Kind::Name:
        return globMatch(node.pattern, s.label.name.toCaseFolded());
    case Node::Kind::Tag:
        // A subject matches when any one of its tags matches; a subject with no tags never matches
        // a tag.
        for (const QString &tag : s.label.tags) {
            if (globMatch(node.pattern, tag.toCaseFolded()))
                return true;
        }
        return false;
    }
    return false;
}

// Quoted when a bare word would not give back the same text.
QString written(const QString &value, bool address)
{
    // A value must be quoted when reading it back as a bare word would change it: when it is
    // empty, when it is a range-shaped address, or when it holds whitespace, an operator, bracket,
    // quote, colon or control character. The tag a b prints as tag:"a b", with inner quotes
    // doubled.
    bool plain = !value.isEmpty() && !(address && looksLikeRange(value));
    for (const QChar c : value) {
        if (c.isSpace() || isSpecial(c) || c == u':' || c.category() == QChar::Other_Control)
            plain = false;
    }
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Every term gets its prefix, and patterns print in their case-folded form, so "Cam | 10.0.*"
// prints as "tag:cam | addr:10.0.*".
QString print(const Node &node)
{
    // Brackets only where the original needed them (& binds tighter than |),
    // so the text written nests no deeper than the text read.
    const auto operand = [&node](const Node &child) {
        const bool chainChild = child.kind == Node::Kind::Or || child.kind == Node::Kind::And;
        const bool bare = node.kind == Node::Kind::Or && child.kind == Node::Kind::And;
        return chainChild && !bare ? u'(' + print(child) + u')' : print(child);
    };
    const auto joined = [&operand](const Node &n, const QString &op) {
        QStringList parts;
        for (const NodePtr &child : n.children)
            parts << operand(*child);
        return parts.join(op);
    };
    switch (node.kind) {
    case Node::Kind::Or:
        return joined(node, QStringLiteral(" | "));
    case Node::Kind::And:
        return joined(node, QStringLiteral(" & "));
    case Node::Kind::Not:
        // A chain under "!" is bracketed, as in "!(a & b)", while "!a" needs none.
        return u'!' + operand(*node.children[0]);
    case Node::Kind::Failed:
        return node.job.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed:") + node.job;
    case Node::Kind::Range:
        return QStringLiteral("addr:") + ipv4Text(node.low) + u'-' + ipv4Text(node.high);
    case Node::Kind::Address:
        return QStringLiteral("addr:") + written(node.pattern, true);
    case Node::Kind::Name:
        return QStringLiteral("name:") + written(node.pattern, false);
    case Node::Kind::Tag:
        return QStringLiteral("tag:") + written(node.pattern, false);
    }
    return QString();
}

bool usesFailedNode(const Node &node)
{
    // Finds a failed term at any depth, including one under "!".
    if (node.kind == Node::Kind::Failed)
        return true;
    for (const NodePtr &child : node.children) {
        if (usesFailedNode(*child))
            return true;
    }
    return false;
}

} // namespace

QStringList splitTags(const QString &text)
{
    QStringList tags;
    // Splits on commas and whitespace, skips empty pieces, and drops exact (case-sensitive)
    // repeats while keeping the first order: "a, b,,a c" gives a, b, c.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &tag : text.split(separators, Qt::SkipEmptyParts)) {
        if (!tags.contains(tag))
            tags << tag;
    }
    return tags;
}

QString joinTags(const QStringList &tags)
{
    // Joined with bare commas, which splitTags reads back into the same list.
    return tags.join(QLatin1Char(','));
}

Selection::Selection() = default;
Selection::~Selection() = default;
Selection::Selection(const Selection &other) = default;
Selection &Selection::operator=(const Selection &other) = default;

Selection Selection::parse(const QString &text, Error *error)
{
    Error e;
    Selection s;
    // After a failed parse the root is null, so the selection matches nothing and prints as empty;
    // the caller may pass no error at all.
    s.m_root = Parser(text).parse(e);
    if (error)
        *error = e;
    return s;
}

// Returns an empty string when there is no error. Otherwise it gives three lines: the 1-based
// position with the message, the text, and a caret under the failing character.
QString Selection::describe(const QString &text, const Error &error)
{
    if (!error.isError())
        return QString();
    QString flat = text;
    // Control characters such as tabs are replaced by spaces so the caret line stays in the same
    // column as the text.
    for (QChar &c : flat) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return QStringLiteral("позиция %1: %2\n  %3\n  %4^")
        .arg(error.position + 1)
        .arg(error.message, flat, QString(error.position, u' '));
}

bool Selection::usesFailed() const
{
    // A selection whose parse failed reports no use of failed.
    return m_root && usesFailedNode(*m_root);
}

bool Selection::matches(const SelectionSubject &subject) const
{
    return m_root && evaluate(*m_root, subject);
}

QString Selection::toString() const
{
    return m_root ? print(*m_root) : QString();
}

// Counts text as an expression when it holds an operator, bracket, quote or wildcard, or a word
// that is failed, range-shaped or prefixed with tag:, name: or addr:. "cam 12" is therefore plain
// text for plainMatch.
bool looksLikeSelection(const QString &text)
{
    for (const QChar c : text) {
        if (isSpecial(c) || c == u'*' || c == u'?')
            return true;
    }
    static const QRegularExpression words(QStringLiteral("\\s+"));
    for (const QString &word : text.split(words, Qt::SkipEmptyParts)) {
        const QString lower = word.toLower();
        if (lower == QLatin1String("failed") || looksLikeRange(word) || lower.startsWith(QLatin1String("tag:"))
            || lower.startsWith(QLatin1String("name:")) || lower.startsWith(QLatin1String("addr:")))
            return true;
    }
    return false;
}

bool plainMatch(const QString &text, const SelectionSubject &subject)
{
    // Blank text matches every subject; otherwise the trimmed text must appear, ignoring case, in
    // the address, the name or any one tag.
    const QString needle = text.trimmed();
    if (needle.isEmpty())
        return true;
    if (subject.address.contains(needle, Qt::CaseInsensitive) || subject.label.name.contains(needle, Qt::CaseInsensitive))
        return true;
    for (const QString &tag : subject.label.tags) {
        if (tag.contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool ipv4Value(const QString &text, quint32 &value)
{
    const QList<QStringView> parts = QStringView(text).split(u'.');
    if (parts.size() != 4)
        return false;
    quint32 v = 0;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        uint octet = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            octet = octet * 10 + uint(c.unicode() - u'0');
        }
        if (octet > 255)
            return false;
        v = (v << 8) | octet;
    }
    value = v;
    return true;
}

bool plausibleAddress(const QString &text)
{
    // Allows 1 to 255 ASCII letters, digits and the characters . - _ and : with no other check on
    // hostnames.
    if (text.isEmpty() || text.size() > 255)
        return false;
    bool onlyDigitsAndDots = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'.'
                        || u == u'-' || u == u'_' || u == u':';
        if (!ok)
            return false;
        if (!(u >= u'0' && u <= u'9') && u != u'.')
            onlyDigitsAndDots = false;
    }
    // What looks like an IPv4 address must be one.
    quint32 v = 0;
    // Text made only of digits and dots must be a full IPv4 address: "10.0.0" is refused, while
    // "cam-1.local" passes.
    return !onlyDigitsAndDots || ipv4Value(text, v);
}
