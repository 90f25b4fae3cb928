#pragma once

#include <QString>

// Why a request to a recorder failed, for a report that says more than
// "failed": the server's own refusal when it gave one, else what became of
// the connection.
struct NetFailure
{
    enum class Kind {
        None,        // nothing failed
        Reply,       // the server refused: reply holds its answer
        NoAnswer,    // the time-out passed without an answer
        Refused,     // nothing listens there: the connection was refused
        Unreachable, // the address cannot be reached or resolved, or a
                     // connection got no answer within the time-out
        Lost,        // the connection broke off
        Cancelled,   // the progress handler aborted the transfer
        Ending,      // the application-ending mark ended the wait
        Other        // an unexpected answer, a local file
    };
    Kind kind = Kind::None;
    QString reply;   // the server's answer on one line; may be set for Other too
};
